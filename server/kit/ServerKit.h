// The server side that both card-server libraries (the simulated server
// and the one over PC/SC) build on: the entry point's argument handling,
// the table of open connections, the run of one command on a connection
// and the connection's windows and notifications. A library derives its
// connection from Connection, gives it a CommandTree (Vocabulary.h holds
// the commands both libraries answer) and defines LibraryConnections; the
// export DulmoComand is the kit's (Export.cpp, built into each library by
// dulmo_server_library).
//
// The rules, the same for both libraries:
//
// - Arguments. A null pointer or a negative length means empty; the
//   command and request lengths are never written. Command and request
//   are copied before anything is written (request and reply may share
//   one buffer), and like everything else inside the guard that catches
//   every exception: none crosses the library boundary, an unforeseen one
//   gives ErrInternal. The reply length is written on every way out: the
//   bytes written, 0 after an error.
// - Opening call: handle -1 and no command. The new handle is above 0 and
//   never handed out again while the library stays loaded; when the
//   handles have run out the call fails with ErrInternal. A failed opening
//   call leaves the handle as it was.
// - Handles. A call with a handle that no open connection has (a null
//   handle pointer included) fails with ErrInvalidHandle, and
//   "System,Info,ErrText," with that handle answers "Invalid server handle
//   N" in the same call, since no connection keeps a text for it; with
//   handle -1 it answers why the last opening call failed, if one did.
//   "System,Destroy," closes the connection before it returns (nothing is
//   posted afterwards) and forgets the handle. Connections still open when
//   the library is unloaded are closed.
// - Commands (CommandTree.h): names compared without regard to letter
//   case, the longest path wins, one closing ',' allowed, other empty
//   fields are empty arguments. "System,Comands," lists the tree without
//   System,AddHWndMsg, System,DelHWnd and System,Destroy, which still run.
// - Windows and notifications (Notifier.h). The kit answers
//   "System,AddHWndMsg," and "System,DelHWnd," itself; a library hears of
//   a window added (WindowAdded) and notifies through Notifications().
//   What a command notifies is posted, in order, by the command's own
//   thread before it returns. Once DelHWnd has returned nothing more
//   reaches the window, once Close has returned nothing more is posted.
// - Errors. Handlers throw CommandError; no other way reports a failure.
//   Its text becomes the connection's error text, which stays until the
//   next error of that connection; "System,Info,ErrText," never changes it.
//   After an error the reply is empty.
// - Replies. A text reply (lines, names, numbers, the error text) longer
//   than the capacity is cut to it, and the call succeeds. A data reply
//   (response APDUs, echoed bytes, raw canned bytes) that does not fit is
//   refused with ErrReplyTooLong: a cut answer reported as success is lost
//   data.
#pragma once

#include "server/kit/CommandError.h"
#include "server/kit/CommandTree.h"
#include "server/kit/Notifier.h"
#include "server/kit/Windows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace serverkit {

struct Reply {
  std::string bytes;
  bool text = true; // text: cut to the capacity; data: must fit whole

  static Reply Text(std::string bytes) { return {std::move(bytes), true}; }
  static Reply Data(std::string bytes) { return {std::move(bytes), false}; }
};

struct Call {
  const Route& route;
  std::string_view request;
  int32_t capacity; // of the reply buffer
};

class Connection {
public:
  // post: the host's PostMessageA (HostPostMessage), null for none.
  explicit Connection(PostFn post = nullptr) : FNotifier(post) {}
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one command as the rules above say; throws CommandError.
  // destroy becomes true for "System,Destroy,": the caller forgets the
  // handle and calls Close.
  Reply Run(std::string_view command, std::string_view request, int32_t capacity, bool& destroy);

  std::string ErrText() const;

  // Stops the connection: a command waiting in it ends, its threads are
  // joined, nothing more is posted. Called by no thread of the connection;
  // a second call does nothing. A library stops its own threads, then
  // calls this, which stops the notifications.
  virtual void Close();

protected:
  // The commands; the same tree for the life of the connection.
  virtual const CommandTree& Tree() const = 0;
  // Refuses, by throwing, what the connection cannot run at all; called
  // before the command is checked, for every command but those of the
  // error text and of Destroy.
  virtual void Admit(const Route&) {}
  // Answers a command before the tree's rules apply (a replay answers what
  // it recorded, whatever its own tree would say): a reply, or none to go
  // on with the tree. Called after Admit for every command but those of
  // the error text, of Destroy and of the windows; throws CommandError.
  virtual std::optional<Reply> Preempt(const Call& /*call*/) { return std::nullopt; }
  // Runs a command of the library (every one but System,Comands,
  // System,Info,ErrText, System,Destroy, System,AddHWndMsg and
  // System,DelHWnd).
  virtual Reply Execute(const Call& call) = 0;
  // A window has been registered; first: it is the only one.
  virtual void WindowAdded(bool /*first*/) {}

  Notifier& Notifications() { return FNotifier; }
  const Notifier& Notifications() const { return FNotifier; }

private:
  void SetErrText(const std::string& text);

  mutable std::mutex FErrLock;
  std::string FErrText;
  Notifier FNotifier;
};

class Registry {
public:
  // Makes the connection of a new handle; may throw CommandError.
  using Factory = std::function<std::shared_ptr<Connection>(int32_t handle)>;

  explicit Registry(Factory factory, int32_t firstHandle = 1);
  ~Registry(); // closes the connections still open
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A new connection's handle; throws CommandError.
  int32_t Open();
  std::shared_ptr<Connection> Find(int32_t handle) const;
  // Takes the handle's connection out of the table (null if none).
  std::shared_ptr<Connection> Forget(int32_t handle);
  // What "System,Info,ErrText," answers for a handle that is not open.
  std::string ErrTextWithout(int32_t handle) const;
  std::size_t Count() const;

private:
  const Factory FFactory;
  mutable std::mutex FLock;
  std::map<int32_t, std::shared_ptr<Connection>> FOpen;
  int64_t FNext;
  std::string FOpenError; // why the last opening call failed
};

// The table of connections of the library the kit is built into, defined
// by each library as a function-local static: the connections still open
// are closed as the library is unloaded.
Registry& LibraryConnections();

// Does what DulmoComand does, for the connections of registry.
int32_t Enter(Registry& registry, int32_t* serverHandle, const char* command,
              const int32_t* commandLength, const void* request, const int32_t* requestLength,
              void* reply, int32_t* replyLength) noexcept;

} // namespace serverkit
