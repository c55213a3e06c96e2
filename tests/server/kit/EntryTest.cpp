// The entry point over a table of connections: the arguments, the opening
// call and the handles, the reply within the capacity, and the guard that
// turns every failure into a code and a text. The connections are fakes
// that run what each test gives them.
#include "server/kit/ServerKit.h"
#include "server/kit/Vocabulary.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using serverkit::Call;
using serverkit::CommandEntry;
using serverkit::CommandError;
using serverkit::Registry;
using serverkit::Reply;
using serverkit::Route;

// Ids the table below gives to this file's own commands. An execute hook reads them back through
// call.route.Id() to tell which command it is running.
enum : int { Text = 1, Data, Fail };

// The kit's own System commands next to three that reach the fake's execute hook. Keep Text ahead
// of Data and Fail: the listing test cuts the names under Test to 6 bytes and expects Text to be
// the one left.
const CommandEntry Entries[] = {
    serverkit::ComandsEntry,       serverkit::ErrTextEntry,       serverkit::DestroyEntry,
    serverkit::AddHWndMsgEntry,    serverkit::DelHWndEntry,       {"Test,Text", Text, 0, 0, ""},
    {"Test,Data", Data, 0, 0, ""}, {"Test,Fail", Fail, 0, 0, ""},
};

// A connection whose behaviour is set from outside: the kit calls the protected overrides, and
// these pass on to the public hooks or record the call. A test may swap a hook between two
// commands.
class FakeConnection : public serverkit::Connection {
public:
  explicit FakeConnection(serverkit::PostFn post = nullptr) : serverkit::Connection(post) {}

  // Runs for the Test commands; the default succeeds with an empty reply. A hook fails a command
  // by throwing.
  std::function<Reply(const Call&)> execute = [](const Call&) { return Reply(); };
  // Returning lets the command through, throwing refuses it.
  std::function<void(const Route&)> admit = [](const Route&) {};
  // A count and not a flag, so that a connection closed twice would show up as 2.
  int closes = 0;
  std::vector<bool> added; // WindowAdded(first)

  void Close() override { ++closes; }
  using serverkit::Connection::Notifications;

protected:
  // One tree, built on the first call and shared by every fake, since all of them have the same
  // commands.
  const serverkit::CommandTree& Tree() const override {
    static const serverkit::CommandTree tree(Entries);
    return tree;
  }
  void Admit(const Route& route) override { admit(route); }
  Reply Execute(const Call& call) override { return execute(call); }
  void WindowAdded(bool first) override { added.push_back(first); }
};

// RecordPost gets no context argument, so it has only this global to write to. It outlives a
// single test: clear it before expecting exact contents.
std::vector<std::string> Posted;

int SERVERKIT_WINAPI RecordPost(void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam) {
  Posted.push_back(std::to_string(reinterpret_cast<intptr_t>(wnd)) + " " + std::to_string(msg) +
                   " " + std::to_string(wParam) + " " + std::to_string(lParam));
  return 1;
}

// A table of fake connections, and calls into it as a library's caller
// makes them.
class ServerKitEntry : public ::testing::Test {
protected:
  // What a caller sees of one call: the code, and just the bytes that the returned length covers.
  struct Answer {
    int32_t result;
    std::string reply;
  };

  // The factory captures this and reads openFails and post each time it runs, not when the fixture
  // is built. Both are declared further down, which works because no connection is opened during
  // construction.
  std::unique_ptr<Registry> registry =
      std::make_unique<Registry>([this](int32_t) -> std::shared_ptr<serverkit::Connection> {
        // Throws before anything is made, so a failed opening leaves no entry in made.
        if (openFails)
          openFails();
        // The fixture keeps its own share, so closes can still be read after the registry has let
        // the connection go.
        made.push_back(std::make_shared<FakeConnection>(post));
        return made.back();
      });
  // In opening order: made[0] belongs to the first successful Open() of the test, whatever its
  // handle is.
  std::vector<std::shared_ptr<FakeConnection>> made;
  std::function<void()> openFails;
  // Handed over when a connection is made, so it has to be set before Open().
  serverkit::PostFn post = nullptr; // of the connections made

