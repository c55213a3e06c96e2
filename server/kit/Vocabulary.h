// The commands that both card-server libraries answer, with the same
// arguments: those of the session itself, and those that the component and
// the test tool send by themselves. A library puts these entries into its
// command table where its tree lists them, and adds its own commands,
// numbered from 1.
#pragma once

#include "server/kit/CommandTree.h"

#include "component/DulmoComand.h"

#include <string>
#include <string_view>

namespace serverkit {

// A command of the vocabulary as error texts name it: its path.
inline std::string PathText(std::string_view command) {
  return std::string(DulmoCommandPath(command));
}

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
  CmdCardApduAuto = -17,
  CmdCardTrace = -18,
  CmdDeviceAttributes = -19,
  CmdDeviceFeatures = -20,
};

// Answered by the kit itself (ServerKit.h).
inline constexpr CommandEntry ComandsEntry{DulmoCommandPath(DulmoCmd::Comands), CmdComands, 0,
                                           RestOfCommand, "[<path>]"};
inline constexpr CommandEntry ErrTextEntry{DulmoCommandPath(DulmoCmd::ErrText), CmdErrText, 0, 0,
                                           ""};
inline constexpr CommandEntry DestroyEntry{
    DulmoCommandPath(DulmoCmd::Destroy), CmdDestroy, 0, 0, "", false};
// Answered by the kit with the windows of Notifier.h.
inline constexpr CommandEntry AddHWndMsgEntry{
    DulmoCommandPath(DulmoCmd::AddHWndMsg), CmdAddHWndMsg, 2, 2, "<window>,<message>", false};
inline constexpr CommandEntry DelHWndEntry{
    DulmoCommandPath(DulmoCmd::DelHWnd), CmdDelHWnd, 1, 1, "<window>", false};
// Run by the library.
inline constexpr CommandEntry SystemInfoEntry{DulmoCommandPath(DulmoCmd::SystemInfo), CmdSystemInfo,
                                              0, 0, ""};
inline constexpr CommandEntry TaskListEntry{DulmoCommandPath(DulmoCmd::TaskList), CmdTaskList, 0, 0,
                                            ""};
inline constexpr CommandEntry DeviceListEntry{DulmoCommandPath(DulmoCmd::DeviceList), CmdDeviceList,
                                              0, 0, ""};
inline constexpr CommandEntry DeviceSelectEntry{DulmoCommandPath(DulmoCmd::DeviceSelect),
                                                CmdDeviceSelect, 1, 1, "<device>|-1"};
inline constexpr CommandEntry DeviceInfoEntry{DulmoCommandPath(DulmoCmd::DeviceInfo), CmdDeviceInfo,
                                              0, 0, ""};
inline constexpr CommandEntry DeviceIndexEntry{DulmoCommandPath(DulmoCmd::DeviceIndex),
                                               CmdDeviceIndex, 0, 0, ""};
// Text: the current device's attributes and features (explain/ReaderFacts.h).
inline constexpr CommandEntry DeviceAttributesEntry{DulmoCommandPath(DulmoCmd::DeviceAttributes),
                                                    CmdDeviceAttributes, 0, 0, ""};
inline constexpr CommandEntry DeviceFeaturesEntry{DulmoCommandPath(DulmoCmd::DeviceFeatures),
                                                  CmdDeviceFeatures, 0, 0, ""};
inline constexpr CommandEntry DeviceModeEntry{DulmoCommandPath(DulmoCmd::DeviceMode), CmdDeviceMode,
                                              0, 0, ""};
inline constexpr CommandEntry SearchComPortEntry{DulmoCommandPath(DulmoCmd::SearchComPort),
                                                 CmdSearchComPort, 1, 1, "<port>"};
inline constexpr CommandEntry CardInfoEntry{DulmoCommandPath(DulmoCmd::CardInfo), CmdCardInfo, 0, 0,
                                            ""};
inline constexpr CommandEntry CardUnlockEntry{DulmoCommandPath(DulmoCmd::CardUnlock), CmdCardUnlock,
                                              0, 0, ""};
// Request: a command APDU; reply: the response APDU, data.
inline constexpr CommandEntry CardApduEntry{DulmoCommandPath(DulmoCmd::CardApdu), CmdCardApdu, 0, 0,
                                            ""};
// The same, with the T=0 chain followed (ApduChain.h).
inline constexpr CommandEntry CardApduAutoEntry{DulmoCommandPath(DulmoCmd::CardApduAuto),
                                                CmdCardApduAuto, 0, 0, ""};
// Text: the exchanges of the last Card,Apdu or Card,ApduAuto (TraceText).
inline constexpr CommandEntry CardTraceEntry{DulmoCommandPath(DulmoCmd::CardTrace), CmdCardTrace, 0,
                                             0, ""};

} // namespace serverkit
