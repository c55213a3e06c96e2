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

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The events, one row for each notification code, in the order of
// DulmoEventKind (the host's name for an event): its code, its name as
// scripts, dulmo and recordings write it, what its numbers are, and its
// line in the event log, where {device} and {value} stand for its numbers.
// A new event is a code above, a kind, a row and a case of
// DulmoEventOfCode, all in this file; every reader takes the rest from the
// row.
enum class DulmoEventKind : uint8_t {
  CardDetect,
  CardActive,
  CardValid,
  CardInvalid,
  CardWait,
  CardLock,
  DeviceError,
  DeviceSearch,
  Progress,
  CardInfoChange,
  TaskListChange,
  DeviceListChange,
};

// An event's first number: the device index (lParam byte 0, signed), the
// port of a search (byte 2, unsigned), or none.
enum class DulmoEventPlace : uint8_t { None, Device, Port };
// Its second number: the task (byte 2, signed), the progress (byte 2,
// signed; byte 3 for a search), or none.
enum class DulmoEventValue : uint8_t { None, Task, Progress };

struct DulmoEventRow {
  DulmoEventKind kind;
  DulmoNotifyCode code;
  std::string_view name; // "CardActive"
  DulmoEventPlace place;
  DulmoEventValue value;
  std::string_view logText; // "{device} CardLock by {value}"
  // How many numbers the event carries (a recording writes them).
  constexpr int Arguments() const {
    return (place != DulmoEventPlace::None ? 1 : 0) + (value != DulmoEventValue::None ? 1 : 0);
  }
};

inline constexpr DulmoEventRow DulmoEvents[] = {
    {DulmoEventKind::CardDetect, dnCardDetect, "CardDetect", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} CardDetect"},
    {DulmoEventKind::CardActive, dnCardActive, "CardActive", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} CardActive"},
    {DulmoEventKind::CardValid, dnCardValid, "CardValid", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} CardValid"},
    {DulmoEventKind::CardInvalid, dnCardInvalid, "CardInvalid", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} CardInvalid"},
    {DulmoEventKind::CardWait, dnCardWait, "CardWait", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} CardWait"},
    {DulmoEventKind::CardLock, dnCardLock, "CardLock", DulmoEventPlace::Device,
     DulmoEventValue::Task, "{device} CardLock by {value}"},
    {DulmoEventKind::DeviceError, dnDeviceError, "DeviceError", DulmoEventPlace::Device,
     DulmoEventValue::None, "{device} DecviceError"},
    {DulmoEventKind::DeviceSearch, dnDeviceSearch, "DeviceSearch", DulmoEventPlace::Port,
     DulmoEventValue::Progress, "Device Search COM{device} {value}"},
    {DulmoEventKind::Progress, dnProgress, "Progress", DulmoEventPlace::Device,
     DulmoEventValue::Progress, "{device} Progress {value}%"},
    {DulmoEventKind::CardInfoChange, dnCardInfoChange, "CardInfoChange", DulmoEventPlace::None,
     DulmoEventValue::None, "CardInfo Change"},
    {DulmoEventKind::TaskListChange, dnTaskListChange, "TaskListChange", DulmoEventPlace::None,
     DulmoEventValue::None, "TaskList Change"},
    {DulmoEventKind::DeviceListChange, dnDeviceListChange, "DeviceListChange",
     DulmoEventPlace::None, DulmoEventValue::None, "DeviceList Change"},
};

constexpr const DulmoEventRow& DulmoEventOf(DulmoEventKind kind) {
  return DulmoEvents[static_cast<std::size_t>(kind)];
}

// The row of a code; null for a number that is no event's code. A code
// without its case here is a compile error.
constexpr const DulmoEventRow* DulmoEventOfCode(int32_t code) {
  using K = DulmoEventKind;
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
  switch (static_cast<DulmoNotifyCode>(code)) {
  case dnDeviceError:
    return &DulmoEventOf(K::DeviceError);
  case dnCardWait:
    return &DulmoEventOf(K::CardWait);
  case dnCardDetect:
    return &DulmoEventOf(K::CardDetect);
  case dnCardInvalid:
    return &DulmoEventOf(K::CardInvalid);
  case dnCardValid:
    return &DulmoEventOf(K::CardValid);
  case dnCardActive:
    return &DulmoEventOf(K::CardActive);
  case dnCardLock:
    return &DulmoEventOf(K::CardLock);
  case dnProgress:
    return &DulmoEventOf(K::Progress);
  case dnDeviceListChange:
    return &DulmoEventOf(K::DeviceListChange);
  case dnDeviceSearch:
    return &DulmoEventOf(K::DeviceSearch);
  case dnTaskListChange:
    return &DulmoEventOf(K::TaskListChange);
  case dnCardInfoChange:
    return &DulmoEventOf(K::CardInfoChange);
  }
#pragma GCC diagnostic pop
  return nullptr;
}

// Each row stands at its kind, each code leads to the row that bears it,
// and every kind has its row (DeviceListChange is the last kind).
constexpr bool DulmoEventsInOrder() {
  for (std::size_t i = 0; i < std::size(DulmoEvents); ++i)
    if (static_cast<std::size_t>(DulmoEvents[i].kind) != i ||
        DulmoEventOfCode(DulmoEvents[i].code) != &DulmoEvents[i])
      return false;
  return std::size(DulmoEvents) == static_cast<std::size_t>(DulmoEventKind::DeviceListChange) + 1;
}
static_assert(DulmoEventsInOrder(), "each event kind has its row, and each code its row");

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
inline constexpr std::string_view Version =
    "System,Info,Version,"; // the library's name and version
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
