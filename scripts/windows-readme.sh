#!/usr/bin/env bash
# Prints the README.txt of a Windows zip (scripts/windows.sh), its lines
# ended in CR LF for Notepad: scripts/windows-readme.sh win32|win64 VERSION
set -euo pipefail
preset=$1
version=$2

# The paragraphs that differ between the two zips.
case $preset in
win32)
  bits="32-bit"
  which="This is the zip for a real card server: its client library DULMO32.DLL
is a 32-bit library, and a program loads only libraries of its own processor."
  system="A real card server installs its DULMO32.DLL in the system directory: the
programs at the top of this folder use it."
  runtime="
libgcc_s_dw2-1.dll and libwinpthread-1.dll, beside each copy of the
programs, are the compiler's runtime: through them the 32-bit programs and
libraries share the handling of errors (C++ exceptions). Keep them beside
the programs. pcsc\\DULMO32.DLL needs them too: wherever it is copied (the
system directory, for instance), copy them beside it.
"
  ;;
win64)
  bits="64-bit"
  which="These are 64-bit programs, and a program loads only libraries of its own
processor. A real card server's client library DULMO32.DLL is a 32-bit
library, which these programs cannot load (they report error code 193): with
a real card server, use the win32 zip. The programs of this zip use 64-bit
libraries, such as the simulated server and pcsc\\DULMO32.DLL below."
  system="A 64-bit DULMO32.DLL in the system directory is the one the programs at
the top of this folder use."
  runtime=
  ;;
*)
  echo "windows-readme.sh: unknown preset $preset" >&2
  exit 2
  ;;
esac

sed 's/$/\r/' <<TEXT
Dulmo test tool $version for Windows ($preset: $bits programs)

$which

Dulmot32.exe is the test tool's window, dulmo.exe the same from the command
line (dulmo.exe --help; its manual is dulmo.txt). Both load the card
server's client library DULMO32.DLL by its bare name: Windows takes the one
beside the program first, then the one in the system directory, the Windows
directory or the current directory; dulmo.exe -L DIR uses the DULMO32.DLL in
DIR instead.

$system When no library can be used, the
message gives Windows' code of the failed load: 2 no DULMO32.DLL was found,
126 a DLL that it needs is missing, 193 it is a library of another processor
(or no library at all).

simulated\\ holds a simulated card server with its own copies of both
programs. Started from there they always use it, whatever else is installed:
simulated\\Dulmot32.exe, or simulated\\dulmo.exe devices.

pcsc\\DULMO32.DLL is a card server for the PC/SC readers of this computer
(Windows' Smart Card service). To use it, copy it beside the programs or start
them with dulmo.exe -L pcsc ... ; it has not been tried with a real reader on
Windows.
$runtime
capture\\winscard.dll is the PC/SC client library of dulmo.exe capture and
dulmo.exe replay: dulmo.exe capture --record site.dlr -- program.exe runs
the program with a copy of it beside the program (taken away again after
the run), which passes every PC/SC call on to Windows' own winscard.dll and
writes it to site.dlr; dulmo.exe replay site.dlr -- program.exe answers the
program's calls from the capture, without a reader. A program whose folder
holds a winscard.dll of its own is not run. Under Wine, start Wine with
WINEDLLOVERRIDES=winscard=n,b, or Wine takes its own winscard.dll; Wine's
winscard.dll fails every call it has (SCARD_F_INTERNAL_ERROR,
SCARD_E_NO_READERS_AVAILABLE), and the capture shows those errors.

Known cards: dulmo.exe atr and dulmo.exe devices -v name the card from
pcsc-tools' list of known ATRs, smartcard_list.txt (not in this zip), when
the environment variable DULMO_CARD_LIST names it, for instance
set DULMO_CARD_LIST=C:\\Tools\\smartcard_list.txt
Without it they look for \\usr\\share\\pcsc\\smartcard_list.txt on the current
drive.

What differs from Linux (dulmo.txt is the manual of both): Ctrl-C and
Ctrl-Break end dulmo.exe with exit code 130, closing its console with 143
(there is no SIGTERM); the call under way finishes and the component is
closed first.

The programs and libraries hold parts of GCC's runtime libraries (GPL 3 with
the GCC Runtime Library Exception) and of mingw-w64's winpthreads, Copyright
(c) 2011-2016 mingw-w64 project, under this licence:

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
TEXT
