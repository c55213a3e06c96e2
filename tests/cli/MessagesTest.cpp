// What dulmo says when something is wrong before a command is sent: each
// message one short line, prefixed "dulmo: ", with the documented exit
// code; and the help and the man page tell the same.
#include "tests/cli/CliSupport.h"

#include <filesystem>
#include <regex>
#include <set>

namespace clitest {
namespace {

using MessagesTest = CliTest;

TEST_F(MessagesTest, OptionAndDirectoryErrorsArePrefixedShortAndRight) {
  File("a-file", "");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env; // DULMO_LIBRARY_DIR
    int exitCode;
    std::string err; // exactly
  };
  const Case cases[] = {
      {{"watch", "--for", "0"},
       std::nullopt,
       2,
       "dulmo: --for: '0' is no number of seconds above 0 (see dulmo watch --help)\n"},
      {{"watch", "--for", "1e300"},
       std::nullopt,
       2,
       "dulmo: --for: '1e300' is more than 2147483647 seconds (see dulmo watch --help)\n"},
      {{"run"}, std::nullopt, 2, "dulmo: scripts is required (see dulmo run --help)\n"},
      {{"exec", "Card,Echo,", "-o", "octal"},
       std::nullopt,
       2,
       "dulmo: --output: octal not in {hex,text,raw} (see dulmo exec --help)\n"},
      {{"devices", "-L"},
       std::nullopt,
       2,
       "dulmo: --library-dir: 1 required DIR missing (see dulmo devices --help)\n"},
      // An unusable library directory is exit code 3, named as the user
      // named it.
      {{"-L", "missing", "devices"},
       std::nullopt,
       3,
       "dulmo: the library directory 'missing' does not exist\n"},
      {{"devices"},
       "missing",
       3,
       "dulmo: the library directory 'missing' (DULMO_LIBRARY_DIR) does not exist\n"},
      {{"-L", "a-file", "devices"},
       std::nullopt,
       3,
       "dulmo: the library directory 'a-file' is no directory\n"},
      {{"-L", "", "devices"}, std::nullopt, 3, "dulmo: the library directory '' does not exist\n"},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim({});
    launch.args = c.args;
    launch.env["DULMO_LIBRARY_DIR"] = c.env;
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << "\n" << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
    EXPECT_EQ(r.out, "");
  }
}

std::string Help(const std::vector<std::string>& args) {
  TLaunch launch;
  launch.args = args;
  launch.args.push_back("--help");
  const TResult r = Execute(Program(), launch);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  return r.out;
}

// The help names what the issue found missing, and the man page documents
// every long option that the help offers.
TEST_F(MessagesTest, HelpAndManPageAgree) {
  const std::string main = Help({});
  EXPECT_NE(main.find("143 by SIGTERM"), std::string::npos) << main;
  EXPECT_NE(Help({"exec"}).find("at most 255 characters"), std::string::npos);
  const std::string select = Help({"select"});
  EXPECT_NE(select.find("belongs to this dulmo's connection"), std::string::npos) << select;
  EXPECT_NE(select.find("dulmo --device 1 exec"), std::string::npos) << select;

  std::ifstream in(DULMO_SOURCE_DIR "/docs/dulmo.1");
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(page.empty());
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*");
  for (const char* sub : {"", "devices", "select", "tree", "exec", "watch", "run", "atr"}) {
    const std::string help = *sub == '\0' ? main : Help({sub});
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
      options.insert(it->str());
  }
  EXPECT_GE(options.size(), 15u);
  for (const std::string& name : options) {
    // In groff a '-' is written "\-".
    std::string groff;
    for (const char c : name)
      groff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(groff), std::string::npos) << name << " is not in docs/dulmo.1";
  }
}

} // namespace
} // namespace clitest
