/*
 * Takes one command from the entry point to its reply. Enter copies the arguments, finds the
 * connection in the Registry by handle and lets Connection::Run match the command, answer it from
 * the kit or pass it to the library's Execute. Failures travel as CommandError: Run keeps the text
 * for a later error text command, and Enter turns the exception into a result code. FLock guards
 * the handle table and is not held while a connection is made, run or closed.
 */
#include "server/kit/ServerKit.h"

#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>
#include <cstring>

namespace serverkit {

namespace {

// Null, zero and negative lengths all become 0, so the copies in Enter can't be given a negative
// count.
int32_t Length(const int32_t* length) {
  return length != nullptr && *length > 0 ? *length : 0;
}

// A data reply must fit whole; a text reply is cut to the capacity later.
Reply Fitted(Reply reply, int32_t capacity) {
  // The capacity is raised to 0 before the cast, since a negative one would turn into a huge
  // unsigned size and let every reply pass.
  if (!reply.text && reply.bytes.size() > static_cast<std::size_t>(std::max(capacity, 0)))
    throw CommandError(ErrReplyTooLong, "The reply of " + std::to_string(reply.bytes.size()) +
                                            " bytes does not fit into the reply buffer of " +
                                            std::to_string(capacity) + " bytes");
  return reply;
}

// Compares the text directly, because an unknown handle has no connection whose command tree could
// match it.
bool IsErrTextCommand(std::string_view command) {
  if (!command.empty() && command.back() == ',')
    command.remove_suffix(1);
  return SameName(command, ErrTextEntry.path);
}

} // namespace

// Connection ----------------------------------------------------------------

Reply Connection::Run(std::string_view command, std::string_view request, int32_t capacity,
                      bool& destroy) {
  // What the command notifies is posted as it returns.
  const Notifier::CommandScope notifications(FNotifier);
  try {
    const Route route = Tree().Match(command);
    const int id = route.Id();
    // A connection that refuses everything in Admit can still be asked for its error text and be
    // destroyed.
    if (id != CmdErrText && id != CmdDestroy)
      Admit(route);
    if (id != CmdErrText && id != CmdDestroy && id != CmdAddHWndMsg && id != CmdDelHWnd)
      if (std::optional<Reply> early = Preempt({route, request, capacity}))
        return Fitted(std::move(*early), capacity);
    // Comes after Preempt, so that an early reply can be given even for a command that the tree
    // would reject here.
    RequireCommand(route);
    switch (id) {
    case CmdErrText:
      return Reply::Text(ErrText());
    // Only sets the flag: closing from in here would stop the notifier while this command's scope
    // still uses it.
    case CmdDestroy:
      destroy = true;
      return {};
    case CmdComands:
      return Reply::Text(Tree().ComandsReply(route));
    case CmdAddHWndMsg:
      WindowAdded(FNotifier.Add(WindowArgument(route)));
      return {};
    case CmdDelHWnd:
      FNotifier.Remove(WindowArgument(route).wnd);
      return {};
    default:
      break;
    }
    // The size is checked after Execute, so a command refused with ErrReplyTooLong has already had
    // its effect.
    return Fitted(Execute({route, request, capacity}), capacity);
  } catch (const CommandError& e) {
    SetErrText(e.what());
    throw;
  } catch (const std::exception& e) {
    // Wrapped so that callers see CommandError only, and the same text is kept for the next error
    // text command.
    CommandError error(ErrInternal, std::string("Internal failure: ") + e.what());
    SetErrText(error.what());
    throw error;
  }
}

void Connection::Close() {
  FNotifier.Stop();
}

std::string Connection::ErrText() const {
  std::lock_guard<std::mutex> lock(FErrLock);
  return FErrText;
}

void Connection::SetErrText(const std::string& text) {
  std::lock_guard<std::mutex> lock(FErrLock);
  FErrText = text;
}

// Registry ------------------------------------------------------------------

Registry::Registry(Factory factory, int32_t firstHandle)
    : FFactory(std::move(factory)), FNext(std::max<int32_t>(firstHandle, 1)) {}

Registry::~Registry() {
  std::map<int32_t, std::shared_ptr<Connection>> open;
  {
    // The table is emptied under the lock but closed outside it, since Close joins threads and may
    // take long.
    std::lock_guard<std::mutex> lock(FLock);
    open.swap(FOpen);
  }
  // No thread of a connection may outlive the library's code.
  for (auto& entry : open) {
    // An exception leaving a destructor would end the process; caught here, it doesn't keep the
    // remaining connections from being closed either.
    try {
      entry.second->Close();
    } catch (...) {
    }
  }
}

int32_t Registry::Open() {
  int32_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // FNext is 64 bits wide, so it can step past INT32_MAX without overflow: that last handle is
    // still given out, and the next call fails here.
    if (FNext > INT32_MAX) {
      FOpenError = "No server handle left: every one has been handed out";
      throw CommandError(ErrInternal, FOpenError);
    }
    // The number is used up even if the factory then fails: after a failed opening with handle 5
    // the next attempt gets 6.
    handle = static_cast<int32_t>(FNext++);
  }
  // Making the connection (reading a file, reaching a service) takes no lock.
  try {
    auto connection = FFactory(handle);
    std::lock_guard<std::mutex> lock(FLock);
    FOpen.emplace(handle, std::move(connection));
    FOpenError.clear();
    return handle;
  } catch (const CommandError& e) {
    std::lock_guard<std::mutex> lock(FLock);
    FOpenError = e.what();
    throw;
  } catch (const std::exception& e) {
    CommandError failure(ErrInternal, std::string("Opening a connection: ") + e.what());
    std::lock_guard<std::mutex> lock(FLock);
    FOpenError = failure.what();
    throw failure;
  }
}

