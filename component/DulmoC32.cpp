// TSmartCard: activation, the command channel and the server's
// notifications. Its device configuration menu is in DulmoC32Menu.cpp.
#include "component/DulmoC32.h"

#include "DownloadAddress.h"
#include "platform/Finally.h"
#include "platform/Forms.h"
#include "textconv/MyStr.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

// A build setting (DULMO_DOWNLOAD_ADDRESS in component/CMakeLists.txt).
const char* const DulmoDownloadAddress = DULMO_DOWNLOAD_ADDRESS;

namespace {

// Includes the closing zero, so the longest directory name that fits has 79 characters.
constexpr int DirectoryBufferSize = 80;

// "#00" to "#1F": how a control byte shows in a reply list.
const std::array<std::string, 32>& ControlEscapes() {
  // Built on the first call and kept. Byte 9, for example, gives "#09".
  static const std::array<std::string, 32> escapes = [] {
    std::array<std::string, 32> table;
    for (uint32_t byte = 0; byte < table.size(); ++byte)
      table[byte] = '#' + IntToHexStr(byte, 2);
    return table;
  }();
  return escapes;
}

std::string DirectoryOf(unsigned (*query)(char*, unsigned)) {
  std::array<char, DirectoryBufferSize> buffer{};
  const unsigned length = query(buffer.data(), buffer.size());
  // The Windows calls return 0 on failure and the length without the closing zero on success. For
  // a name that does not fit they return the size needed, so any value from 80 up means the buffer
  // holds no usable name.
  if (length == 0 || length >= buffer.size())
    return {}; // a name that does not fit is left out of the search
  return std::string(buffer.data(), length);
}

} // namespace

// The window exists from construction on, so its handle is ready when Activate registers it with
// the server.
TSmartCard::TSmartCard(TComponent* AOwner) : TComponent(AOwner) {
  FNotifyWnd = AllocateHWnd([this](TMessage& message) { NotifyWndProc(message); });
}

TSmartCard::~TSmartCard() {
  // A destructor must not throw, so errors are dropped. Deactivation comes before the window goes
  // because it still names that window to the server.
  try {
    SetActive(false);
  } catch (...) {
  }
  DeallocateHWnd(FNotifyWnd);
  UnhookMenus();
  // The menu entries, retired ones too, go with the owned components.
}

// Does not return. Callers rely on that: after a failed check they simply go on with the code for
// the good case.
void TSmartCard::ReportError(const std::string& text) {
  throw Exception(ShortText(text));
}

// Activation and deactivation -------------------------------------------

void TSmartCard::SetActive(bool value) {
  // Setting the same state again does nothing, so the destructor can call this on a component that
  // was never activated.
  if (value == FActive)
    return;
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  // Puts the cursor back on every way out, also when activation throws.
  Finally restoreCursor([] { Screen->SetCursor(crDefault); });
  if (value)
    Activate();
  else
    Deactivate();
}

void TSmartCard::Activate() {
  if (FLibHandle >= 32)
    FreeLibrary(FLibHandle);
  FLibHandle = 2;

  const std::vector<std::string> directories = {ExtractFilePath(ProgramFileName()),
                                                DirectoryOf(GetWindowsDirectoryA),
                                                DirectoryOf(GetSystemDirectoryA)};
  bool found = FileExists(DULMO_LIBRARY_NAME);
  for (auto it = directories.begin(); !found && it != directories.end(); ++it)
    found = !it->empty() && FileExists(JoinPath(*it, DULMO_LIBRARY_NAME));
  if (found)
    FLibHandle = LoadLibraryA(DULMO_LIBRARY_NAME);
  if (FLibHandle < 32) {
    // Win32's LoadLibraryA gives 0 for every failure: the code shown is then
    // the system's own (193: a library of another processor).
    const int64_t code = FLibHandle == 0 ? LastLoadErrorCode() : FLibHandle;
    ReportError(std::string("Invalid/missing SmartCard library ") + DULMO_LIBRARY_NAME +
                " (Error code " + std::to_string(code) +
                ")\r\nPls. download latest version at: " + DulmoDownloadAddress);
  }

  FCommandProc = reinterpret_cast<TDulmoComand>(GetProcAddress(FLibHandle, DULMO_ENTRY_NAME));
  if (FCommandProc == nullptr) {
    FreeLibrary(FLibHandle);
    FLibHandle = 0;
    ReportError(std::string("Invalid SmartCard library ") + DULMO_LIBRARY_NAME +
                " (version mismatch)\r\nPls. download latest version at: " + DulmoDownloadAddress);
  }

  FServerHandle = 0;
  int32_t handle = -1;
  int32_t commandLength = 0;
  int32_t requestLength = 0;
  int32_t replyLength = 0;
  int32_t result = 0;
  std::string fault;
  bool faulted = false;
  try {
    result = FCommandProc(&handle, nullptr, &commandLength, nullptr, &requestLength, nullptr,
                          &replyLength);
  } catch (...) {
    // The exception may be of the library's own making: only its text is
    // kept, and the exception is gone before the library is released.
    fault = CurrentExceptionMessage();
    faulted = true;
  }
  if (faulted || result > 0 || handle <= 0) {
    FreeLibrary(FLibHandle);
    FLibHandle = 0;
    ReportError("Cannot access SmartCard Server: " +
                (faulted ? fault : IntToHexStr(static_cast<uint32_t>(result), 4)));
  }
  FServerHandle = handle;
  FActive = true;

  ExecCommand(std::string(DulmoCmd::AddHWndMsg) + std::to_string(HandleToInt(FNotifyWnd)) + "," +
                  std::to_string(WM_CARDNOTIFY),
              nullptr, 0, nullptr, 0);
  DeviceList();
  BuildConfigMenu();
}

