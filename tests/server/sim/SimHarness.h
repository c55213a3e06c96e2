// Helpers for the tests of the simulated card server: the library loaded
// once per test program, a connection that closes itself, and scenario files.
#pragma once

#include "component/DulmoComand.h"
#include "platform/WinApi.h"
#include "tests/support/TestSystem.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace simtest {

inline std::string LibraryFile() {
  return std::string(DULMO_SIMSERVER_DIR) + "/DULMO32.DLL";
}

// The entry point of the simulated server, loaded on first use and kept for
// the life of the test program.
inline TDulmoComand Entry() {
  static const TDulmoComand entry = [] {
    const HMODULE module = LoadLibraryA(LibraryFile().c_str());
    if (module < 32)
      throw std::runtime_error("cannot load " + LibraryFile() + ": " + LastLoadError());
    auto* symbol = reinterpret_cast<TDulmoComand>(GetProcAddress(module, DULMO_ENTRY_NAME));
    if (symbol == nullptr)
      throw std::runtime_error("no entry point " DULMO_ENTRY_NAME);
    return symbol;
  }();
  return entry;
}

struct Answer {
  int32_t result = 0;
  std::string reply;
};

// Calls the entry point with a command, request bytes and a separate reply
// buffer of the given capacity.
inline Answer Call(int32_t& handle, std::string_view command, std::string_view request = {},
                   int32_t capacity = 32768) {
  std::string commandCopy(command);
  std::string requestCopy(request);
  std::string buffer(static_cast<std::size_t>(capacity > 0 ? capacity : 0), '\0');
  int32_t commandLength = static_cast<int32_t>(commandCopy.size());
  int32_t requestLength = static_cast<int32_t>(requestCopy.size());
  int32_t replyLength = capacity;
  Answer answer;
  answer.result = Entry()(&handle, commandCopy.empty() ? nullptr : commandCopy.data(),
                          &commandLength, requestCopy.empty() ? nullptr : requestCopy.data(),
                          &requestLength, buffer.empty() ? nullptr : buffer.data(), &replyLength);
  if (replyLength < 0 || replyLength > capacity)
    throw std::runtime_error("reply length out of range: " + std::to_string(replyLength));
  answer.reply = buffer.substr(0, static_cast<std::size_t>(replyLength));
  return answer;
}

// One connection, opened by the constructor and closed by the destructor.
class Server {
public:
  Server() {
    int32_t nothing = 0;
    const int32_t result =
        Entry()(&FHandle, nullptr, &nothing, nullptr, &nothing, nullptr, &nothing);
    if (result > 0 || FHandle <= 0)
      throw std::runtime_error("opening call failed: " + std::to_string(result));
  }
  ~Server() {
    if (FOpen)
      Call(FHandle, "System,Destroy,");
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int32_t Handle() const { return FHandle; }
  Answer Exec(std::string_view command, std::string_view request = {}, int32_t capacity = 32768) {
    return Call(FHandle, command, request, capacity);
  }
  std::string ErrText() { return Exec("System,Info,ErrText,", {}, 254).reply; }
  int32_t Destroy() {
    FOpen = false;
    return Exec("System,Destroy,").result;
  }

private:
  int32_t FHandle = -1;
  bool FOpen = true;
};

// A scenario file that the next opening calls read (DULMO_SIM_SCENARIO),
// for the life of the object.
class ScenarioFile {
public:
  explicit ScenarioFile(const std::string& text) {
    static int counter = 0;
    FPath = std::filesystem::temp_directory_path() /
            ("dulmo-sim-" + std::to_string(testsys::ProcessId()) + "-" + std::to_string(++counter) +
             ".txt");
    std::ofstream(FPath, std::ios::binary) << text;
    testsys::SetEnv("DULMO_SIM_SCENARIO", FPath.string());
  }
  ~ScenarioFile() {
    testsys::UnsetEnv("DULMO_SIM_SCENARIO");
    std::error_code ignored;
    std::filesystem::remove(FPath, ignored);
  }
  ScenarioFile(const ScenarioFile&) = delete;
  ScenarioFile& operator=(const ScenarioFile&) = delete;
  std::string Path() const { return FPath.string(); }

private:
  std::filesystem::path FPath;
};

// Polls until the condition holds or the time is up; true when it held.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace simtest