// The shared pointer keeps the connection alive for a running command even if another thread
// forgets the handle meanwhile.
std::shared_ptr<Connection> Registry::Find(int32_t handle) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FOpen.find(handle);
  return it == FOpen.end() ? nullptr : it->second;
}

// Of two threads destroying the same handle only one gets the connection, the other gets null, so
// Enter closes it once.
std::shared_ptr<Connection> Registry::Forget(int32_t handle) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FOpen.find(handle);
  if (it == FOpen.end())
    return nullptr;
  auto connection = std::move(it->second);
  FOpen.erase(it);
  return connection;
}

std::string Registry::ErrTextWithout(int32_t handle) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (handle == -1 && !FOpenError.empty())
    return FOpenError;
  return "Invalid server handle " + std::to_string(handle);
}

std::size_t Registry::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOpen.size();
}

// Entry point ---------------------------------------------------------------

int32_t Enter(Registry& registry, int32_t* serverHandle, const char* command,
              const int32_t* commandLength, const void* request, const int32_t* requestLength,
              void* reply, int32_t* replyLength) noexcept {
  int32_t result = 0;
  std::size_t written = 0;
  try {
    const int32_t capacity = reply != nullptr ? Length(replyLength) : 0;
    // Read before anything is written: the request may lie in the reply buffer.
    const std::string text =
        command != nullptr ? std::string(command, Length(commandLength)) : std::string();
    const std::string data =
        request != nullptr ? std::string(static_cast<const char*>(request), Length(requestLength))
                           : std::string();
    Reply answer;
    if (serverHandle == nullptr) {
      result = ErrInvalidHandle;
    } else if (*serverHandle == -1 && text.empty()) {
      *serverHandle = registry.Open();
    } else if (const auto connection = registry.Find(*serverHandle)) {
      bool destroy = false;
      answer = connection->Run(text, data, capacity, destroy);
      if (destroy) {
        if (const auto closing = registry.Forget(*serverHandle))
          closing->Close();
      }
    } else {
      result = ErrInvalidHandle;
      if (IsErrTextCommand(text))
        answer = Reply::Text(registry.ErrTextWithout(*serverHandle));
    }
    // Data replies were checked in Run, so only text is cut here: 300 bytes for a capacity of 255
    // give 255, with no terminating zero added.
    written = std::min<std::size_t>(answer.bytes.size(), static_cast<std::size_t>(capacity));
    if (written > 0)
      std::memcpy(reply, answer.bytes.data(), written);
  } catch (const CommandError& e) {
    result = e.Code();
    written = 0;
  } catch (...) { // out of memory while copying, or worse
    result = ErrInternal;
    written = 0;
  }
  // Stands after the guard so that success and failure both pass through it.
  if (replyLength != nullptr)
    *replyLength = static_cast<int32_t>(written);
  return result;
}

} // namespace serverkit
