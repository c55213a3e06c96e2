// The calling contract of the simulated server's entry point: the opening
// call, null pointers and odd lengths, the reply capacity, one buffer for
// request and reply, and arbitrary bytes. The handle checks it shares with
// the PC/SC library are in tests/server/kit/ContractTest.cpp.
#include "tests/server/sim/SimHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::Server;

// The result expected when a data reply, an echo or a card response, is larger than the reply
// capacity. Text replies are cut instead and still answer 0.
constexpr int32_t ReplyTooLong = 9;

class SimServerContract : public ::testing::Test {
protected:
  // Runs before each test body, so a scenario named in the surrounding environment cannot change
  // the replies expected here.
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
};

TEST_F(SimServerContract, OpeningCallHandsOutDistinctPositiveHandles) {
  // Starting at -1 makes the later checks prove that the call stored a handle.
  int32_t first = -1;
  int32_t second = -1;
  int32_t zero = 0;
  // One zero serves as all three lengths here, and the second call passes null for everything but
  // the handle. Both forms must open a connection.
  EXPECT_EQ(simtest::Entry()(&first, nullptr, &zero, nullptr, &zero, nullptr, &zero), 0);
  EXPECT_EQ(simtest::Entry()(&second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(zero, 0);
  // These handles come straight from the entry point, with no Server object owning them, so the
  // test destroys them itself.
  EXPECT_EQ(simtest::Call(first, "System,Destroy,").result, 0);
  EXPECT_EQ(simtest::Call(second, "System,Destroy,").result, 0);
}

TEST_F(SimServerContract, NullPointersAndNegativeLengthsMeanEmpty) {
  Server server;
  int32_t handle = server.Handle();
  const auto entry = simtest::Entry();

  // No command at all.
  int32_t length = 5;
  // The capacity goes in as the room available and comes back as the reply size, so it has to be
  // set again before each call that relies on it.
  int32_t capacity = 100;
  char reply[100];
  // The length says 5 but there is no command to read, so the length must be ignored and the
  // command taken as empty.
  EXPECT_EQ(entry(&handle, nullptr, &length, nullptr, nullptr, reply, &capacity), 1);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(server.ErrText(), "Empty command");

  // A negative command length.
  const char command[] = "Card,Echo,";
  length = -3;
  capacity = 100;
  EXPECT_EQ(entry(&handle, command, &length, nullptr, nullptr, reply, &capacity), 1);
  // Back to the true length, 10, so that the calls below are valid echoes and vary just the
  // request and the reply arguments.
  length = static_cast<int32_t>(std::strlen(command));

  // Null request with a length, a negative request length: no request.
  int32_t requestLength = 50;
  capacity = 100;
  // An echo of nothing succeeds with 0 bytes. A result of 0 with a capacity of 0 therefore shows
  // that the 50 was not believed.
  EXPECT_EQ(entry(&handle, command, &length, nullptr, &requestLength, reply, &capacity), 0);
  EXPECT_EQ(capacity, 0);
  char request[8] = "abcdefg";
  requestLength = -1;
  capacity = 100;
  EXPECT_EQ(entry(&handle, command, &length, request, &requestLength, reply, &capacity), 0);
  EXPECT_EQ(capacity, 0);
  // No reply length, a null reply with a capacity, a negative capacity:
  // no room, so the echoed bytes do not fit and nothing is written.
  requestLength = 3;
  EXPECT_EQ(entry(&handle, command, &length, request, &requestLength, reply, nullptr), ReplyTooLong)
      << "no reply length: no capacity";
  capacity = 100;
  EXPECT_EQ(entry(&handle, command, &length, request, &requestLength, nullptr, &capacity),
            ReplyTooLong);
  EXPECT_EQ(capacity, 0);
  capacity = -7;
  // The fill makes a stray write visible: an echo of this request would put 'a' into the first
  // byte.
  std::memset(reply, 'x', sizeof reply);
  EXPECT_EQ(entry(&handle, command, &length, request, &requestLength, reply, &capacity),
            ReplyTooLong);
  // A negative capacity comes back as 0, not as the -7 passed in.
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(reply[0], 'x');

  // The lengths of command and request are left alone.
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(command)));
  EXPECT_EQ(requestLength, 3);
}

