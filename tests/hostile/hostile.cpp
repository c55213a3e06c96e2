// A card-server library that breaks every promise it can without writing
// outside the caller's memory: lengths beyond the capacity and below zero,
// an over-long error text, silent success, slow answers, notification storms
// from several threads, posts after the window was withdrawn, and messages
// outside the tables.
//
// Commands (besides the opening call, "System,AddHWndMsg,<wnd>,<msg>",
// "System,DelHWnd,<wnd>" (ignored: posts go on), "System,Destroy,",
// "System,Info,ErrText,"):
//   "Hostile,Long,"     writes the capacity full of 'L', reports capacity + 1000
//   "Hostile,Negative," writes 4 bytes, reports -5
//   "Hostile,Fail,"     returns 7; the error text is 300 bytes, reported as 1000
//   "Hostile,Silent,"   returns 0 and touches nothing
//   "Hostile,Slow,"     answers after 2 seconds
//   "Hostile,Storm,<count>,<threads>"  each thread posts count notifications
//                       (code 160, byte 0 = thread number, byte 2 = sequence);
//                       returns once each has posted its first
//   "Hostile,Odd,"      posts message numbers and codes outside the tables
//   "Hostile,Wait,"     waits until every storm thread has finished
//   "Hostile,Calm,"     stops the storm threads and waits for them; replies
//                       "stopped" when one had not finished, else "over"
#include "component/DulmoComand.h"
#include "tests/fakes/FakeReply.h"
#include "tests/fakes/HostCalls.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex Lock;
void* Window = nullptr;
unsigned int Message = 0;
std::vector<std::thread> Posters;
std::atomic<bool> Calm{false};     // the storm threads stop
std::atomic<bool> CutShort{false}; // one stopped before its count

TFakePostMessage Post() {
  static const TFakePostMessage post = FakeHostPostMessage();
  return post;
}

void JoinPosters() {
  std::vector<std::thread> posters;
  {
    std::lock_guard<std::mutex> lock(Lock);
    posters.swap(Posters);
  }
  for (std::thread& t : posters)
    t.join();
}

void PostTo(void* window, unsigned int msg, uintptr_t wParam, intptr_t lParam) {
  if (Post() != nullptr)
    Post()(window, msg, wParam, lParam);
}

int32_t Field(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find(',', start);
    if (start != std::string::npos)
      ++start;
  }
  return start == std::string::npos ? 0 : std::atoi(text.c_str() + start);
}

// Writes what of bytes the capacity holds, and reports reported as the
// length, whatever was written.
void Fill(void* reply, int32_t* replyLength, const std::string& bytes, int32_t reported) {
  FakeCopyReply(reply, replyLength != nullptr ? *replyLength : 0, bytes.data(), bytes.size());
  if (replyLength != nullptr)
    *replyLength = reported;
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* /*request*/,
                                               int32_t* /*requestLength*/, void* reply,
                                               int32_t* replyLength) {
  if (serverHandle == nullptr)
    return 1;
  if (*serverHandle == -1) {
    *serverHandle = 99;
    return 0;
  }
  const std::string text = FakeCommandText(command, commandLength);
  const auto starts = [&text](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  const int32_t capacity = replyLength != nullptr ? *replyLength : 0;

  if (starts("System,AddHWndMsg,")) {
    std::lock_guard<std::mutex> lock(Lock);
    Window = reinterpret_cast<void*>(static_cast<intptr_t>(Field(text, 2)));
    Message = static_cast<unsigned int>(Field(text, 3));
    return 0;
  }
  if (starts("System,DelHWnd,")) {
    // Forgets nothing: the window gets a card event all the same.
    std::lock_guard<std::mutex> lock(Lock);
    PostTo(Window, Message, dnCardDetect, DulmoPackLParam(5));
    return 0;
  }
  if (starts("System,Destroy,")) {
    JoinPosters();
    std::lock_guard<std::mutex> lock(Lock);
    PostTo(Window, Message, dnCardWait, DulmoPackLParam(5));
    return 0;
  }
  if (starts("System,Info,ErrText,")) {
    // 300 bytes, whatever the capacity, and a length that claims 1000.
    const std::string error(300, 'E');
    std::memcpy(reply, error.data(), reply != nullptr ? error.size() : 0);
    if (replyLength != nullptr)
      *replyLength = 1000;
    return 0;
  }
  if (starts("Device,List,")) {
    Fill(reply, replyLength, "Hostile reader\r\n", 16);
    return 0;
  }
  if (starts("Hostile,Long,")) {
    Fill(reply, replyLength, std::string(static_cast<std::size_t>(std::max(capacity, 0)), 'L'),
         capacity + 1000);
    return 0;
  }
  if (starts("Hostile,Negative,")) {
    Fill(reply, replyLength, "NNNN", -5);
    return 0;
  }
  if (starts("Hostile,Fail,"))
    return 7;
  if (starts("Hostile,Silent,"))
    return 0;
  if (starts("Hostile,Slow,")) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Fill(reply, replyLength, "slow", 4);
    return 0;
  }
  if (starts("Hostile,Storm,")) {
    const int32_t count = Field(text, 2);
    const int32_t threads = std::clamp(Field(text, 3), 1, 16);
    auto started = std::make_shared<std::atomic<int32_t>>(0);
    {
      std::lock_guard<std::mutex> lock(Lock);
      for (int32_t t = 0; t < threads; ++t)
        Posters.emplace_back([window = Window, msg = Message, t, count, started] {
          for (int32_t i = 0; i < count; ++i) {
            if (Calm) {
              CutShort = true;
              return;
            }
            PostTo(window, msg, dnCardLock, DulmoPackLParam(t, i & 0xFF));
            if (i == 0)
              ++*started;
          }
        });
    }
    while (count > 0 && *started < threads)
      std::this_thread::yield();
    if (replyLength != nullptr)
      *replyLength = 0;
    return 0;
  }
  if (starts("Hostile,Calm,")) {
    Calm = true;
    JoinPosters();
    Calm = false;
    const std::string stopped = CutShort.exchange(false) ? "stopped" : "over";
    Fill(reply, replyLength, stopped, static_cast<int32_t>(stopped.size()));
    return 0;
  }
  if (starts("Hostile,Wait,")) {
    JoinPosters();
    if (replyLength != nullptr)
      *replyLength = 0;
    return 0;
  }
  if (starts("Hostile,Odd,")) {
    std::lock_guard<std::mutex> lock(Lock);
    for (unsigned int msg : {0u, 1u, Message + 1, 0xFFFFFFFFu})
      PostTo(Window, msg, dnCardDetect, DulmoPackLParam(1));
    // Where wParam is 64 bits wide, also a known code (120) with bit 32 set.
    const uintptr_t wide = static_cast<uintptr_t>(sizeof(uintptr_t) > 4 ? 0x100000078ull : 0ull);
    for (uintptr_t code : {uintptr_t{0}, uintptr_t{99}, uintptr_t{121}, uintptr_t{999},
                           static_cast<uintptr_t>(-1), wide})
      PostTo(Window, Message, code, static_cast<intptr_t>(-1));
    if (replyLength != nullptr)
      *replyLength = 0;
    return 0;
  }
  return 3;
}