  // Opens by the convention under test: handle -1 and no command. If the call fails, the
  // expectation reports it and the unchanged -1 is returned.
  int32_t Open() {
    int32_t handle = -1;
    EXPECT_EQ(
        serverkit::Enter(*registry, &handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    return handle;
  }

  // Runs one command the way a caller does, with pointers and lengths. The handle is a copy, so a
  // test that wants to see it change must call Enter itself.
  Answer Exec(int32_t handle, const std::string& command, const std::string& request = {},
              int32_t capacity = 1000) {
    // The filler byte makes room that was never written visible if the returned length wrongly
    // covers it. A negative capacity becomes 0 here, as it would turn into a huge size otherwise.
    std::string buffer(static_cast<std::size_t>(std::max(capacity, 0)), '\xEE');
    int32_t commandLength = static_cast<int32_t>(command.size());
    int32_t requestLength = static_cast<int32_t>(request.size());
    // Goes in as the capacity and comes back as the number of bytes written.
    int32_t replyLength = capacity;
    const int32_t result =
        serverkit::Enter(*registry, &handle, command.data(), &commandLength, request.data(),
                         &requestLength, buffer.data(), &replyLength);
    // Checked on every call, whatever the test is about: the length that comes back lies between 0
    // and the capacity.
    EXPECT_GE(replyLength, 0);
    EXPECT_LE(replyLength, std::max(capacity, 0));
    return {result, buffer.substr(0, static_cast<std::size_t>(replyLength))};
  }

  // Drops the result on purpose, because for an unknown handle the text arrives together with code
  // 3.
  std::string ErrText(int32_t handle) {
    return Exec(handle, "System,Info,ErrText,", {}, 254).reply;
  }
};

TEST_F(ServerKitEntry, TheOpeningCallHandsOutNewHandles) {
  const int32_t first = Open();
  const int32_t second = Open();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(Exec(first, "System,Destroy,").result, 0);
  // Handle 1 is free again by now, yet the next one is 3.
  EXPECT_EQ(Open(), 3) << "a handle is never handed out again";

  // An empty command of any kind opens; a command with handle -1 does not.
  int32_t handle = -1;
  // The length decides, not the pointer: "x" with length 0 or -4 counts as no command.
  int32_t zero = 0;
  int32_t negative = -4;
  EXPECT_EQ(serverkit::Enter(*registry, &handle, "x", &zero, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(handle, 4);
  handle = -1;
  EXPECT_EQ(
      serverkit::Enter(*registry, &handle, "x", &negative, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(handle, 5);
  // With a command, -1 is just another unknown handle.
  EXPECT_EQ(Exec(-1, "Test,Text,").result, 3);
  // Five were handed out and handle 1 was destroyed, which leaves four.
  EXPECT_EQ(registry->Count(), 4u);
}

TEST_F(ServerKitEntry, UnknownHandlesAreRefusedWithTheirText) {
  Open();
  // Only handle 1 exists. 2 is the one that would be handed out next; the others are zero,
  // negative or at the ends of the range.
  for (const int32_t handle : {0, -2, 2, 12345678, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(handle);
    int32_t h = handle;
    const Answer answer = Exec(h, "Test,Text,");
    EXPECT_EQ(answer.result, 3);
    EXPECT_EQ(answer.reply, "");
    // No connection keeps a text for it: the text request answers itself.
    const Answer text = Exec(h, "system,info,errtext", {}, 254);
    // The text is delivered, but the code still says that the handle is unknown.
    EXPECT_EQ(text.result, 3);
    EXPECT_EQ(text.reply, "Invalid server handle " + std::to_string(handle));
  }
  // Starts at 50 to show that a refused call sets it to 0, even when the handle has no address at
  // all.
  int32_t replyLength = 50;
  char reply[50];
  EXPECT_EQ(serverkit::Enter(*registry, nullptr, "Test,Text,", nullptr, nullptr, nullptr, reply,
                             &replyLength),
            3);
  EXPECT_EQ(replyLength, 0);
}

// A failed opening call leaves the handle as it was; why it failed is
// what the error text says for handle -1, until an opening call succeeds.
TEST_F(ServerKitEntry, AFailedOpeningCallIsExplainedForHandleMinusOne) {
  openFails = [] { throw CommandError(10, "The service is not reachable"); };
  int32_t handle = -1;
  EXPECT_EQ(
      serverkit::Enter(*registry, &handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      10);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(Exec(-1, "System,Info,ErrText,").reply, "The service is not reachable");
  // Asking a second time still gives code 3; the line before showed the text itself.
  EXPECT_EQ(Exec(-1, "System,Info,ErrText,").result, 3);
  // The kept reason belongs to -1 alone; other unknown handles get the usual text.
  EXPECT_EQ(Exec(7, "System,Info,ErrText,").reply, "Invalid server handle 7");

  // An exception that is not a CommandError becomes code 8, with a prefix in front of its what().
  // That wording comes from the standard library in use.
  openFails = [] { throw std::bad_alloc(); };
  EXPECT_EQ(
      serverkit::Enter(*registry, &handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      8);
  EXPECT_EQ(ErrText(-1), "Opening a connection: std::bad_alloc");

  openFails = nullptr;
  Open();
  // The successful opening dropped the kept reason, so -1 is explained like any unknown handle.
  EXPECT_EQ(ErrText(-1), "Invalid server handle -1");
}

TEST_F(ServerKitEntry, HandlesThatRunOutAreAnErrorNotAWrap) {
  // The second argument is the first handle to hand out. Starting at INT32_MAX - 1 leaves two:
  // 2147483646 and 2147483647. This factory does not fill made.
  registry = std::make_unique<Registry>([](int32_t) { return std::make_shared<FakeConnection>(); },
                                        INT32_MAX - 1);
  EXPECT_EQ(Open(), INT32_MAX - 1);
  EXPECT_EQ(Open(), INT32_MAX);
  int32_t handle = -1;
  EXPECT_EQ(
      serverkit::Enter(*registry, &handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      8);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(ErrText(-1), "No server handle left: every one has been handed out");
  // The refused opening leaves the two open connections in place.
  EXPECT_EQ(registry->Count(), 2u);
}

TEST_F(ServerKitEntry, DestroyClosesAndForgetsAndUnloadingClosesTheRest) {
  const int32_t gone = Open();
  const int32_t kept = Open();
  // Names match without regard to case, and the closing comma may be left out.
  EXPECT_EQ(Exec(gone, "SYSTEM,destroy").result, 0);
  EXPECT_EQ(made[0]->closes, 1);
  EXPECT_EQ(Exec(gone, "Test,Text,").result, 3);
  // A second destroy finds no connection, so it is refused like any command and closes nothing.
  EXPECT_EQ(Exec(gone, "System,Destroy,").result, 3);
  EXPECT_EQ(Exec(kept, "System,Destroy,x").result, 2) << "an argument it does not take";
  EXPECT_EQ(made[1]->closes, 0);
  // Stands for the unloading: destroying the registry closes handle 2, while the one already
  // destroyed stays at one close.
  registry.reset();
  EXPECT_EQ(made[0]->closes, 1);
  EXPECT_EQ(made[1]->closes, 1) << "the library's unloading closes what is open";
}

// A text reply longer than the capacity is cut; a data reply that does
// not fit is refused whole, with nothing written.
TEST_F(ServerKitEntry, TextIsCutAndDataMustFit) {
  const int32_t handle = Open();
  // Both commands answer with the same 10 bytes, so only the kind of reply makes the difference.
  made[0]->execute = [](const Call& call) {
    return call.route.Id() == Text ? Reply::Text("0123456789") : Reply::Data("0123456789");
  };
  struct Case {
    const char* command;
    int32_t capacity;
    int32_t result;
    std::string reply;
  };
  // Capacity 10 is an exact fit for both. One byte less makes Data fail with code 9, while Text
  // succeeds even with no room at all.
  const Case cases[] = {
      {"Test,Text,", 10, 0, "0123456789"}, {"Test,Text,", 4, 0, "0123"}, {"Test,Text,", 0, 0, ""},
      {"Test,Data,", 10, 0, "0123456789"}, {"Test,Data,", 9, 9, ""},     {"Test,Data,", 0, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.capacity));
    const Answer answer = Exec(handle, c.command, {}, c.capacity);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.reply, c.reply);
  }
  // The last case, Data with capacity 0, left this text.
  EXPECT_EQ(ErrText(handle), "The reply of 10 bytes does not fit into the reply buffer of 0 bytes");
}

TEST_F(ServerKitEntry, NullPointersAndNegativeLengthsMeanEmpty) {
  int32_t handle = Open();
  // The hook overwrites this with "request/capacity", so "/0" means an empty request and no room,
  // and "none" would mean that the hook never ran.
  std::string seen = "none";
  made[0]->execute = [&seen](const Call& call) {
    seen = std::string(call.request) + "/" + std::to_string(call.capacity);
    return Reply::Text("reply");
  };
  const char command[] = "Test,Text,";
  int32_t commandLength = sizeof command - 1;
  char request[] = "abc";
  // The addresses are good and the lengths negative; the next call turns that round, with good
  // lengths and null addresses.
  int32_t requestLength = -1;
  char reply[16];
  int32_t replyLength = -5;
  EXPECT_EQ(serverkit::Enter(*registry, &handle, command, &commandLength, request, &requestLength,
                             reply, &replyLength),
            0);
  EXPECT_EQ(seen, "/0");
  EXPECT_EQ(replyLength, 0);
  requestLength = 3;
  replyLength = 16;
  EXPECT_EQ(serverkit::Enter(*registry, &handle, command, &commandLength, nullptr, &requestLength,
                             nullptr, &replyLength),
            0);
  EXPECT_EQ(seen, "/0") << "no request without its address, no capacity without a buffer";
  EXPECT_EQ(replyLength, 0);
  EXPECT_EQ(serverkit::Enter(*registry, &handle, command, &commandLength, request, nullptr, reply,
                             nullptr),
            0);
  EXPECT_EQ(seen, "/0") << "no lengths: nothing";
  EXPECT_EQ(commandLength, static_cast<int32_t>(sizeof command - 1)) << "never written";
  EXPECT_EQ(requestLength, 3) << "never written";

  // On an open connection an empty command is an error, code 1. It opens a new one only with
  // handle -1.
  commandLength = -3;
  replyLength = 16;
  EXPECT_EQ(serverkit::Enter(*registry, &handle, command, &commandLength, request, &requestLength,
                             reply, &replyLength),
            1);
  EXPECT_EQ(ErrText(handle), "Empty command");
}

// The request is read before the reply is written into the same buffer.
TEST_F(ServerKitEntry, RequestAndReplyMayShareTheBuffer) {
  int32_t handle = Open();
  made[0]->execute = [](const Call& call) {
    std::string reversed(call.request.rbegin(), call.request.rend());
    return Reply::Data(reversed + "!");
  };
  std::string buffer = "abcdef";
  const std::string command = "Test,Data,";
  int32_t commandLength = static_cast<int32_t>(command.size());
  // The request is "abcde", without the f. The reply "edcba!" is one byte longer and overwrites
  // all six, so a reply written too early would spoil the request.
  int32_t requestLength = 5;
  int32_t replyLength = 6;
  EXPECT_EQ(serverkit::Enter(*registry, &handle, command.data(), &commandLength, buffer.data(),
                             &requestLength, buffer.data(), &replyLength),
            0);
  EXPECT_EQ(replyLength, 6);
  EXPECT_EQ(buffer, "edcba!");
}

// Every failure of a command, foreseen or not, comes back as a code with
// a text; the reply length says 0 and the connection goes on working.
TEST_F(ServerKitEntry, EveryFailureBecomesACodeAndAText) {
  const int32_t handle = Open();
  struct Case {
    const char* name;
    std::function<void()> fail;
    int32_t result;
    std::string text;
  };
  // The order counts: the last case expects the text that the one before it left behind.
  const Case cases[] = {
      {"a command error", [] { throw CommandError(42, "Card is write protected"); }, 42,
       "Card is write protected"},
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, 8,
       "Internal failure: disk on fire"},
      {"out of memory", [] { throw std::bad_alloc(); }, 8, "Internal failure: std::bad_alloc"},
      // Nothing can be said about it, so the text before stays.
      {"something else", [] { throw 17; }, 8, "Internal failure: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made[0]->execute = [&c](const Call&) -> Reply {
      c.fail();
      return Reply::Text("never");
    };
    const Answer answer = Exec(handle, "Test,Fail,", "request", 100);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.reply, "");
    // The failing hook is still installed here, so this also shows that the error text is answered
    // without running it.
    EXPECT_EQ(ErrText(handle), c.text);
  }
  made[0]->execute = [](const Call&) { return Reply::Text("fine"); };
  EXPECT_EQ(Exec(handle, "Test,Text,").reply, "fine");
  EXPECT_EQ(ErrText(handle), "Internal failure: std::bad_alloc") << "a success keeps the text";
  // A refused error text request is a failure like others: its own message replaces the kept one,
  // as the next line shows.
  EXPECT_EQ(Exec(handle, "System,Info,ErrText,x").result, 2);
  EXPECT_EQ(ErrText(handle), "System,Info,ErrText: unexpected argument 'x' (System,Info,ErrText,)");
  EXPECT_EQ(Exec(handle, "System,Info,ErrText,", {}, 6).reply, "System") << "cut: a text";
}

// A library refuses what it cannot run before the command is checked:
// never the error text, nor closing the connection.
TEST_F(ServerKitEntry, AdmitComesFirstButNotForErrTextAndDestroy) {
  const int32_t handle = Open();
  made[0]->admit = [](const Route&) { throw CommandError(6, "The scenario is broken"); };
  // The command does not exist, yet the code is 6 from admit: the refusal comes before the look
  // into the tree.
  EXPECT_EQ(Exec(handle, "No,Such,Command,").result, 6);
  EXPECT_EQ(Exec(handle, "System,Comands,").result, 6);
  EXPECT_EQ(Exec(handle, "System,Info,ErrText,").result, 0);
  EXPECT_EQ(ErrText(handle), "The scenario is broken");
  EXPECT_EQ(Exec(handle, "System,Destroy,").result, 0);
  EXPECT_EQ(made[0]->closes, 1);
}

TEST_F(ServerKitEntry, ComandsListsTheTreeWithoutTheSessionCommands) {
  const int32_t handle = Open();
  EXPECT_EQ(Exec(handle, "System,Comands,").reply, "System\r\nTest\r\n");
  // Destroy, AddHWndMsg and DelHWnd are in the table but not in the list.
  EXPECT_EQ(Exec(handle, "System,Comands,System").reply, "Comands\r\nInfo\r\n");
  EXPECT_EQ(Exec(handle, "System,Comands,test", {}, 6).reply, "Text\r\n") << "cut: a text";
  // A command left out of the list cannot be asked about either.
  EXPECT_EQ(Exec(handle, "System,Comands,System,Destroy").result, 2);
}

// The kit registers and forgets the windows itself, tells the library of
// each window added, and posts what a command notified, in order, as the
// command returns, whether it succeeded or not.
TEST_F(ServerKitEntry, TheKitKeepsTheWindowsAndPostsWhatACommandNotified) {
  post = RecordPost;
  const int32_t handle = Open();
  FakeConnection& connection = *made[0];
  EXPECT_EQ(Exec(handle, "System,AddHWndMsg,5,1134").result, 0);
  EXPECT_EQ(Exec(handle, "System,AddHWndMsg,-6,1200").result, 0);
  // Window 5 again: it keeps its place ahead of -6 and takes the new message number, so later
  // posts to it carry 1135. It is not reported as first.
  EXPECT_EQ(Exec(handle, "System,AddHWndMsg,5,1135").result, 0);
  EXPECT_EQ(Exec(handle, "System,AddHWndMsg,0,1134").result, 2);
  // Three entries for four calls: the refused window 0 was not reported.
  EXPECT_EQ(connection.added, (std::vector<bool>{true, false, false}));

  struct Case {
    const char* command;
    int32_t result;
  };
  for (const Case& c : {Case{"Test,Text,", 0}, Case{"Test,Fail,", 5}}) {
    SCOPED_TRACE(c.command);
    // Filled beforehand, so finding it empty later proves that the hook ran and saw no posts.
    std::vector<std::string> postedWhileRunning{"not run"};
    // Captures locals of the loop body, so a Test command added after the loop needs a new hook
    // first. The window commands below do not run it.
    connection.execute = [&](const Call& call) {
      connection.Notifications().Notify(120, 1);
      connection.Notifications().Notify(140, 1);
      postedWhileRunning = Posted;
      if (call.route.Id() == Fail)
        throw CommandError(5, "No card");
      return Reply();
    };
    Posted.clear();
    EXPECT_EQ(Exec(handle, c.command).result, c.result);
    EXPECT_TRUE(postedWhileRunning.empty());
    // Notification by notification, each to both windows in the order they were registered: 120 to
    // 5 and -6, then 140 to 5 and -6.
    EXPECT_EQ(Posted, (std::vector<std::string>{"5 1135 120 1", "-6 1200 120 1", "5 1135 140 1",
                                                "-6 1200 140 1"}));
  }

  EXPECT_EQ(Exec(handle, "System,DelHWnd,5").result, 0);
  EXPECT_EQ(Exec(handle, "System,DelHWnd,5").result, 2);
  EXPECT_EQ(ErrText(handle), "System,DelHWnd: window 5 is not registered");
  Posted.clear();
  connection.Notifications().Notify(300, 0); // outside a command: at once
  EXPECT_EQ(Posted, (std::vector<std::string>{"-6 1200 300 0"}));
  // Removing a window does not report one added.
  EXPECT_EQ(connection.added.size(), 3u);
}

} // namespace
