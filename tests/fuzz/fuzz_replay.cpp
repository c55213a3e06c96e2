// The simulated server playing a recording back: any text that reads as a
// recording is played on a connection whose events all come within a few
// milliseconds, while a window is registered, every recorded command is
// sent in recorded order with its request, and the component's questions,
// a reset, a selection and a command never recorded come in between; the
// connection is then closed, with events perhaps still due. Nothing may
// crash or touch freed memory (the sanitizers watch the notifier's thread
// too), nothing may be posted after the close, and a recorded command of
// the session or question about the server, sent in its recorded order,
// gets the recorded answer: the reply as it came, or its error code.
#include "server/sim/Replay.h"

#include "server/kit/CommandError.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::atomic<bool> Closed{false};

int Post(void*, unsigned int, uintptr_t, intptr_t) {
  if (Closed)
    std::abort(); // a post after System,Destroy has returned
  return 1;
}

struct Result {
  int32_t code = 0;
  std::string reply;
};

Result Send(simserver::Replay& replay, std::string_view command, std::string_view request = {}) {
  bool destroy = false;
  try {
    return {0, replay.Run(command, request, 32000, destroy).bytes};
  } catch (const serverkit::CommandError& e) {
    return {e.Code(), {}};
  }
}

// Commands the kit answers itself or that end the session: not sent as
// recorded (the window's registration comes first, Destroy last).
bool IsSessionCommand(std::string_view key) {
  constexpr std::array<std::string_view, 4> Session = {"system,info,errtext", "system,destroy",
                                                       "system,addhwndmsg", "system,delhwnd"};
  return std::any_of(Session.begin(), Session.end(),
                     [key](std::string_view s) { return key.substr(0, s.size()) == s; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  simserver::ReplaySource source = simserver::ReplayFromText("fuzz", text);
  if (!source.error.empty())
    return 0;
  // Time runs fast: every event within 3 ms of its command.
  for (auto& happening : source.book.Happenings())
    happening.afterUs %= 3000;
  const simserver::ReplayBook book = source.book; // what was recorded, to check against

  Closed = false;
  {
    simserver::Replay replay(1, &Post, std::move(source));
    Send(replay, "System,AddHWndMsg,4242,1134");
    const char* const between[] = {"Card,Info,",        "Device,Info,",    "Device,List,",
                                   "System,TaskList,",  "Card,Reset,",     "System,Comands,",
                                   "Device,Select,0",   "Card,Unlock,",    "Device,Info,Index,",
                                   "Vendor,Never,Sent", "Device,Select,-1"};
    std::size_t k = 0;
    for (const simserver::ReplayBook::Answer& answer : book.Answers()) {
      // The book keeps the command folded, without one closing ','.
      const std::string_view key = book.Command(answer);
      if (key.empty() || IsSessionCommand(key))
        continue;
      const Result got = Send(replay, std::string(key) + ",", book.Request(answer));
      if (answer.kind != simserver::AnswerKind::State) {
        const int32_t code = !answer.failed ? 0 : answer.code > 0 ? answer.code : 8;
        if (got.code != code || (code == 0 && got.reply != book.Reply(answer)))
          std::abort(); // a recorded answer not given as recorded
      }
      // One of the replay's own between every few recorded ones; where it
      // was recorded as a command of the session, it would move the replay.
      const std::string_view own = between[(k / 3) % std::size(between)];
      const std::string ownKey = simserver::CommandKey(own);
      if (k++ % 3 == 0 &&
          (simserver::KindOf(ownKey) != simserver::AnswerKind::Moves || book.Count(ownKey) == 0))
        Send(replay, own);
    }
    // Some runs end with events still due, some after they have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(size % 3 == 0 ? 4 : 0));
    Send(replay, "System,Destroy,");
    replay.Close();
    Closed = true;
  }
  return 0;
}
