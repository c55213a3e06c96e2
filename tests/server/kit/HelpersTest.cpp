// The kit's helpers: numbers, hex bytes, texts shown in errors, names
// without regard to case, and the windows registered for notifications.
#include "server/kit/CommandError.h"
#include "server/kit/Notifier.h"
#include "server/kit/Numbers.h"
#include "server/kit/Windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The whole text must be a number within min and max, both included; on refusal the output stays
// as it was.
TEST(ServerKitNumbers, ParseIntTakesASignedDecimalInRange) {
  struct Case {
    const char* text;
    int64_t min;
    int64_t max;
    bool ok;
    int64_t value;
  };
  // Leading zeros do not mean octal: "0010" is 10. The limit of 18 digits goes by length, so
  // 1000000000000000000 is refused although an int64_t could hold it.
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"-1", -1, 10, true, -1},
      {"+7", 0, 10, true, 7},
      {"0010", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"-2", -1, 10, false, 0},
      {"2147483647", INT32_MIN, INT32_MAX, true, INT32_MAX},
      {"2147483648", INT32_MIN, INT32_MAX, false, 0},
      {"-2147483648", INT32_MIN, INT32_MAX, true, INT32_MIN},
      {"4294967295", 1, UINT32_MAX, true, UINT32_MAX},
      {"999999999999999999", 0, INT64_MAX, true, 999999999999999999},
      {"1000000000000000000", 0, INT64_MAX, false, 0}, // more than 18 digits
      {"", 0, 10, false, 0},
      {"-", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"0x10", 0, 100, false, 0},
      {"1e2", 0, 1000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted case yields -99, so a write on refusal would be noticed.
    int64_t value = -99;
    EXPECT_EQ(serverkit::ParseInt(c.text, c.min, c.max, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -99) << "untouched when refused";
  }
}

