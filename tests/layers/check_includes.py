#!/usr/bin/python3
"""Every #include "..." in src/ keeps to the layer table of src/README.md: a
file of layer L includes only what L's row allows (a whole layer `x/`, one
header `x/y.h`, or "every layer"), what every layer may include, and
headers of its own layer's folder. Only a file that holds exports includes
the export headers (the camera handle, its checks, the export guard), and
nothing in device/ sees the handle."""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
readme = (source / "README.md").read_text(encoding="utf-8")

table = {}
for line in readme.splitlines():
    cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
    if len(cells) == 3 and re.fullmatch(r"`\w+/`", cells[0]):
        layer = cells[0].strip("`/")
        allowed = cells[2]
        table[layer] = None if allowed == "every layer" else re.findall(r"`([^`]+)`", allowed)
if not table:
    sys.exit("src/README.md: no layer table found")
# The bullets under the table, each joined into one line.
bullets = re.findall(r"^- (.*(?:\n  .*)*)", readme, flags=re.M)
bullets = [" ".join(part.strip() for part in bullet.splitlines()) for bullet in bullets]
common = next((re.findall(r"`([^`]+)`", b.split(":", 1)[0]) for b in bullets
               if b.startswith("Every layer may include")), [])
export_headers = next((re.findall(r"`([^`]+)`", b.split(";", 1)[0]) for b in bullets
                       if b.startswith("Only a file that holds exports includes")), [])
if not common or not export_headers:
    sys.exit("src/README.md: no bullet saying what every layer, or a file of exports, may include")


def allows(entries, target):
    return any(target == entry or (entry.endswith("/") and target.startswith(entry)) for entry in entries)


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
failures = []
checked = 0
for path in sorted(source.rglob("*")):
    if path.suffix not in (".h", ".cpp") or not path.is_file():
        continue
    relative = path.relative_to(source)
    layer = relative.parts[0]
    if layer not in table:
        failures.append(f"{relative}: in no layer of the table")
        continue
    text = path.read_text(encoding="utf-8")
    holds_exports = 'extern "C"' in text
    for target in INCLUDE.findall(text):
        checked += 1
        if "/" not in target and any((source / layer).rglob(target)):
            continue  # a header of its own layer reached through an include folder
        if target in export_headers:
            if layer == "device" and target == "api/camera_handle.h":
                failures.append(f"{relative}: device/ never sees the camera handle")
            elif holds_exports or str(relative) in export_headers:
                continue
            else:
                failures.append(f"{relative}: includes {target} but holds no export")
            continue
        if table[layer] is None or allows(common, target) or target.startswith(layer + "/"):
            continue
        if not allows(table[layer], target):
            failures.append(f"{relative}: includes {target}, which {layer}/ may not")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"{checked} includes in {len(table)} layers keep to src/README.md")
