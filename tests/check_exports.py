#!/usr/bin/python3
"""The shared library's dynamic symbol table holds exactly the functions the
public header declares: no internal C++ symbol and no libstdc++ instance."""
import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]
text = open(header, encoding="utf-8").read()
text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
text = re.sub(r"\btypedef\b[^;]*;", "", text)  # function-pointer types are no exports
declared = set(re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\([^;{]*\)\s*;", text))
declared -= {"sizeof"}

out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                     capture_output=True, text=True).stdout
exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}

missing = sorted(declared - exported)
extra = sorted(exported - declared)
if missing or extra:
    print("declared but not exported:", missing)
    print("exported but not declared:", extra)
    sys.exit(1)
print(f"{len(exported)} exported names match the header")
