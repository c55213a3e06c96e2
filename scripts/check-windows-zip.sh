#!/usr/bin/env bash
# Checks a zip of scripts/windows.sh: scripts/check-windows-zip.sh ZIP win32|win64
# It holds exactly: Dulmot32.exe, dulmo.exe, README.txt and dulmo.txt at
# its top, simulated/ with DULMO32.DLL and its own copy of each program,
# pcsc/DULMO32.DLL and capture/winscard.dll; in win32's, the compiler's runtime DLLs beside each
# copy of the programs (libgcc_s_dw2-1.dll, libwinpthread-1.dll). Every
# program and library is a stripped PE file for the preset's processor;
# README.txt names every file, dulmo.txt is the manual; both end their
# lines in CR LF.
set -euo pipefail
exec python3 - "$@" <<'PY'
import struct, sys, zipfile

path, preset = sys.argv[1], sys.argv[2]
machine = {"win32": 0x14C, "win64": 0x8664}[preset]
problems = []
with zipfile.ZipFile(path) as z:
    names = set(z.namelist())
    beside_programs = ["dulmo.exe", "Dulmot32.exe"]
    if preset == "win32":
        beside_programs += ["libgcc_s_dw2-1.dll", "libwinpthread-1.dll"]
    wanted = {"README.txt", "dulmo.txt", "simulated/DULMO32.DLL", "pcsc/DULMO32.DLL",
              "capture/winscard.dll"}
    wanted |= {d + f for d in ("", "simulated/") for f in beside_programs}
    for name in sorted(wanted - names):
        problems.append(f"{name} missing")
    for name in sorted(names - wanted):
        problems.append(f"{name} should not be there")
    for name in sorted(names & wanted):
        data = z.read(name)
        if name.endswith(".txt"):
            if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
                problems.append(f"{name}: not every line ends in CR LF")
            if name == "README.txt":
                text = data.decode("ascii", "replace").replace("\\", "/")
                problems += [f"README.txt does not name {other}" for other in sorted(names)
                             if other != name and other.rsplit("/", 1)[-1] not in text]
            elif not data.startswith(b"DULMO(1)"):
                problems.append(f"{name} is not the manual")
            continue
        if data[:2] != b"MZ" or len(data) < 0x40:
            problems.append(f"{name} is no Windows program")
            continue
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            problems.append(f"{name} is no PE file")
            continue
        file_machine, sections, _, strings, symbols, optional = struct.unpack_from(
            "<HHIIIH", data, pe + 4)
        if file_machine != machine:
            problems.append(f"{name} is for machine {file_machine:#x}, not {machine:#x}")
        # Stripped: no symbols and no debug sections. A long section name
        # (".debug_info", on i386 ".eh_frame" too) stands as "/offset" into
        # the string table that follows the symbols.
        def section_name(i):
            entry = pe + 24 + optional + 40 * i
            short = data[entry:entry + 8].rstrip(b"\0")
            if not short.startswith(b"/") or strings == 0:
                return short
            start = strings + 18 * symbols + int(short[1:])
            return data[start:data.index(b"\0", start)]
        if symbols != 0 or any(section_name(i).startswith(b".debug") for i in range(sections)):
            problems.append(f"{name} is not stripped")
for problem in problems:
    print(f"FAILED  {path}: {problem}")
print(f"{path}: {len(names)} files, {len(problems)} problems")
sys.exit(1 if problems else 0)
PY
