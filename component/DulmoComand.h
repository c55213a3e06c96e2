// The one entry point of the card-server client library DULMO32.DLL.
//
// Arguments, in order: the server handle (read and written), the command's
// characters without a terminating zero (null when empty), the command
// length, the request bytes (or null), the request length, the reply buffer
// (or null) and the reply length (on entry the capacity, on return the
// number of bytes written). A result above 0 is an error code; 0 or less is
// success. The request is read before the reply is written, since both may
// be one buffer.
//
// The opening call passes handle -1, no command, no data and lengths 0, and
// succeeds when it returns 0 or less and writes a handle above 0.
#pragma once

#include <cstdint>
#include <string_view>

#if defined(_WIN32) && !defined(_WIN64)
#define DULMO_STDCALL __stdcall
#else
#define DULMO_STDCALL
#endif

#if defined(_WIN32)
#define DULMO_EXPORT extern "C" __declspec(dllexport)
#else
#define DULMO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using TDulmoComand = int32_t(DULMO_STDCALL*)(int32_t* serverHandle, const char* command,
                                             int32_t* commandLength, void* request,
                                             int32_t* requestLength, void* reply,
                                             int32_t* replyLength);

#define DULMO_LIBRARY_NAME "DULMO32.DLL"
#define DULMO_ENTRY_NAME "DulmoComand"

// Notification message that the server posts to a registered window.
constexpr unsigned int WM_CARDNOTIFY = 0x0400 + 110; // 1134

// Notification codes (wParam). lParam byte 0: device index (signed); byte 2:
// task index (160, signed), progress (200, signed) or port (301, unsigned);
// byte 3: search progress (301, signed).
enum DulmoNotifyCode : int32_t {
  dnDeviceError = 100,
  dnCardWait = 110,
  dnCardDetect = 120,
  dnCardInvalid = 130,
  dnCardValid = 140,
  dnCardActive = 150,
  dnCardLock = 160,
  dnProgress = 200,
  dnDeviceListChange = 300,
  dnDeviceSearch = 301,
  dnTaskListChange = 310,
  dnCardInfoChange = 320,
};

// Packs the bytes of a notification's lParam.
constexpr intptr_t DulmoPackLParam(int byte0, int byte2 = 0, int byte3 = 0) {
  return static_cast<intptr_t>(static_cast<uint32_t>(byte0 & 0xFF) |
                               (static_cast<uint32_t>(byte2 & 0xFF) << 16) |
                               (static_cast<uint32_t>(byte3 & 0xFF) << 24));
}

// The commands the host sends by itself and every server answers, each
// spelled as it is sent: the path and its closing ',', arguments after it.
// The servers' command table takes its paths from these (DulmoCommandPath),
// so that both sides name each command once.
namespace DulmoCmd {
inline constexpr std::string_view Comands = "System,Comands,"; // [<path>]
inline constexpr std::string_view ErrText = "System,Info,ErrText,";
inline constexpr std::string_view SystemInfo = "System,Info,";
inline constexpr std::string_view Version = "System,Info,Version,"; // the library's name and version
inline constexpr std::string_view AddHWndMsg = "System,AddHWndMsg,"; // <window>,<message>
inline constexpr std::string_view DelHWnd = "System,DelHWnd,";       // <window>
inline constexpr std::string_view Destroy = "System,Destroy,";
inline constexpr std::string_view TaskList = "System,TaskList,";
inline constexpr std::string_view DeviceList = "Device,List,";
inline constexpr std::string_view DeviceInfo = "Device,Info,";
inline constexpr std::string_view DeviceIndex = "Device,Info,Index,";
inline constexpr std::string_view DeviceMode = "Device,Info,Mode,";
inline constexpr std::string_view DeviceSelect = "Device,Select,";         // <device>|-1
inline constexpr std::string_view SearchComPort = "Device,SearchComPort,"; // <port>
inline constexpr std::string_view CardInfo = "Card,Info,";
inline constexpr std::string_view CardUnlock = "Card,Unlock,";
inline constexpr std::string_view CardApdu = "Card,Apdu,"; // request: a command APDU
// The same, the T=0 procedure bytes 61xx and 6Cxx followed by the library.
inline constexpr std::string_view CardApduAuto = "Card,ApduAuto,";
// Text lines: the exchanges of the last APDU command, "> " the command sent
// and "< " the response, each in hex (dulmo -v asks it; a library without
// it is still served).
inline constexpr std::string_view CardTrace = "Card,Trace,";
// Text lines: what the current device says of itself, its attributes and
// its driver's features, as explain/ReaderFacts.h lays them out (dulmo
// probe asks them; a library without them is still served).
inline constexpr std::string_view DeviceAttributes = "Device,Info,Attributes,";
inline constexpr std::string_view DeviceFeatures = "Device,Info,Features,";
} // namespace DulmoCmd

// A command's path as a command table spells it: without the closing ','.
constexpr std::string_view DulmoCommandPath(std::string_view command) {
  return command.substr(0, command.size() - 1);
}
