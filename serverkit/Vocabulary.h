// The commands that both card-server libraries answer, with the same
// arguments: those of the session itself, and those that the component and
// the test tool send by themselves. A library puts these entries into its
// command table where its tree lists them, and adds its own commands,
// numbered from 1.
#pragma once

#include "serverkit/CommandTree.h"

namespace serverkit {

enum CommonCommand : int {
  CmdComands = -1,
  CmdErrText = -2,
  CmdAddHWndMsg = -3,
  CmdDelHWnd = -4,
  CmdDestroy = -5,
  CmdSystemInfo = -6,
  CmdTaskList = -7,
  CmdDeviceList = -8,
  CmdDeviceSelect = -9,
  CmdDeviceInfo = -10,
  CmdDeviceIndex = -11,
  CmdDeviceMode = -12,
  CmdSearchComPort = -13,
  CmdCardInfo = -14,
  CmdCardUnlock = -15,
  CmdCardApdu = -16,
};

// Answered by the kit itself (ServerKit.h).
inline constexpr CommandEntry ComandsEntry{"System,Comands", CmdComands, 0, RestOfCommand,
                                           "[<path>]"};
inline constexpr CommandEntry ErrTextEntry{"System,Info,ErrText", CmdErrText, 0, 0, ""};
inline constexpr CommandEntry DestroyEntry{"System,Destroy", CmdDestroy, 0, 0, "", false};
// Run by the library with the windows of Windows.h.
inline constexpr CommandEntry AddHWndMsgEntry{"System,AddHWndMsg",  CmdAddHWndMsg, 2, 2,
                                              "<window>,<message>", false};
inline constexpr CommandEntry DelHWndEntry{"System,DelHWnd", CmdDelHWnd, 1, 1, "<window>", false};
// Run by the library.
inline constexpr CommandEntry SystemInfoEntry{"System,Info", CmdSystemInfo, 0, 0, ""};
inline constexpr CommandEntry TaskListEntry{"System,TaskList", CmdTaskList, 0, 0, ""};
inline constexpr CommandEntry DeviceListEntry{"Device,List", CmdDeviceList, 0, 0, ""};
inline constexpr CommandEntry DeviceSelectEntry{"Device,Select", CmdDeviceSelect, 1, 1,
                                                "<device>|-1"};
inline constexpr CommandEntry DeviceInfoEntry{"Device,Info", CmdDeviceInfo, 0, 0, ""};
inline constexpr CommandEntry DeviceIndexEntry{"Device,Info,Index", CmdDeviceIndex, 0, 0, ""};
inline constexpr CommandEntry DeviceModeEntry{"Device,Info,Mode", CmdDeviceMode, 0, 0, ""};
inline constexpr CommandEntry SearchComPortEntry{"Device,SearchComPort", CmdSearchComPort, 1, 1,
                                                 "<port>"};
inline constexpr CommandEntry CardInfoEntry{"Card,Info", CmdCardInfo, 0, 0, ""};
inline constexpr CommandEntry CardUnlockEntry{"Card,Unlock", CmdCardUnlock, 0, 0, ""};
// Request: a command APDU; reply: the response APDU, data.
inline constexpr CommandEntry CardApduEntry{"Card,Apdu", CmdCardApdu, 0, 0, ""};

} // namespace serverkit
