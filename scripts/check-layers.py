#!/usr/bin/env python3
"""Checks what docs/ARCHITECTURE.md says of who may include what.

- The tool core (core/), the script library (script/), what both sides
  explain (explain/) and the recording format (recording/) use no toolkit
  and call no system: of the headers in <>, they include the C++ standard
  library's alone, and of the tree's folders only those named below
  (explain/ none, recording/ the contract header alone).
- The native window's files that see the component (win/Dulmots1.*,
  win/Dulmot32.cpp) include no header of the system.
- In cli/, only the system seam calls the system: the files of a system
  (*Posix.cpp, *Win32.cpp, SystemWin32.h) are the only ones that include a
  header of the system or SystemWin32.h; the others include the standard
  library, the option parser and the JSON library.
- Each subcommand of the registry (cli/Commands.cpp) has its file in cli/,
  which defines its maker and no other; no other file names the maker
  (main does not list the subcommands), and no maker is left out of the
  registry.

Prints each file that breaks a rule and exits 1; exits 0 when none does.
--root DIR checks another tree laid out as this one.
"""

import argparse
import pathlib
import re
import sys

ANY = None
CONTRACT = {"component/DulmoComand.h"}
# The folders whose headers a folder may include (besides its own): any of
# them, or only those listed. Of the tool core and the component, script/
# may include the contract and the core's records, which need no component.
FOLDERS = {
    "core": {"script": ANY, "component": ANY, "platform": ANY, "recording": ANY,
             "textconv": ANY, "explain": ANY},
    "script": {"core": {"core/EventRecords.h", "core/Outcome.h", "core/Replies.h"},
               "component": CONTRACT, "recording": ANY, "textconv": ANY, "explain": ANY},
    "explain": {},
    "recording": {"component": CONTRACT},
}
# The native window's files that see the component: <windows.h> would
# clash with the seam's names.
WINDOW_FILES = re.compile(r"^(Dulmots1\.(h|cpp)|Dulmot32\.cpp)$")
# The C++20 standard library's headers, the C ones in their <cname> form.
STANDARD = set(
    """algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
    cfloat charconv chrono cinttypes climits clocale cmath codecvt compare complex
    concepts condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint
    cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
    filesystem format forward_list fstream functional future initializer_list
    iomanip ios iosfwd iostream istream iterator latch limits list locale map
    memory memory_resource mutex new numbers numeric optional ostream queue random
    ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
    span sstream stack stdexcept stop_token streambuf string string_view
    syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version""".split()
)
# What cli/ may include besides the standard library, outside the seam.
CLI_LIBRARIES = {"CLI/CLI.hpp", "nlohmann/json.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SEAM_FILE = re.compile(r"(Posix|Win32)\.cpp$|^SystemWin32\.h$")
MAKER = r"std::unique_ptr<TCommand> (\w+)\(\)"


def sources(root, folder):
    return sorted(p for p in (root / folder).iterdir() if p.suffix in (".cpp", ".h"))


def read(path):
    return path.read_text(encoding="utf-8", errors="replace")


def includes(path):
    return INCLUDE.findall(read(path))


def check_pure(root, folder, problems):
    for path in sources(root, folder):
        where = f"{folder}/{path.name}"
        for kind, name in includes(path):
            if kind == "<":
                if name not in STANDARD:
                    problems.append(f"{where}: includes <{name}>, which is no standard header")
                continue
            top = name.split("/")[0]
            if top == folder:
                continue
            if top not in FOLDERS[folder]:
                problems.append(f'{where}: includes "{name}" of {top}/')
            elif FOLDERS[folder][top] is not ANY and name not in FOLDERS[folder][top]:
                problems.append(f'{where}: includes "{name}", which needs the component')


def check_cli_seam(root, problems):
    for path in sources(root, "cli"):
        if SEAM_FILE.search(path.name):
            continue
        for kind, name in includes(path):
            if kind == "<" and name not in STANDARD and name not in CLI_LIBRARIES:
                problems.append(f"cli/{path.name}: includes <{name}> outside the system seam")
            elif kind == '"' and name == "cli/SystemWin32.h":
                problems.append(f'cli/{path.name}: includes "{name}" outside the system seam')


def check_window(root, problems):
    for path in sources(root, "win"):
        if not WINDOW_FILES.match(path.name):
            continue
        for kind, name in includes(path):
            if kind == "<" and name not in STANDARD:
                problems.append(f"win/{path.name}: includes <{name}>, but it sees the component")


def check_registry(root, problems):
    registry_path = root / "cli" / "Commands.cpp"
    registry = read(registry_path)
    declared = re.findall(rf"^{MAKER};", registry, re.M)
    if not declared:
        problems.append("cli/Commands.cpp: no subcommand's maker declared")
    listed = re.sub(rf"^{MAKER};$", "", registry, flags=re.M)
    defined = {}
    for path in sources(root, "cli"):
        if path == registry_path:
            continue
        text = read(path)
        code = INCLUDE.sub("", text)
        makers = re.findall(rf"^{MAKER} \{{", text, re.M)
        if len(makers) > 1:
            problems.append(f"cli/{path.name}: defines {', '.join(makers)} (a file a subcommand)")
        for maker in makers:
            defined.setdefault(maker, []).append(path.name)
        for maker in declared:
            if maker not in makers and re.search(rf"\b{maker}\b", code):
                problems.append(f"cli/{path.name}: names {maker}, which only the registry lists")
    for maker in sorted(set(defined) - set(declared)):
        problems.append(f"{maker}: defined in {', '.join(defined[maker])} but not in the registry")
    for maker in declared:
        if not re.search(rf"\b{maker}\b", listed):
            problems.append(f"cli/Commands.cpp: {maker} is declared but not listed")
        files = defined.get(maker, [])
        if len(files) != 1:
            problems.append(f"{maker}: defined in {', '.join(files) or 'no file'} (one file of its own)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    root = parser.parse_args().root
    problems = []
    for folder in FOLDERS:
        check_pure(root, folder, problems)
    check_cli_seam(root, problems)
    check_window(root, problems)
    check_registry(root, problems)
    for problem in problems:
        print(f"check-layers: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