// A text reply is cut to the capacity; a data reply (the echo) that does
// not fit is refused whole. Nothing is ever written past the capacity.
TEST_F(SimServerContract, ReplyNeverExceedsTheCapacity) {
  Server server;
  // Long enough that the echo gives a 300-byte reply, refused at each capacity from 0 to 299 and
  // accepted from 300 on.
  const std::string request(300, 'r');
  struct Case {
    std::string command;
    bool data;
  };
  const std::vector<Case> cases = {{"Device,List,", false},     {"Card,Info,", false},
                                   {"System,TaskList,", false}, {"System,Comands,Card", false},
                                   {"Card,Echo,", true},        {"System,Info,ErrText,", false}};
  // Fails on purpose, so that an error has happened before System,Info,ErrText, is asked for. An
  // empty reply there would stop the test at the check on full.
  ASSERT_EQ(server.Exec("No,Such,Command,With,A,Long,Name,").result, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string& command = c.command;
    const std::string full = server.Exec(command, request).reply;
    ASSERT_FALSE(full.empty());
    // Walks through no room, one byte too few, an exact fit and two bytes to spare.
    for (int32_t capacity = 0; capacity <= static_cast<int32_t>(full.size()) + 2; ++capacity) {
      // The 16 extra bytes keep a small overrun inside the test's own memory, where the changed
      // 0xEE pattern gives it away.
      std::string buffer(static_cast<std::size_t>(capacity) + 16, '\xEE');
      int32_t handle = server.Handle();
      int32_t commandLength = static_cast<int32_t>(command.size());
      int32_t requestLength = static_cast<int32_t>(request.size());
      int32_t replyLength = capacity;
      const bool fits = capacity >= static_cast<int32_t>(full.size());
      ASSERT_EQ(simtest::Entry()(&handle, command.data(), &commandLength,
                                 const_cast<char*>(request.data()), &requestLength, buffer.data(),
                                 &replyLength),
                c.data && !fits ? ReplyTooLong : 0);
      // For a text of 20 bytes and a capacity of 7, the result is 0 and the length 7. An echo of
      // 300 bytes at 299 gives ReplyTooLong and the length 0.
      const int32_t expected =
          c.data && !fits ? 0 : std::min<int32_t>(capacity, static_cast<int32_t>(full.size()));
      ASSERT_EQ(replyLength, expected);
      EXPECT_EQ(buffer.substr(0, replyLength), full.substr(0, replyLength));
      // Compares from the reported length on, not from the capacity, so after a refusal the whole
      // buffer must still hold the pattern.
      EXPECT_EQ(buffer.substr(replyLength), std::string(buffer.size() - replyLength, '\xEE'))
          << "written past the reply";
    }
  }
}

TEST_F(SimServerContract, ErrTextIsCutToItsCapacity) {
  const std::string longText(300, 'e');
  // The scenario line makes Card,Fail answer 42 with a text of 300 characters, more than ErrText()
  // returns.
  simtest::ScenarioFile file("error Card,Fail 42 " + longText + "\n");
  Server server;
  EXPECT_EQ(server.Exec("Card,Fail,").result, 42);
  EXPECT_EQ(server.ErrText(), longText.substr(0, 254));
  // With room for 1000 bytes the whole text arrives, so the cut above belongs to that one read and
  // the server still holds all 300 characters.
  EXPECT_EQ(server.Exec("System,Info,ErrText,", {}, 1000).reply, longText);
}

TEST_F(SimServerContract, EchoReadsTheRequestBeforeWritingTheReplyIntoTheSameBuffer) {
  Server server;
  std::vector<char> buffer(32000);
  // The multiplier is odd, so the values 3, 10, 17 and so on repeat only after 256 bytes, and
  // bytes copied to a wrong place show up.
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<char>(i * 7 + 3);
  const std::vector<char> original = buffer;
  for (const int32_t requestLength : {0, 1, 1000, 32000}) {
    SCOPED_TRACE(requestLength);
    buffer = original;
    int32_t handle = server.Handle();
    const std::string command = "Card,Echo,";
    int32_t commandLength = static_cast<int32_t>(command.size());
    int32_t length = requestLength;
    int32_t replyLength = 32000;
    ASSERT_EQ(simtest::Entry()(&handle, command.data(), &commandLength, buffer.data(), &length,
                               buffer.data(), &replyLength),
              0);
    EXPECT_EQ(replyLength, requestLength);
    // Compares all 32000 bytes, so whatever lies behind a short echo must be unchanged too.
    EXPECT_EQ(buffer, original);
  }
  // The same buffer with the request longer than the capacity: the
  // response fits exactly; one byte less and it is refused, the request
  // left as it was.
  int32_t handle = server.Handle();
  const std::string apdu = "Card,Apdu,";
  int32_t commandLength = static_cast<int32_t>(apdu.size());
  // A select with three data bytes, abc. The answer is those three and the status 90 00, which
  // makes 5 bytes against the 8 of the request.
  const char select[] = {0x00, static_cast<char>(0xA4), 0x04, 0x00, 0x03, 'a', 'b', 'c'};
  for (const int32_t capacity : {5, 4}) {
    SCOPED_TRACE(capacity);
    buffer = original;
    std::memcpy(buffer.data(), select, sizeof select);
    int32_t length = sizeof select;
    int32_t replyLength = capacity;
    ASSERT_EQ(simtest::Entry()(&handle, apdu.data(), &commandLength, buffer.data(), &length,
                               buffer.data(), &replyLength),
              capacity == 5 ? 0 : ReplyTooLong);
    EXPECT_EQ(replyLength, capacity == 5 ? 5 : 0);
    // At capacity 5 the answer covers the first five bytes and the last three of the request
    // remain. At 4 all eight stay. The explicit length 5 is needed because the status ends in a
    // zero byte.
    EXPECT_EQ(std::string(buffer.data(), sizeof select),
              capacity == 5 ? std::string("abc\x90\x00", 5) + std::string(select + 5, 3)
                            : std::string(select, sizeof select));
  }
}

