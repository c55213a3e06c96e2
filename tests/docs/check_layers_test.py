#!/usr/bin/env python3
"""scripts/check-layers.py over a small tree that keeps every rule, and over
the same tree with one rule broken at a time: each break is named, with its
file, and nothing else is."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

REGISTRY = """#include "cli/Command.h"

std::unique_ptr<TCommand> FooCommand();
std::unique_ptr<TCommand> BarCommand();

const std::vector<TCommandMaker>& CommandMakers() {
  static const std::vector<TCommandMaker> makers = {FooCommand, BarCommand};
  return makers;
}
"""

TREE = {
    "core/Exchange.cpp": '#include "core/Exchange.h"\n#include "script/Script.h"\n'
    '#include "component/DulmoC32.h"\n#include <vector>\n#include <thread>\n',
    "core/Exchange.h": "#pragma once\n#include <string>\n",
    "script/Script.cpp": '#include "script/Script.h"\n#include "core/EventRecords.h"\n'
    '#include "component/DulmoComand.h"\n#include <cstdio>\n',
    "script/Script.h": "#pragma once\n",
    "explain/Atr.cpp": '#include "explain/Atr.h"\n#include <span>\n',
    "recording/Recording.cpp": '#include "recording/Recording.h"\n'
    '#include "component/DulmoComand.h"\n#include <map>\n',
    "win/Dulmots1.cpp": '#include "win/Dulmots1.h"\n#include "core/MainForm.h"\n#include <utility>\n',
    "win/FormWindow.cpp": '#include "win/FormWindow.h"\n#include <windows.h>\n',
    "cli/Commands.cpp": REGISTRY,
    "cli/Foo.cpp": '#include "cli/Command.h"\n#include <CLI/CLI.hpp>\n'
    "std::unique_ptr<TCommand> FooCommand() {\n  return nullptr;\n}\n",
    "cli/Bar.cpp": '#include "cli/BarCommand.h"\n#include <nlohmann/json.hpp>\n'
    "std::unique_ptr<TCommand> BarCommand() {\n  return nullptr;\n}\n",
    "cli/FilesPosix.cpp": "#include <unistd.h>\n#include <sys/stat.h>\n",
    "cli/FilesWin32.cpp": '#include "cli/SystemWin32.h"\n',
    "cli/SystemWin32.h": "#pragma once\n#include <windows.h>\n",
    "cli/main.cpp": '#include "cli/Command.h"\nint main() { return CommandMakers().size(); }\n',
}

FOO = "std::unique_ptr<TCommand> FooCommand() {\n  return nullptr;\n}\n"

# (what is changed: file -> its new text, or None to remove it; the lines
# the check must print)
BREAKS = [
    ({"core/Exchange.h": "#include <QString>\n"},
     ["core/Exchange.h: includes <QString>, which is no standard header"]),
    ({"core/Exchange.h": "#include <windows.h>\n"},
     ["core/Exchange.h: includes <windows.h>, which is no standard header"]),
    ({"script/Script.h": "#include <unistd.h>\n"},
     ["script/Script.h: includes <unistd.h>, which is no standard header"]),
    ({"core/Exchange.h": '#include "app/Dulmots1.h"\n'},
     ['core/Exchange.h: includes "app/Dulmots1.h" of app/']),
    ({"core/Exchange.h": '#include "../cli/Host.h"\n'},
     ['core/Exchange.h: includes "../cli/Host.h" of ../']),
    ({"script/Script.h": '#include "cli/Output.h"\n'},
     ['script/Script.h: includes "cli/Output.h" of cli/']),
    ({"script/Script.h": '#include "core/MainForm.h"\n'},
     ['script/Script.h: includes "core/MainForm.h", which needs the component']),
    ({"explain/Atr.cpp": '#include "textconv/MyStr.h"\n'},
     ['explain/Atr.cpp: includes "textconv/MyStr.h" of textconv/']),
    ({"recording/Recording.cpp": '#include "component/DulmoC32.h"\n'},
     ['recording/Recording.cpp: includes "component/DulmoC32.h", which needs the component']),
    ({"win/Dulmots1.cpp": "#include <windows.h>\n"},
     ["win/Dulmots1.cpp: includes <windows.h>, but it sees the component"]),
    ({"cli/main.cpp": "#include <unistd.h>\n"},
     ["cli/main.cpp: includes <unistd.h> outside the system seam"]),
    ({"cli/Foo.cpp": FOO + "#include <spawn.h>\n"},
     ["cli/Foo.cpp: includes <spawn.h> outside the system seam"]),
    ({"cli/main.cpp": '#include "cli/SystemWin32.h"\n'},
     ['cli/main.cpp: includes "cli/SystemWin32.h" outside the system seam']),
    ({"cli/main.cpp": "int main() { return FooCommand() != nullptr; }\n"},
     ["cli/main.cpp: names FooCommand, which only the registry lists"]),
    ({"cli/Bar.cpp": None},
     ["BarCommand: defined in no file (one file of its own)"]),
    ({"cli/Bar.cpp": TREE["cli/Bar.cpp"] + FOO},
     ["cli/Bar.cpp: defines BarCommand, FooCommand (a file a subcommand)",
      "FooCommand: defined in Bar.cpp, Foo.cpp (one file of its own)"]),
    ({"cli/Baz.cpp": FOO.replace("Foo", "Baz")},
     ["BazCommand: defined in Baz.cpp but not in the registry"]),
    ({"cli/Commands.cpp": REGISTRY.replace("{FooCommand, BarCommand}", "{FooCommand}")},
     ["cli/Commands.cpp: BarCommand is declared but not listed"]),
    ({"cli/Commands.cpp": "#include \"cli/Command.h\"\n"},
     ["cli/Commands.cpp: no subcommand's maker declared",
      "BarCommand: defined in Bar.cpp but not in the registry",
      "FooCommand: defined in Foo.cpp but not in the registry"]),
]


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for name, text in tree.items():
            path = pathlib.Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), "--root", root],
                              capture_output=True, text=True, check=False)
    lines = [line.removeprefix("check-layers: ") for line in done.stdout.splitlines()]
    return done.returncode, sorted(lines), done.stderr


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(run(TREE), (0, [], ""))

    def test_each_break_is_named(self):
        for change, expected in BREAKS:
            with self.subTest(change=change):
                tree = dict(TREE)
                for name, text in change.items():
                    if text is None:
                        del tree[name]
                    else:
                        tree[name] = text
                self.assertEqual(run(tree), (1, sorted(expected), ""))


if __name__ == "__main__":
    unittest.main()
