#include "cli/Host.h"

#include "cli/CallLimit.h"
#include "cli/Files.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "platform/Forms.h"
#include "platform/WinApi.h"
#include "script/Escape.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Makes the library of dir the one the component loads. The component
// checks that the file exists (the current directory first) and then loads
// it by its bare name, which the platform looks for in the program's
// directory, the system directory, the Windows directory and last the
// current directory: a library installed in one of the fixed directories
// would win over the current one. Named with SetDllDirectoryA, dir comes
// right after the program's directory. Absolute and resolved as the file
// system resolves it (symbolic links, then ".."), since both outlive the
// change of directory; a dir without the library is refused here, as the
// load would go on to the fixed directories. A relative scenario file of
// the simulated server is made absolute before the change of directory, so
// that it still names what it named where dulmo started.
bool UseLibraryDirectory(const std::string& dir, std::string& message) {
  std::string absolute;
  std::string why;
  if (!ResolveDirectory(dir, absolute, why)) {
    message = "cannot use the library directory " + EscapeUserText(dir) + ": " + why;
    return false;
  }
  if (!FileInDirectory(absolute, DULMO_LIBRARY_NAME)) {
    message = "no " + std::string(DULMO_LIBRARY_NAME) + " in the library directory " +
              EscapeUserText(absolute);
    return false;
  }
  MakeEnvironmentPathAbsolute("DULMO_SIM_SCENARIO");
  if (!ChangeDirectory(absolute, why)) {
    message = "cannot change to the library directory " + EscapeUserText(absolute) + ": " + why;
    return false;
  }
  SearchLibrariesIn(absolute);
  return true;
}

} // namespace

THost::THost(TSignalWatch& signals) : FSignals(signals), FWait(signals) {
  signals.CallsUnderWay();
  Application->Title = "dulmo";
  // An error while a notification is handled (an unlock that fails, say)
  // would go to the window's error box; here it goes to standard error.
  Application->SetErrorBoxHook([](const std::string& message) {
    std::fprintf(stderr, "dulmo: %s\n", EscapeServerText(message).c_str());
  });
  FRoot = std::make_unique<TComponent>(nullptr);
  FCard = new TSmartCard(FRoot.get()); // owned by the root
  FCard->SetAutoUnlock(true);
  BindEvents(*FCard, [this](const TCardEventInfo& event) {
    if (FSink)
      FSink(event);
  });
  FCalls = std::make_unique<TCallLimit>(*FCard, signals);
}

THost::~THost() {
  FCalls.reset(); // the component closes without a limit
  try {
    FCard->SetActive(false);
  } catch (...) {
  }
  FRoot.reset();
  Application->SetErrorBoxHook(nullptr);
}

bool THost::Activate(const std::string& libraryDir, std::string& error) {
  std::string printed; // as it goes to standard error
  if (!libraryDir.empty() && !UseLibraryDirectory(libraryDir, error)) {
    printed = "dulmo: " + error;
  } else {
    try {
      FCard->SetActive(true);
      return true;
    } catch (const Exception& e) {
      printed = e.Message(); // the component's text as it gave it
      error = EscapeServerText(printed);
    } catch (...) {
      error = EscapeServerText(LibraryExceptionText());
      printed = "dulmo: " + error;
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", printed.c_str());
  return false;
}

bool THost::Pump() {
  // What waits now and no more, so that a storm that posts faster than
  // this thread delivers still lets the next step come: at most about as
  // many as a queue of Windows holds (a queue without that limit, as
  // Wine's, may hold far more); in batches, so that Ctrl-C ends even a long
  // backlog.
  constexpr std::size_t Batch = 1024;
  constexpr int MaxBatches = 10;
  int batches = 0;
  return DeliverWaitingMessages([&] { return Interrupted() || batches++ == MaxBatches; }, Batch);
}

THost::TWaitEnd THost::WaitUntil(std::optional<Clock::time_point> deadline,
                                 const std::function<bool()>& done) {
  // The server's thread wakes us only while we wait: between waits the
  // notifications are pumped at each step, and a wakeup per post would cost
  // its thread a system call each time.
  const TMessageWait::TWaiting waiting(FWait);
  for (;;) {
    // Rearmed before pumping: a post that comes after the pump wakes us.
    FWait.Rearm();
    const bool more = Pump();
    if (done())
      return TWaitEnd::Done;
    if (Interrupted())
      return TWaitEnd::Interrupted;
    std::optional<std::chrono::milliseconds> timeout;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero())
        return TWaitEnd::Timeout;
      // Rounded up, so that the deadline has passed when the wait ends.
      timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    if (!more) // else they are delivered at once, after a look at the end
      FWait.Wait(timeout);
  }
}

THost::TWaitEnd THost::Sleep(std::chrono::milliseconds time) {
  return WaitUntil(Clock::now() + time, [] { return false; });
}
