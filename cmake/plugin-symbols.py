#!/usr/bin/env python3
"""Writes a linker script naming, as EXTERN, every global symbol that the
objects of the given static libraries use but do not define themselves: what
a plug-in made of those objects takes from the program that loads it.

Usage: plugin-symbols.py <nm> <output.ld> <archive>...
"""
import subprocess
import sys


def symbols(nm, archive, kind):
    listing = subprocess.run([nm, "-g", f"--{kind}-only", "--format=just-symbols", archive],
                             check=True, capture_output=True, text=True).stdout
    # An archive's listing names each member ("member.o:") before its symbols.
    return {line for line in listing.splitlines() if line and not line.endswith(":")}


def main():
    nm, output, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    used, defined = set(), set()
    for archive in archives:
        used |= symbols(nm, archive, "undefined")
        defined |= symbols(nm, archive, "defined")
    body = "\n".join(f"  {name}" for name in sorted(used - defined))
    script = f"/* Generated: the symbols a plug-in takes from the program. */\nEXTERN(\n{body}\n)\n"
    # Rewritten only when it changes, so that the program relinks only then.
    try:
        with open(output, encoding="utf-8") as existing:
            if existing.read() == script:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as file:
        file.write(script)


if __name__ == "__main__":
    main()