TEST(ServerKitNumbers, HexBytesBothWays) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  // Blanks may stand around a byte but not inside it: "3B 00" passes, "3 B" does not. An empty
  // text is a valid list of no bytes.
  const Case cases[] = {
      {"", true, {}},
      {"3B 00", true, {0x3B, 0x00}},
      {"3b00ff", true, {0x3B, 0x00, 0xFF}},
      {" \t3B\t 8a ", true, {0x3B, 0x8A}},
      {"3", false, {}},
      {"3 B", false, {}},
      {"3G", false, {}},
      {"0x3B", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with two bytes, so a parser that appended instead of replacing would fail, even for
    // the empty text.
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_EQ(serverkit::ParseHexBytes(c.text, bytes), c.ok);
    // What a refused text leaves in the vector is not laid down here.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  EXPECT_EQ(serverkit::HexString({0x3B, 0x8A, 0x00, 0xFF}), "3B 8A 00 FF");
  EXPECT_EQ(serverkit::HexString(std::vector<uint8_t>{}), "");
}

TEST(ServerKitNumbers, TextsShownInErrorsAndNames) {
  EXPECT_EQ(serverkit::ShowText("plain", 10), "plain");
  // The length 6 is given because the text holds a zero byte. Control bytes become # and two hex
  // digits, while 0xE9 stays. The result has 12 characters under a limit of 10, so the limit
  // counts the bytes read, not those shown.
  EXPECT_EQ(serverkit::ShowText(std::string("a\0b\x7F\x1F\xE9", 6), 10), "a#00b#7F#1F\xE9");
  // The dots come on top of the limit: three characters kept, six returned.
  EXPECT_EQ(serverkit::ShowText("abcdef", 3), "abc...");
  EXPECT_TRUE(serverkit::SameName("System,Info", "sYSTEM,iNFO"));
  EXPECT_FALSE(serverkit::SameName("Info", "Infos"));
  EXPECT_FALSE(serverkit::SameName("\xC4", "\xE4"))
      << "letters beyond ASCII are compared as they are";
  EXPECT_EQ(serverkit::FoldCase("Card,ApduAuto"), "card,apduauto");
}

// Builds by hand what the tree would deliver. The path is fixed, so the errors name
// System,AddHWndMsg in every case. The views point to string literals here, which outlive the
// route.
serverkit::Route WindowRoute(std::vector<std::string_view> args) {
  serverkit::Route route;
  route.path = "System,AddHWndMsg";
  route.args = std::move(args);
  return route;
}

TEST(ServerKitWindows, WindowArgumentsAreNonZeroHandlesAndMessageNumbers) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error; // empty: accepted
    intptr_t wnd;
    unsigned int msg;
  };
  // A window is any nonzero 32-bit signed number, a message number runs from 1 to 4294967295. With
  // the window alone, the message number is 0.
  const Case cases[] = {
      {{"5", "1134"}, "", 5, 1134},
      {{"-2147483648", "4294967295"}, "", INT32_MIN, UINT32_MAX},
      {{"7"}, "", 7, 0}, // System,DelHWnd
      {{"0", "1134"}, "System,AddHWndMsg: bad window '0'", 0, 0},
      {{"2147483648", "1134"}, "System,AddHWndMsg: bad window '2147483648'", 0, 0},
      {{"x", "1134"}, "System,AddHWndMsg: bad window 'x'", 0, 0},
      {{"5", "0"}, "System,AddHWndMsg: bad message number '0'", 0, 0},
      {{"5", "4294967296"}, "System,AddHWndMsg: bad message number '4294967296'", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]));
    try {
      const serverkit::Window window = serverkit::WindowArgument(WindowRoute(c.args));
      // Fails if an error was expected but none was thrown. The reverse is caught below, where
      // what() would not equal the empty text.
      EXPECT_STREQ(c.error, "");
      EXPECT_EQ(reinterpret_cast<intptr_t>(window.wnd), c.wnd);
      EXPECT_EQ(window.msg, c.msg);
    } catch (const serverkit::CommandError& e) {
      EXPECT_EQ(e.Code(), 2);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

std::vector<std::string> Posted;

int SERVERKIT_WINAPI RecordPost(void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam) {
  Posted.push_back(std::to_string(reinterpret_cast<intptr_t>(wnd)) + " " + std::to_string(msg) +
                   " " + std::to_string(wParam) + " " + std::to_string(lParam));
  return 1;
}

// Turns a plain number into a window handle; nothing here ever follows the pointer.
void* Wnd(intptr_t handle) {
  return reinterpret_cast<void*>(handle);
}

TEST(ServerKitWindows, RegisteredWindowsGetThePostsInOrder) {
  serverkit::Notifier windows(RecordPost);
  EXPECT_TRUE(windows.Add({Wnd(3), 1134})) << "the first window";
  EXPECT_FALSE(windows.Add({Wnd(-4), 1200}));
  EXPECT_FALSE(windows.Add({Wnd(3), 1135})); // again: a new message number, same place
  EXPECT_EQ(windows.Count(), 2u);
  Posted.clear();
  windows.Notify(120, 0x00FF);
  // Window 3 is still first but carries 1135 from its second Add; 0x00FF shows up as 255.
  EXPECT_EQ(Posted, (std::vector<std::string>{"3 1135 120 255", "-4 1200 120 255"}));
  serverkit::Notifier none(nullptr); // a host without PostMessageA: nothing
  none.Add({Wnd(3), 1134});
  none.Notify(120, 0);
  // Still the two posts from before: the notifier without a post function added none.
  EXPECT_EQ(Posted.size(), 2u);

  windows.Remove(Wnd(3));
  try {
    // The second removal has to throw; getting past it is the failure.
    windows.Remove(Wnd(3));
    ADD_FAILURE() << "removed twice";
  } catch (const serverkit::CommandError& e) {
    EXPECT_EQ(e.Code(), 2);
    EXPECT_STREQ(e.what(), "System,DelHWnd: window 3 is not registered");
  }
  Posted.clear();
  windows.Notify(300, 0);
  EXPECT_EQ(Posted, (std::vector<std::string>{"-4 1200 300 0"}));
  windows.Stop();
  EXPECT_EQ(windows.Count(), 0u);
}

} // namespace
