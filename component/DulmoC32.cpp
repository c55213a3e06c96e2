#include "component/DulmoC32.h"

#include "platform/Finally.h"
#include "platform/Forms.h"
#include "textconv/MyStr.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <vector>

const char* const DulmoDownloadAddress = "https://dulmo.example/download";

namespace {

constexpr int DirectoryBufferSize = 80;
// Room behind the short buffers that a library is given: one that writes
// past the capacity it was told still writes into memory of ours.
constexpr std::size_t LibrarySlack = 4096;

// The whole text as a decimal integer, or false.
bool ParseInteger(const std::string& text, int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+')
    ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

std::string DirectoryOf(unsigned (*query)(char*, unsigned)) {
  std::array<char, DirectoryBufferSize> buffer{};
  const unsigned length = query(buffer.data(), buffer.size());
  if (length == 0 || length >= buffer.size())
    return {}; // a name that does not fit is left out of the search
  return std::string(buffer.data(), length);
}

} // namespace

TSmartCard::TSmartCard(TComponent* AOwner) : TComponent(AOwner) {
  FNotifyWnd = AllocateHWnd([this](TMessage& message) { NotifyWndProc(message); });
}

TSmartCard::~TSmartCard() {
  try {
    SetActive(false);
  } catch (...) {
  }
  DeallocateHWnd(FNotifyWnd);
  // The menu entries, retired ones too, go with the owned components.
}

void TSmartCard::ReportError(const std::string& text) {
  throw Exception(ShortText(text));
}

// Activation and deactivation -------------------------------------------

void TSmartCard::SetActive(bool value) {
  if (value == FActive)
    return;
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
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
  if (FLibHandle < 32)
    ReportError(std::string("Invalid/missing SmartCard library ") + DULMO_LIBRARY_NAME +
                " (Error code " + std::to_string(FLibHandle) +
                ")\r\nPls. download latest version at: " + DulmoDownloadAddress);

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
  const int32_t result = FCommandProc(&handle, nullptr, &commandLength, nullptr, &requestLength,
                                      nullptr, &replyLength);
  if (result > 0 || handle <= 0) {
    FreeLibrary(FLibHandle);
    FLibHandle = 0;
    ReportError("Cannot access SmartCard Server: " + IntToHexStr(static_cast<uint32_t>(result), 4));
  }
  FServerHandle = handle;
  FActive = true;

  ExecCommand("System,AddHWndMsg," + std::to_string(HandleToInt(FNotifyWnd)) + "," +
                  std::to_string(WM_CARDNOTIFY),
              nullptr, 0, nullptr, 0);
  DeviceList();
  BuildConfigMenu();
}

void TSmartCard::Deactivate() {
  try {
    ExecCommand("System,DelHWnd," + std::to_string(HandleToInt(FNotifyWnd)), nullptr, 0, nullptr,
                0);
  } catch (...) {
  }
  try {
    ExecCommand("System,Destroy,", nullptr, 0, nullptr, 0);
  } catch (...) {
  }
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
    const int32_t result =
        FCommandProc(&FServerHandle, text.empty() ? nullptr : text.data(), &commandLength, request,
                     &requestLength, reply, &replyLength);
    FLastResult = result;
    if (result <= 0) {
      // A library may report more than it was given room for, or less than
      // nothing; callers only ever see what lies within their buffer.
      return std::clamp<int32_t>(replyLength, 0, capacity);
    }
    std::array<char, ErrTextCapacity + LibrarySlack> errText{};
    int32_t errCommandLength = 20;
    int32_t errRequestLength = 0;
    int32_t errLength = ErrTextCapacity;
    FCommandProc(&FServerHandle, "System,Info,ErrText,", &errCommandLength, nullptr,
                 &errRequestLength, errText.data(), &errLength);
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
  reply.assign(buffer.data(), static_cast<std::size_t>(length));
}

void TSmartCard::CommandToList(const std::string& command, TStringList* list) {
  if (list == nullptr)
    return;
  std::vector<uint8_t> buffer(ListReplyCapacity, 0);
  const int32_t length = ExecCommand(command, nullptr, 0, buffer.data(), ListReplyCapacity);
  list->Clear();
  std::string line;
  // A line holds a short text; what does not fit is dropped, an escape
  // that does not fit whole included.
  const auto append = [&line](const std::string& piece) {
    line.append(piece, 0, ShortTextMax - line.size());
  };
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = buffer[static_cast<std::size_t>(i)];
    if (byte == 13) {
      list->Add(line);
      line.clear();
    } else if (byte == 10) {
      continue;
    } else if (byte < 32) {
      append('#' + IntToHexStr(byte, 2));
    } else if (line.size() < ShortTextMax) {
      line += static_cast<char>(byte);
    }
  }
  if (!line.empty())
    list->Add(line);
}

TStringList* TSmartCard::ReadList(const char* command, TStringList& list) {
  if (Designing() && !FActive) {
    list.Clear();
    return &list;
  }
  CommandToList(command, &list);
  return &list;
}

TStringList* TSmartCard::DeviceInfo() {
  return ReadList("Device,Info,", FDeviceInfo);
}
TStringList* TSmartCard::DeviceList() {
  return ReadList("Device,List,", FDeviceList);
}
TStringList* TSmartCard::TaskList() {
  return ReadList("System,TaskList,", FTaskList);
}
TStringList* TSmartCard::CardInfo() {
  return ReadList("Card,Info,", FCardInfo);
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
  try {
    HandleNotification(static_cast<int32_t>(wParam), static_cast<uint32_t>(message.LParam));
  } catch (...) {
    Application->HandleException(this);
  }
}

