// One connection to the simulated card server: its devices and cards, its
// command tree, its registered windows and its notification thread.
#pragma once

#include "simserver/Commands.h"
#include "simserver/Notifier.h"
#include "simserver/Scenario.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace simserver {

// Error codes of the library (a result above 0). A scenario's canned errors
// bring codes of their own.
enum ErrorCode : int32_t {
  ErrUnknownCommand = 1,
  ErrBadArgument = 2,
  ErrInvalidHandle = 3,
  ErrDevice = 4,
  ErrCard = 5,
  ErrScenario = 6,
  ErrClosed = 7,
  ErrInternal = 8,
};

constexpr const char* ServerVersion = "DULMO simulated card server 2.04";
constexpr const char* ScenarioVariable = "DULMO_SIM_SCENARIO";
constexpr uint32_t MaxSleepMs = 10000;
constexpr uint32_t MaxNotifyCount = 1000000;

class Connection {
public:
  // Sets up the connection from the scenario file named by scenarioFile
  // (empty: the built-in scenario). A file that cannot be read or parsed
  // leaves the connection broken: every command but System,Info,ErrText,
  // System,DelHWnd and System,Destroy fails with ErrScenario.
  Connection(int32_t handle, Notifier::PostFn post, const std::string& scenarioFile);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one command. reply receives the whole reply (the caller cuts it to
  // its capacity); it is empty after an error. Returns 0 or an error code.
  // For System,Destroy destroy becomes true: the caller forgets the handle
  // and calls Close.
  int32_t Execute(std::string_view command, std::string_view request, std::string& reply,
                  bool& destroy);
  // Stops the connection: a command waiting in it returns, the notification
  // thread is joined, nothing more is posted. Call without holding a lock
  // of this connection (not from an action of its notifier).
  void Close();

private:
  enum class CardState { None, Invalid, Active };
  struct Device {
    int port = 0;
    std::string name;
    CardState card = CardState::None;
    bool locked = false;
    std::vector<uint8_t> atr;
  };
  struct Node {
    std::vector<std::string> children; // names one level below, in order
    const BuiltinCommand* builtin = nullptr;
    const ScenarioCommand* canned = nullptr;
  };
  struct Window {
    void* wnd;
    unsigned int msg;
  };
  using Lock = std::unique_lock<std::mutex>;
  using Args = std::vector<std::string_view>;

  void LoadScenario(const std::string& file);
  void AddPath(const std::string& path, const BuiltinCommand* builtin,
               const ScenarioCommand* canned);
  int32_t Fail(int32_t code, std::string text);
  int32_t RunBuiltin(Lock& lock, const BuiltinCommand& command, const Args& args,
                     std::string_view rawArgs, std::string_view request, std::string& reply,
                     bool& destroy);

  int Current() const;
  std::string DeviceLine(int index) const;
  std::string CardStateText(const Device& device) const;
  void Notify(int32_t code, int byte0, int byte2 = 0, int byte3 = 0, uint32_t count = 1);
  void NotifyRaw(int32_t code, intptr_t lParam, uint32_t count);
  void InsertCard(int device, const std::vector<uint8_t>& atr);
  void RemoveCard(int device);
  void StartEvents();
  void RunEvent(std::size_t index);
  // Posts progress 0, 25, 50, 75 and 100 through post, spread over ms
  // milliseconds during which the lock is released; false when the
  // connection was closed meanwhile.
  bool Progress(Lock& lock, uint32_t ms, const std::function<void(int percent)>& post);
  // The device named by an optional argument (default: the current one).
  int32_t DeviceArgument(const std::string& where, const Args& args, int& device);
  std::vector<Window>::iterator FindWindow(void* wnd);
  // The selected device's card when it can take commands, or an error.
  int32_t UsableCard(std::string_view path, int& device);

  int32_t Comands(std::string_view path, std::string& reply);
  int32_t AddHWndMsg(const Args& args);
  int32_t DelHWnd(const Args& args);
  int32_t Sleep(Lock& lock, const Args& args);
  int32_t NotifyCommand(const Args& args);
  int32_t Select(const Args& args);
  int32_t SearchComPort(Lock& lock, const Args& args, std::string& reply);
  int32_t Unlock();
  int32_t Apdu(std::string_view request, std::string& reply);
  int32_t Insert(const Args& args);
  int32_t Remove(const Args& args);
  void SystemInfo(std::string& reply) const;
  void TaskList(std::string& reply) const;
  void DeviceInfo(std::string& reply) const;
  void CardInfo(std::string& reply) const;

  const int32_t FHandle;
  std::mutex FMutex;
  std::condition_variable FClosedSignal;
  bool FClosed = false;
  std::string FScenarioName; // "built-in" or the file name
  std::string FScenarioError;
  Scenario FScenario;
  std::unordered_map<std::string, Node> FTree; // "" is the root
  std::vector<Device> FDevices;
  int FSelected = -1; // -1: automatic selection
  int FAutoDevice = -1;
  std::vector<Window> FWindows;
  bool FEventsStarted = false;
  std::string FLastError;
  uint32_t FChallenge = 0x2F6B1D37;
  Notifier FNotifier; // last: its thread runs actions on the members above
};

} // namespace simserver