void TSmartCard::Deactivate() {
  // Each command has its own guard: if the server no longer answers the first, the second is still
  // sent and the library is still released.
  try {
    ExecCommand(std::string(DulmoCmd::DelHWnd) + std::to_string(HandleToInt(FNotifyWnd)), nullptr,
                0, nullptr, 0);
  } catch (...) {
  }
  try {
    ExecCommand(std::string(DulmoCmd::Destroy), nullptr, 0, nullptr, 0);
  } catch (...) {
  }
  // The flag falls last, since the two commands above are refused once it is false.
  FreeLibrary(FLibHandle);
  FLibHandle = 0;
  FActive = false;
}

// Command channel -------------------------------------------------------

int32_t TSmartCard::ExecCommand(const std::string& command, void* request, int32_t requestLength,
                                void* reply, int32_t replyCapacity) {
  try {
    const int32_t capacity = reply != nullptr ? std::max<int32_t>(replyCapacity, 0) : 0;
    int32_t replyLength = capacity;
    if (!FActive)
      ReportError("SmartCard component not activated");
    const std::string text = ShortText(command);
    int32_t commandLength = static_cast<int32_t>(text.size());
    const auto call = [&] {
      return FCommandProc(&FServerHandle, text.empty() ? nullptr : text.data(), &commandLength,
                          request, &requestLength, reply, &replyLength);
    };
    const int32_t result = FCallGate ? FCallGate(text, TLibraryCall(call)) : call();
    FLastResult = result;
    if (result <= 0) {
      // A library may report more than it was given room for, or less than
      // nothing; callers only ever see what lies within their buffer.
      return std::clamp<int32_t>(replyLength, 0, capacity);
    }
    std::array<char, ErrTextCapacity + LibrarySlack> errText{};
    int32_t errCommandLength = static_cast<int32_t>(DulmoCmd::ErrText.size());
    int32_t errRequestLength = 0;
    int32_t errLength = ErrTextCapacity;
    const auto errCall = [&] {
      return FCommandProc(&FServerHandle, DulmoCmd::ErrText.data(), &errCommandLength, nullptr,
                          &errRequestLength, errText.data(), &errLength);
    };
    if (FCallGate)
      FCallGate(std::string(DulmoCmd::ErrText), TLibraryCall(errCall));
    else
      errCall();
    FErrText.assign(errText.data(),
                    static_cast<std::size_t>(std::clamp<int32_t>(errLength, 0, ErrTextCapacity)));
    ReportError(FErrText);
  } catch (...) {
    if (Designing())
      return 0;
    throw;
  }
}

void TSmartCard::ExecShort(const std::string& command, const std::string& request,
                           std::string& reply) {
  std::array<char, ShortReplyCapacity + LibrarySlack> buffer{};
  std::string requestText = ShortText(request);
  const int32_t length =
      ExecCommand(command, requestText.empty() ? nullptr : requestText.data(),
                  static_cast<int32_t>(requestText.size()), buffer.data(), ShortReplyCapacity);
  // The length lies between 0 and the capacity. Copying by length also keeps zero bytes inside the
  // reply.
  reply.assign(buffer.data(), static_cast<std::size_t>(length));
}

void TSmartCard::CommandToList(const std::string& command, TStringList* list) {
  if (list == nullptr)
    return;
  std::vector<uint8_t> buffer(ListReplyCapacity + LibrarySlack, 0);
  // Runs before the list is cleared: if the command throws, the list keeps its old lines.
  const int32_t length = ExecCommand(command, nullptr, 0, buffer.data(), ListReplyCapacity);
  list->Clear();
  // A line holds a short text; what does not fit is dropped, an escape
  // that does not fit whole included. A full line takes nothing more, so
  // the rest of it is skipped up to its CR.
  const uint8_t* next = buffer.data();
  const uint8_t* const end = next + std::max<int32_t>(length, 0);
  std::string line;
  // CR ends a line and LF is skipped, so "A", CR, LF, "B" gives the lines A and B. An empty line
  // before a CR is kept, but an empty rest after the last CR adds none.
  while (next < end) {
    const auto* cr =
        static_cast<const uint8_t*>(std::memchr(next, 13, static_cast<std::size_t>(end - next)));
    const uint8_t* const lineEnd = cr != nullptr ? cr : end;
    for (; next < lineEnd && line.size() < ShortTextMax; ++next) {
      const uint8_t byte = *next;
      if (byte == 10)
        continue;
      if (byte < 32)
        line.append(ControlEscapes()[byte], 0, ShortTextMax - line.size());
      else
        line += static_cast<char>(byte);
    }
    if (cr == nullptr)
      break;
    list->Add(line);
    line.clear();
    next = cr + 1;
  }
  if (!line.empty())
    list->Add(line);
}