TEST_F(SimServerContract, AnyBytesGiveAnAnswerOrAReadableError) {
  simtest::ScenarioFile file("searchtime 0\n");
  Server server;
  // The fixed seed gives the same commands on each run, so a failing round can be repeated.
  std::mt19937 random(20240601);
  const std::vector<std::string> prefixes = {"",
                                             "System,",
                                             "System,Comands,",
                                             "Device,Select,",
                                             "Device,SearchComPort,",
                                             "Card,",
                                             "Card,Insert,",
                                             "Card,Remove,",
                                             "Card,Apdu,",
                                             "System,AddHWndMsg,",
                                             "System,DelHWnd,",
                                             "System,Notify,",
                                             "Device,Info,"};
  for (int round = 0; round < 3000; ++round) {
    std::string command = prefixes[random() % prefixes.size()];
    const std::size_t extra = random() % 40;
    for (std::size_t i = 0; i < extra; ++i) {
      const unsigned pick = random() % 4;
      // About a quarter commas, a quarter digits and the rest arbitrary bytes, so that many
      // commands split into arguments and hold numbers instead of failing at the name.
      command += pick == 0   ? ','
                 : pick == 1 ? static_cast<char>('0' + random() % 10)
                             : static_cast<char>(random() % 256);
    }
    std::string request(random() % 64, '\0');
    for (auto& c : request)
      c = static_cast<char>(random() % 256);
    const int32_t capacity = static_cast<int32_t>(random() % 300);
    const Answer answer = server.Exec(command, request, capacity);
    ASSERT_GE(answer.result, 0);
    if (answer.result > 0) {
      const std::string text = server.ErrText();
      ASSERT_FALSE(text.empty()) << command;
      for (const char c : text)
        ASSERT_GE(static_cast<unsigned char>(c), 32) << "control byte in: " << text;
    }
  }
  EXPECT_EQ(server.Exec("Device,Info,Index,").result, 0) << "the connection still works";
}

TEST_F(SimServerContract, ConnectionsAreSafeToUseFromManyThreads) {
  simtest::ScenarioFile file("searchtime 0\n");
  Server shared;
  // Atomic because all eight threads may add to it. They count here and the test thread checks
  // once, after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Opened inside the thread, so connections are also created while others are in use.
      Server own;
      for (int i = 0; i < 300; ++i) {
        // Odd calls go to the connection all threads share, even ones to the thread's own.
        Server& server = i % 2 ? shared : own;
        const std::string echo = "thread " + std::to_string(t) + " call " + std::to_string(i);
        // Just the echo is checked, since it depends on nothing but its request. The text names
        // thread and call, so a reply meant for another call is noticed. The other commands alter
        // card and device under each other, which leaves their results open.
        if (server.Exec("Card,Echo,", echo).reply != echo)
          ++failures;
        server.Exec(i % 3 ? "Device,Select,1" : "Device,Select,-1");
        server.Exec("Card,Info,");
        server.Exec(t % 2 ? "Card,Insert,1" : "Card,Remove,1");
        server.Exec("System,Notify,200,0,10");
      }
    });
  // Joining comes before the count is read and before shared goes out of scope, as the threads use
  // both by reference.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

} // namespace
