#!/usr/bin/python3
"""The installed man page orvane(1) is well-formed roff and describes every
command and every option the installed tool offers.

usage: man_page_test.py MAN_PAGE TOOL
Exit status: 0 when it does, 1 when it does not, 77 without groff."""
import re
import shutil
import subprocess
import sys

man_page, tool = sys.argv[1], sys.argv[2]
with open(man_page, encoding="utf-8") as f:
    roff = f.read()

failures = []
if shutil.which("groff") is None:
    sys.exit(77)
warnings = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", man_page], capture_output=True, text=True)
if warnings.returncode != 0 or warnings.stderr:
    failures.append("groff warns:\n" + warnings.stderr)

# The commands the tool's own usage lists, then the options each one's help lists.
usage = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
commands = re.findall(r"^  ([a-z]+) ", usage.split("Commands:")[1], flags=re.M)
if len(commands) < 5:
    failures.append("the tool's usage lists no commands: " + usage)
text = roff.replace("\\-", "-")
for command in commands:
    if not re.search(r"^\.B %s$" % command, text, flags=re.M):
        failures.append("the man page does not describe the command " + command)
    help_text = subprocess.run([tool, command, "--help"], capture_output=True, text=True, check=True).stdout
    for option in re.findall(r"^  (--[a-z-]+)", help_text, flags=re.M):
        if not re.search(r"(^|[\s\"])%s\b" % re.escape(option), text, flags=re.M):
            failures.append("the man page does not describe %s of %s" % (option, command))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("orvane(1) describes %d commands and all their options" % len(commands))
