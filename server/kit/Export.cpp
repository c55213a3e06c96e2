// The one export of a card-server library, built into each library on the
// kit: the kit's entry point over the library's connections.
#include "component/DulmoComand.h"

#include "server/kit/ServerKit.h"

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  return serverkit::Enter(serverkit::LibraryConnections(), serverHandle, command, commandLength,
                          request, requestLength, reply, replyLength);
}
