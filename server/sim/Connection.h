// One connection to the simulated card server: its scenario, its command
// tree, the command handlers and the timed events; the devices and cards
// are in its Model, the windows and the notifications in the kit's
// Notifier.
#pragma once

#include "server/sim/Commands.h"
#include "server/sim/Model.h"
#include "server/sim/Scenario.h"
#include "server/sim/ServerFile.h"

#include "server/kit/ServerKit.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace simserver {

constexpr const char* ServerVersion = "DULMO simulated card server 2.04";
constexpr uint32_t MaxSleepMs = 10000;
constexpr uint32_t MaxNotifyCount = 1000000;

// The scenario a connection runs, and where it comes from.
struct ScenarioSource {
  std::string name = "built-in"; // or the file's name
  Scenario scenario;
  std::string error; // not empty: the file cannot be used, and why
};

// The scenario of the file read (file empty: the built-in scenario).
ScenarioSource ScenarioFromFile(const std::string& file, const ServerFile& read);
// The same, read from the file (at most MaxScenarioBytes are used).
ScenarioSource ReadScenarioFile(const std::string& file);

class Connection : public serverkit::Connection {
public:
  // Sets up the connection from the scenario. One with an error leaves the
  // connection broken: every command but System,Info,ErrText,
  // System,DelHWnd and System,Destroy fails with ErrScenario.
  Connection(int32_t handle, serverkit::PostFn post, ScenarioSource source);
  ~Connection() override;

  // A command waiting in the connection returns, the notifier's thread
  // is joined, nothing more is posted.
  void Close() override;

protected:
  const serverkit::CommandTree& Tree() const override { return FTree; }
  void Admit(const serverkit::Route& route) override;
  serverkit::Reply Execute(const serverkit::Call& call) override;
  // The first window registered starts the scenario's timed events.
  void WindowAdded(bool first) override;

private:
  using Lock = std::unique_lock<std::mutex>;
  using Reply = serverkit::Reply;
  using Args = std::vector<std::string_view>;

  // Runs a command with lock (on FMutex) held; a command that waits
  // releases it meanwhile.
  Reply RunLocked(const serverkit::Call& call, Lock& lock);
  Reply Canned(const serverkit::Route& route) const;

  // What the model, the commands and the timed events announce.
  void Notify(int32_t code, int byte0, int byte2 = 0, int byte3 = 0);
  void StartEvents();
  void RunEvent(std::size_t index);
  // Posts progress 0, 25, 50, 75 and 100 through post, each at once,
  // spread over ms milliseconds during which the lock is released; throws
  // ErrClosed when the connection was closed meanwhile.
  void Progress(Lock& lock, std::string_view path, uint32_t ms,
                const std::function<void(int percent)>& post);

  Reply SystemInfo() const;
  void Sleep(Lock& lock, const serverkit::Route& route);
  void NotifyCommand(const serverkit::Route& route);
  void Select(const serverkit::Route& route);
  Reply SearchComPort(Lock& lock, const serverkit::Route& route);
  void Insert(const serverkit::Route& route);
  // What the current device declares; null where it declares nothing.
  const ScenarioFacts* Facts(const serverkit::Route& route) const;
  // The time the current device's card takes for an APDU, with the lock
  // released; throws ErrClosed when the connection was closed meanwhile.
  void CardTime(Lock& lock, const serverkit::Route& route);

  const int32_t FHandle;
  std::mutex FMutex;
  std::condition_variable FClosedSignal;
  bool FClosed = false;
  std::string FScenarioName; // "built-in" or the file name
  std::string FScenarioError;
  Scenario FScenario;
  std::vector<serverkit::CommandEntry> FCannedEntries; // one per command of the scenario
  serverkit::CommandTree FTree;
  Model FModel;
  bool FEventsStarted = false;
};

} // namespace simserver
