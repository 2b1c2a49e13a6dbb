#!/usr/bin/python3
"""ORVANE_NODISCARD: every function of the public header that returns an
int32_t carries it, it makes a dropped status an error for an application
that opts in (ORVANE_WARN_UNUSED_RESULT, -Werror), and it changes nothing for
one that does not."""
import os
import re
import subprocess
import sys
import tempfile

compiler, header_dir, generated_dir = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(os.path.join(header_dir, "orvane.h"), encoding="utf-8").read()
text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
returning = re.findall(r"^(ORVANE_NODISCARD\s+)?int32_t\s+([A-Za-z_]\w*)\s*\(", text, flags=re.M)
unmarked = [name for marker, name in returning if not marker]
if not returning or unmarked:
    print("int32_t functions without ORVANE_NODISCARD:", unmarked or "none found at all")
    sys.exit(1)

PROGRAM = """#include "orvane.h"
int main(void) {
    OrvaneApplySettings(0);
    return 0;
}
"""


def compile_program(*flags):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "dropped_status.c")
        with open(source, "w", encoding="utf-8") as f:
            f.write(PROGRAM)
        return subprocess.run([compiler, "-c", "-o", os.devnull, "-Wall", "-Werror", "-I", header_dir,
                               "-I", generated_dir, *flags, source], capture_output=True, text=True)


plain = compile_program()
if plain.returncode != 0:
    print("without ORVANE_WARN_UNUSED_RESULT the program must compile:\n" + plain.stderr)
    sys.exit(1)
checked = compile_program("-DORVANE_WARN_UNUSED_RESULT")
if checked.returncode == 0 or "OrvaneApplySettings" not in checked.stderr or "unused-result" not in checked.stderr:
    print("with ORVANE_WARN_UNUSED_RESULT the dropped status must be an error:\n" + checked.stderr)
    sys.exit(1)
print(f"{len(returning)} status-returning functions carry ORVANE_NODISCARD")
