// The PC/SC library's sessions, for the kit's entry point.
#include "server/pcsc/PcscSession.h"

#include "server/kit/ServerKit.h"

#include <memory>

serverkit::Registry& serverkit::LibraryConnections() {
  // Made first, so that it outlives the sessions the registry closes as
  // the library is unloaded.
  pcsc::ReaderWatcher::Process();
  static Registry registry([](int32_t) { return std::make_shared<pcsc::Session>(); });
  return registry;
}