TStringList* TSmartCard::ReadList(std::string_view command, TStringList& list) {
  // A form designer may ask for lists while the component is inactive; it gets an empty one
  // without a command being tried. The list belongs to the component, and the next read overwrites
  // it.
  if (Designing() && !FActive) {
    list.Clear();
    return &list;
  }
  CommandToList(std::string(command), &list);
  return &list;
}

TStringList* TSmartCard::DeviceInfo() {
  return ReadList(DulmoCmd::DeviceInfo, FDeviceInfo);
}
TStringList* TSmartCard::DeviceList() {
  return ReadList(DulmoCmd::DeviceList, FDeviceList);
}
TStringList* TSmartCard::TaskList() {
  return ReadList(DulmoCmd::TaskList, FTaskList);
}
TStringList* TSmartCard::CardInfo() {
  return ReadList(DulmoCmd::CardInfo, FCardInfo);
}

// Notifications -----------------------------------------------------------

void TSmartCard::NotifyWndProc(TMessage& message) {
  if (message.Msg != WM_CARDNOTIFY) {
    message.Result = DefWindowProcA(FNotifyWnd, message.Msg, message.WParam, message.LParam);
    return;
  }
  message.Result = 0;
  // The code is the whole wParam: one that does not fit 32 bits is no code.
  const auto wParam = static_cast<intptr_t>(message.WParam);
  if (wParam < INT32_MIN || wParam > INT32_MAX)
    return;
  // A handler's exception must not escape into the window system that called this procedure, so
  // the application deals with it here.
  try {
    HandleNotification(static_cast<int32_t>(wParam), static_cast<uint32_t>(message.LParam));
  } catch (...) {
    Application->HandleException(this);
  }
}

void TSmartCard::HandleNotification(int32_t code, uint32_t packed) {
  // The bytes are unpacked from the lowest up: 0x03020001 gives device 1, then 2 in byte 2 and 3
  // in byte 3. Read as signed, 0xFF becomes -1.
  const int32_t deviceIndex = static_cast<int8_t>(packed & 0xFF);
  const int32_t signedByte2 = static_cast<int8_t>((packed >> 16) & 0xFF);
  const int32_t unsignedByte2 = static_cast<int32_t>((packed >> 16) & 0xFF);
  const int32_t signedByte3 = static_cast<int8_t>((packed >> 24) & 0xFF);

  // A disabled component fires no events, but it still unlocks an active card, whatever AutoUnlock
  // says.
  if (!FEnabled) {
    if (code == dnCardActive)
      SendUnlock();
    return;
  }
  const auto fire = [this, deviceIndex](const TCardEvent& event) {
    if (event)
      event(this, deviceIndex);
  };
  switch (code) {
  case dnDeviceError:
    fire(OnDeviceError);
    break;
  case dnCardWait:
    fire(OnCardWait);
    break;
  case dnCardDetect:
    fire(OnCardDetect);
    break;
  case dnCardInvalid:
    fire(OnCardInvalid);
    break;
  case dnCardValid:
    fire(OnCardValid);
    break;
  case dnCardActive:
    // With no handler there is nobody to use the card, so it is unlocked without asking
    // AutoUnlock.
    if (!OnCardActive) {
      SendUnlock();
    } else {
      // The card is unlocked after the handler, also when it raises, if
      // AutoUnlock says so by then.
      try {
        OnCardActive(this, deviceIndex);
      } catch (...) {
        if (FAutoUnlock)
          SendUnlock();
        throw;
      }
      if (FAutoUnlock)
        SendUnlock();
    }
    break;
  case dnCardLock:
    if (OnCardLock)
      OnCardLock(this, deviceIndex, signedByte2);
    break;
  case dnProgress:
    if (OnProgress)
      OnProgress(this, deviceIndex, signedByte2);
    break;
  case dnDeviceListChange:
    // List and menu are brought up to date first, handler or not, so the handler already sees the
    // new devices.
    DeviceList();
    BuildConfigMenu();
    if (OnDeviceListChange)
      OnDeviceListChange(this);
    break;
  case dnDeviceSearch:
    // This event takes byte 2 unsigned, so 200 stays 200 and does not become -56.
    if (OnDeviceSearch)
      OnDeviceSearch(this, unsignedByte2, signedByte3);
    break;
  case dnTaskListChange:
    TaskList();
    if (OnTaskListChange)
      OnTaskListChange(this);
    break;
  case dnCardInfoChange:
    CardInfo();
    if (OnCardInfoChange)
      OnCardInfoChange(this);
    break;
  default:
    break;
  }
}

// Goes through ExecCommand, so it can throw; called from a notification, the error ends up in the
// application's handler.
void TSmartCard::SendUnlock() {
  ExecCommand(std::string(DulmoCmd::CardUnlock), nullptr, 0, nullptr, 0);
}
