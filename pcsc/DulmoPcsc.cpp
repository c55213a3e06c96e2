// DULMO32.DLL over PC/SC: the entry point and the table of open sessions.
#include "component/DulmoComand.h"
#include "pcsc/PcscSession.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

using pcsc::Bytes;
using pcsc::CommandError;
using pcsc::Session;

constexpr std::size_t ErrTextMax = 254;
constexpr int32_t MinResponseApdu = 2; // SW1 SW2

struct Sessions {
  std::mutex lock;
  std::map<int32_t, std::shared_ptr<Session>> open;
  int32_t next = 1;
  std::string lastError; // for failures that have no session
};

Sessions& Table() {
  static Sessions sessions;
  return sessions;
}

std::shared_ptr<Session> Find(int32_t handle) {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.lock);
  const auto it = table.open.find(handle);
  return it == table.open.end() ? nullptr : it->second;
}

void SetLastError(const std::string& text) {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.lock);
  table.lastError = text;
}

std::string LastError() {
  auto& table = Table();
  std::lock_guard<std::mutex> lock(table.lock);
  return table.lastError;
}

int32_t Open(int32_t* serverHandle) {
  try {
    auto session = std::make_shared<Session>();
    auto& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    const int32_t handle = table.next++;
    table.open.emplace(handle, std::move(session));
    *serverHandle = handle;
    return 0;
  } catch (const CommandError& e) {
    SetLastError(e.what());
    return e.Code();
  } catch (const std::exception& e) {
    SetLastError(std::string("Opening the PC/SC session: ") + e.what());
    return pcsc::ErrService;
  }
}

void Close(int32_t handle) {
  std::shared_ptr<Session> session;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    const auto it = table.open.find(handle);
    if (it == table.open.end())
      return;
    session = std::move(it->second);
    table.open.erase(it);
  }
  // The session ends here, outside the table's lock: its monitor stops.
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  const int32_t capacity =
      (reply != nullptr && replyLength != nullptr && *replyLength > 0) ? *replyLength : 0;
  if (replyLength != nullptr)
    *replyLength = 0;
  if (serverHandle == nullptr)
    return pcsc::ErrUsage;
  const int32_t cmdLength = commandLength != nullptr ? *commandLength : 0;
  if (*serverHandle == -1 && (command == nullptr || cmdLength <= 0))
    return Open(serverHandle);

  const std::string text = command != nullptr && cmdLength > 0
                               ? std::string(command, static_cast<std::size_t>(cmdLength))
                               : std::string();
  // Read the request before anything is written: it may share the reply's buffer.
  const int32_t reqLength = requestLength != nullptr ? *requestLength : 0;
  Bytes requestBytes;
  if (request != nullptr && reqLength > 0) {
    const auto* first = static_cast<const uint8_t*>(request);
    requestBytes.assign(first, first + reqLength);
  }

  const std::shared_ptr<Session> session = Find(*serverHandle);
  const auto fail = [&session](const CommandError& e) {
    if (session)
      session->SetErrText(e.what());
    else
      SetLastError(e.what());
    return e.Code();
  };
  try {
    const pcsc::ParsedCommand parsed = pcsc::ParseCommand(text);
    pcsc::Reply answer;
    if (parsed.entry->id == pcsc::Cmd::SystemInfoErrText) {
      const std::string err = session ? session->ErrText() : LastError();
      answer = {Bytes(err.begin(),
                      err.begin() + static_cast<std::ptrdiff_t>(std::min(err.size(), ErrTextMax))),
                true};
    } else if (!session) {
      throw CommandError(pcsc::ErrUsage,
                         "No open PC/SC session with handle " + std::to_string(*serverHandle));
    } else if (parsed.entry->id == pcsc::Cmd::SystemDestroy) {
      Close(*serverHandle);
    } else if ((parsed.entry->id == pcsc::Cmd::CardApdu ||
                parsed.entry->id == pcsc::Cmd::CardApduAuto) &&
               capacity < MinResponseApdu) {
      // Refused before the card runs the command: its answer could not be given back.
      throw CommandError(pcsc::ErrNoReply,
                         "The reply buffer of " + std::to_string(capacity) +
                             " bytes cannot hold a response APDU (at least SW1 SW2); the APDU "
                             "was not sent");
    } else {
      answer = session->Execute(parsed, requestBytes);
    }
    std::size_t size = answer.bytes.size();
    if (size > static_cast<std::size_t>(capacity)) {
      if (!answer.text)
        throw CommandError(pcsc::ErrNoReply, "The reply of " + std::to_string(size) +
                                                 " bytes does not fit into the reply buffer of " +
                                                 std::to_string(capacity) + " bytes");
      size = static_cast<std::size_t>(capacity);
    }
    if (size > 0)
      std::memcpy(reply, answer.bytes.data(), size);
    if (replyLength != nullptr)
      *replyLength = static_cast<int32_t>(size);
    return 0;
  } catch (const CommandError& e) {
    return fail(e);
  } catch (const std::exception& e) {
    return fail(CommandError(pcsc::ErrUsage, e.what()));
  }
}
