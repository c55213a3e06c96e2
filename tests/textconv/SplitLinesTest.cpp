/*
 * Runs SplitLines over a table of texts and compares the views it returns, copied into strings,
 * with the lines expected for each text.
 */
#include "textconv/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct TSplitCase {
  std::string_view text;
  std::vector<std::string> lines;
};

TEST(SplitLines, LineEndsOfEitherKindEmptyLinesKept) {
  // A line break at the end opens no further line: "\n" gives one empty line, "" gives none.
  const TSplitCase cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\n\ntwo\r\n", {"one", "", "two"}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}}, // only a CR right before the LF belongs to the line end
      {"trailing\r", {"trailing"}},
  };
  for (const TSplitCase& c : cases) {
    const std::vector<std::string_view> views = SplitLines(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines)
        << "text: \"" << c.text << '"';
  }
}

} // namespace