void TSmartCard::HandleNotification(int32_t code, uint32_t packed) {
  const int32_t deviceIndex = static_cast<int8_t>(packed & 0xFF);
  const int32_t signedByte2 = static_cast<int8_t>((packed >> 16) & 0xFF);
  const int32_t unsignedByte2 = static_cast<int32_t>((packed >> 16) & 0xFF);
  const int32_t signedByte3 = static_cast<int8_t>((packed >> 24) & 0xFF);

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
    DeviceList();
    BuildConfigMenu();
    if (OnDeviceListChange)
      OnDeviceListChange(this);
    break;
  case dnDeviceSearch:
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

void TSmartCard::SendUnlock() {
  ExecCommand("Card,Unlock,", nullptr, 0, nullptr, 0);
}

// Device configuration menu -----------------------------------------------

void TSmartCard::SetConfigPopupMenu(TPopupMenu* value) {
  ClearConfigMenu();
  FConfigPopupMenu = value;
  BuildConfigMenu();
}

void TSmartCard::SetConfigMenuItem(TMenuItem* value) {
  ClearConfigMenu();
  FConfigMenuItem = value;
  BuildConfigMenu();
}

void TSmartCard::SetConfigMaxPort(int32_t value) {
  FConfigMaxPort = value;
  BuildConfigMenu();
}

// Takes every item out of menu. Our own entries are destroyed later, at a
// moment when none of them can be in the middle of its click.
void TSmartCard::RemoveMenuItems(TMenuItem* menu) {
  while (menu->Count() > 0) {
    TMenuItem* item = menu->Items(0);
    menu->Delete(0);
    if (item->Owner() == this)
      FRetiredItems.push_back(item);
  }
}

void TSmartCard::BuildConfigMenu() {
  if (FMenuBuilding)
    return;
  FMenuBuilding = true;
  Finally done([this] { FMenuBuilding = false; });
  if (Designing())
    return;
  if (FConfigPopupMenu == nullptr && FConfigMenuItem == nullptr)
    return;
  if (FItemClicks == 0) {
    for (TMenuItem* item : FRetiredItems)
      delete item;
    FRetiredItems.clear();
  }
  const TNotifyEvent popup = [this](TObject* Sender) { ConfigMenuPopup(Sender); };
  const TNotifyEvent click = [this](TObject* Sender) { ConfigItemClick(Sender); };
  if (FConfigPopupMenu != nullptr) {
    FConfigPopupMenu->OnPopup = popup;
    RemoveMenuItems(FConfigPopupMenu->Items());
  }
  if (FConfigMenuItem != nullptr) {
    FConfigMenuItem->OnClick = popup;
    RemoveMenuItems(FConfigMenuItem);
  }
  for (int32_t n = 1; n <= FConfigMaxPort; ++n)
    AddConfigItem("COM" + std::to_string(n), -n, click);
  AddConfigItem("-", 0, nullptr);
  AddConfigItem("Autoselect", 0, click);
  if (FActive) {
    AddConfigItem("-", 0, nullptr);
    for (int j = 0; j < FDeviceList.Count(); ++j)
      AddConfigItem(FDeviceList[j], j + 1, click);
  }
}

void TSmartCard::AddConfigItem(const std::string& caption, int32_t tag,
                               const TNotifyEvent& onClick) {
  const auto add = [&](TMenuItem* menu) {
    auto* item = new TMenuItem(this); // owned by this component
    item->Caption = caption;
    item->Tag = tag;
    item->OnClick = onClick;
    menu->Add(item);
  };
  if (FConfigPopupMenu != nullptr)
    add(FConfigPopupMenu->Items());
  if (FConfigMenuItem != nullptr)
    add(FConfigMenuItem);
}

void TSmartCard::ClearConfigMenu() {
  if (FMenuBuilding || Designing())
    return;
  if (FConfigMenuItem != nullptr) {
    RemoveMenuItems(FConfigMenuItem);
    FConfigMenuItem->OnClick = nullptr;
  }
  if (FConfigPopupMenu != nullptr) {
    RemoveMenuItems(FConfigPopupMenu->Items());
    FConfigPopupMenu->OnPopup = nullptr;
  }
}

void TSmartCard::ConfigMenuPopup(TObject* /*Sender*/) {
  std::string reply;
  try {
    ExecShort("Device,Info,Index,", "", reply);
    if (!ParseInteger(reply, FDeviceIndex))
      FDeviceIndex = -1;
  } catch (...) {
    FDeviceIndex = -1;
  }
  int32_t check = FDeviceIndex == -1 ? -100 : FDeviceIndex + 1;
  ExecShort("Device,Info,Mode,", "", reply);
  if (reply == "auto")
    check = 0;
  const auto mark = [check](TMenuItem* menu) {
    for (int i = 0; i < menu->Count(); ++i)
      menu->Items(i)->Checked = menu->Items(i)->Tag == check;
  };
  if (FConfigMenuItem != nullptr)
    mark(FConfigMenuItem);
  if (FConfigPopupMenu != nullptr)
    mark(FConfigPopupMenu->Items());
}

void TSmartCard::ConfigItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr)
    return;
  item->Enabled = false;
  ++FItemClicks;
  Finally reenable([this, item] {
    item->Enabled = true;
    --FItemClicks;
  });
  std::string command;
  if (item->Tag == 0)
    command = "Device,Select,-1";
  else if (item->Tag < 0)
    command = "Device,SearchComPort," + std::to_string(-static_cast<int64_t>(item->Tag));
  else
    command = "Device,Select," + std::to_string(item->Tag - 1);
  std::string reply;
  ExecShort(command, "", reply);
}
