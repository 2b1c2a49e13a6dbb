#!/usr/bin/python3
"""The objects compiled for a wider instruction set (`*_ssse3`, `*_avx2`,
`*_avx512`) leave no wide code for other objects to link to. Their kernels
have internal linkage and are reached through tables of constant data; but an
inline or template function of a shared header that such an object emits out
of line (an unoptimised build does) is a weak definition the linker may keep
for every caller, baseline ones included: it must hold only baseline
instructions."""
import re
import subprocess
import sys

# Instructions beyond the x86-64 baseline: every VEX or EVEX form (AVX and
# later, mnemonics starting with v, k-register moves) and SSSE3's own.
WIDE = re.compile(r"^(v\w+|k\w+|pshufb|phadd\w*|phsub\w*|pmaddubsw|pmulhrsw|palignr|psign\w|pabs\w)$")

objects = [o for o in sys.argv[1:] if re.search(r"_(ssse3|avx2|avx512)\.cpp\.o$", o)]
if not objects:
    sys.exit("no object built for a wider instruction set")
bad = []
for obj in objects:
    nm = subprocess.run(["nm", "--defined-only", obj], check=True, capture_output=True, text=True).stdout
    linkable = {parts[2] for parts in (line.split() for line in nm.splitlines())
                if len(parts) == 3 and parts[1] in "TWiu"}
    dump = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], check=True,
                          capture_output=True, text=True).stdout
    symbol = None
    for line in dump.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if start:
            symbol = start.group(1)
            continue
        fields = line.split("\t")
        if symbol in linkable and len(fields) >= 2:
            mnemonic = fields[1].split()[0] if fields[1].split() else ""
            if WIDE.match(mnemonic):
                bad.append(f"{obj}: {symbol} uses {mnemonic}")
                linkable.discard(symbol)
if bad:
    print("\n".join(bad))
    sys.exit(1)
print(f"{len(objects)} objects for wider sets: no linkable function uses a wider instruction")
