// The entry point of the simulated card server's client library: the
// opening call, the handle table and the copying of command, request and
// reply across the library boundary.
#include "component/DulmoComand.h"

#include "simserver/Connection.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

using simserver::Connection;

class Registry {
public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Connections still open when the library is unloaded are closed, so that
  // no notification thread outlives the library's code.
  ~Registry() {
    std::unordered_map<int32_t, std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      open.swap(FConnections);
    }
    for (auto& entry : open)
      entry.second->Close();
  }

  // A new connection's handle, or 0 when the handles have run out.
  int32_t Open() {
    // The host's PostMessageA, when the program exports one.
    const auto post =
        reinterpret_cast<simserver::Notifier::PostFn>(dlsym(RTLD_DEFAULT, "PostMessageA"));
    const char* file = std::getenv(simserver::ScenarioVariable);
    int32_t handle = 0;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FNext == INT32_MAX)
        return 0;
      handle = FNext++;
    }
    // Reading the scenario file takes no lock.
    auto connection = std::make_shared<Connection>(handle, post, file ? file : "");
    std::lock_guard<std::mutex> lock(FMutex);
    FConnections.emplace(handle, std::move(connection));
    return handle;
  }

  std::shared_ptr<Connection> Find(int32_t handle) {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FConnections.find(handle);
    return it == FConnections.end() ? nullptr : it->second;
  }

  void Forget(int32_t handle) {
    std::lock_guard<std::mutex> lock(FMutex);
    FConnections.erase(handle);
  }

private:
  std::mutex FMutex;
  std::unordered_map<int32_t, std::shared_ptr<Connection>> FConnections;
  int32_t FNext = 1;
};

Registry& Connections() {
  static Registry registry;
  return registry;
}

int32_t Length(const int32_t* length) {
  return length != nullptr && *length > 0 ? *length : 0;
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  const int32_t capacity = reply != nullptr ? Length(replyLength) : 0;
  int32_t written = 0;
  int32_t result = 0;
  try {
    // Command and request are copied before anything is written: the
    // request and the reply may share one buffer.
    const std::string text =
        command != nullptr ? std::string(command, Length(commandLength)) : std::string();
    const std::string data =
        request != nullptr ? std::string(static_cast<const char*>(request), Length(requestLength))
                           : std::string();
    std::string answer;
    if (serverHandle == nullptr) {
      result = simserver::ErrInvalidHandle;
    } else if (*serverHandle == -1 && text.empty()) {
      const int32_t handle = Connections().Open();
      if (handle > 0)
        *serverHandle = handle;
      else
        result = simserver::ErrInternal;
    } else if (const auto connection = Connections().Find(*serverHandle)) {
      bool destroy = false;
      result = connection->Execute(text, data, answer, destroy);
      if (destroy) {
        Connections().Forget(*serverHandle);
        connection->Close();
      }
    } else {
      result = simserver::ErrInvalidHandle;
      // Without a connection there is no error text to fetch afterwards, so
      // the text request itself answers what went wrong.
      if (text == "System,Info,ErrText," || text == "System,Info,ErrText")
        answer = "Invalid server handle " + std::to_string(*serverHandle);
    }
    written = static_cast<int32_t>(std::min<std::size_t>(answer.size(), capacity));
    if (written > 0)
      std::memcpy(reply, answer.data(), static_cast<std::size_t>(written));
  } catch (...) { // out of memory, or no thread to be had
    result = simserver::ErrInternal;
    written = 0;
  }
  if (replyLength != nullptr)
    *replyLength = written;
  return result;
}
