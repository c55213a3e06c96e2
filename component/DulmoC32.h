// TSmartCard: binds a host program to the card server through the client
// library DULMO32.DLL, loaded at run time. It sends text commands with
// request and reply bytes, splits text replies into string lists, turns the
// server's notifications into events and keeps a device-selection menu.
#pragma once

#include "component/DulmoComand.h"
#include "platform/Classes.h"
#include "platform/Menus.h"
#include "platform/WinApi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using TCardEvent = std::function<void(TObject* Sender, int32_t DeviceIndex)>;
using TCardLockEvent = std::function<void(TObject* Sender, int32_t DeviceIndex, int32_t TaskIndex)>;
using TProgressEvent = std::function<void(TObject* Sender, int32_t DeviceIndex, int32_t Progress)>;
using TSearchEvent = std::function<void(TObject* Sender, int32_t Port, int32_t Progress)>;

// Where the latest client library can be had; shown in the load errors.
extern const char* const DulmoDownloadAddress;

// One choice of the device menu: a COM port to search for a reader,
// automatic selection, or a device of DeviceList.
struct TDeviceChoice {
  enum class TKind { ComPort, Auto, Device };
  TKind kind = TKind::Auto;
  int32_t number = 0;   // the port, or the device's index in DeviceList; 0 for Auto
  std::string caption;  // "COM3", "Autoselect", or the device's line unchanged
  bool checked = false; // the current choice, as the last refresh found it
};

class TSmartCard : public TComponent {
public:
  static constexpr int32_t ListReplyCapacity = 32768;
  static constexpr int32_t ShortReplyCapacity = 255;
  static constexpr int32_t ErrTextCapacity = 254;
  // Zero bytes behind the capacity of every buffer handed to the library,
  // never told to it and never read as reply: room for a conversion of ours
  // that crosses the capacity by one hex line (128 bytes at most), and for
  // a library that writes a little past what it was told (a terminating
  // zero, a text of fixed size) without reaching memory that is not ours.
  static constexpr std::size_t LibrarySlack = 4096;

  explicit TSmartCard(TComponent* AOwner);
  ~TSmartCard() override;

  // Published properties, in the order a stored form sets them.
  TMenuItem* ConfigMenuItem() const { return FConfigMenuItem; }
  void SetConfigMenuItem(TMenuItem* value);
  TPopupMenu* ConfigPopupMenu() const { return FConfigPopupMenu; }
  void SetConfigPopupMenu(TPopupMenu* value);
  int32_t ConfigMaxPort() const { return FConfigMaxPort; }
  void SetConfigMaxPort(int32_t value);
  bool Active() const { return FActive; }
  void SetActive(bool value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // Each read sends its command and refills the same list object.
  TStringList* DeviceInfo();
  TStringList* DeviceList();
  TStringList* TaskList();
  TStringList* CardInfo();
  bool AutoUnlock() const { return FAutoUnlock; }
  void SetAutoUnlock(bool value) { FAutoUnlock = value; }

  TCardEvent OnCardDetect;
  TCardEvent OnCardActive;
  TCardEvent OnCardValid;
  TCardEvent OnCardInvalid;
  TCardEvent OnCardWait;
  TCardLockEvent OnCardLock;
  TCardEvent OnDeviceError;
  TSearchEvent OnDeviceSearch;
  TProgressEvent OnProgress;
  TNotifyEvent OnCardInfoChange;
  TNotifyEvent OnTaskListChange;
  TNotifyEvent OnDeviceListChange;

  // Sends one command; returns the reply length, within 0 .. replyCapacity.
  // Request and reply may be the same buffer.
  int32_t ExecCommand(const std::string& command, void* request, int32_t requestLength, void* reply,
                      int32_t replyCapacity);
  // One call of the library, for a gate: calling it calls the library and
  // gives its result. Refers to the caller's frame, without a copy.
  class TLibraryCall {
  public:
    template <class F>
    explicit TLibraryCall(const F& call)
        : FCall(&call), FRun([](const void* f) { return (*static_cast<const F*>(f))(); }) {}
    int32_t operator()() const { return FRun(FCall); }

  private:
    const void* FCall;
    int32_t (*FRun)(const void*);
  };
  // Where a gate is set, every call of the library that ExecCommand makes
  // (the command, and the error text after a failure) goes through it: the
  // gate runs call and returns its result, or raises. A host that limits
  // how long a call may take sets one; command names the call (Latin-1).
  using TCallGate = std::function<int32_t(const std::string& command, const TLibraryCall& call)>;
  void SetCallGate(TCallGate gate) { FCallGate = std::move(gate); }

  // A command whose request and reply are short texts.
  void ExecShort(const std::string& command, const std::string& request, std::string& reply);
  // Sends a command and puts its text reply into list, one entry per line,
  // control bytes shown as '#' and two hex digits. No list: nothing is sent.
  void CommandToList(const std::string& command, TStringList* list);

  // The device choices, in the order of the Config menu: COM1 up to
  // COM<ConfigMaxPort>, Autoselect, and while active one per line of
  // DeviceList as last read. The menu is built from them; checked is what
  // the last RefreshDeviceChoices found.
  std::vector<TDeviceChoice> DeviceChoices() const;
  // Asks the server for the current device ("Device,Info,Index,", a failure
  // read as -1) and mode ("Device,Info,Mode,") and marks the matching
  // choice, as the Config menu does each time it opens. A failed mode query
  // raises and leaves the marks as they were.
  void RefreshDeviceChoices();
  // Sends the choice's command: "Device,SearchComPort,<port>",
  // "Device,Select,-1" for Autoselect, "Device,Select,<index>". The reply
  // is not used; a failure raises.
  void ChooseDevice(const TDeviceChoice& choice);

  // The hidden window that receives the server's notifications.
  HWND NotifyWnd() const { return FNotifyWnd; }
  // The current device index as the last menu popup read it.
  int32_t DeviceIndex() const { return FDeviceIndex; }
  // The library module while one is held; a load failure code below 32.
  HMODULE LibHandle() const { return FLibHandle; }
  int32_t ServerHandle() const { return FServerHandle; }
  // What the library returned for the last command that ExecCommand passed
  // to it: above 0 the server's error code, 0 or less success.
  int32_t LastResult() const { return FLastResult; }

protected:
  // Drops the reference to a menu of the host's that is being destroyed.
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  [[noreturn]] void ReportError(const std::string& text);
  void Activate();
  void Deactivate();
  TStringList* ReadList(std::string_view command, TStringList& list);

  void NotifyWndProc(TMessage& message);
  void HandleNotification(int32_t code, uint32_t packed);
  void SendUnlock();

  void BuildConfigMenu();
  void ClearConfigMenu();
  void AddConfigItem(const std::string& caption, int32_t tag, const TNotifyEvent& onClick);
  void RemoveMenuItems(TMenuItem* menu);
  template <class TMenu> void SetConfigMenu(TMenu*& field, TMenu* value);
  void ForgetMenu(TComponent* menu);
  void UnhookMenus();
  void ConfigMenuPopup(TObject* Sender);
  void ConfigItemClick(TObject* Sender);
  void MarkConfigItems(TMenuItem* menu) const;

  TMenuItem* FConfigMenuItem = nullptr;
  TPopupMenu* FConfigPopupMenu = nullptr;
  int32_t FConfigMaxPort = 4;
  bool FActive = false;
  bool FEnabled = true;
  bool FAutoUnlock = false;

  TDulmoComand FCommandProc = nullptr;
  TCallGate FCallGate;
  HMODULE FLibHandle = 0;
  int32_t FServerHandle = 0;
  int32_t FLastResult = 0;
  int32_t FDeviceIndex = 0;
  // The menu tag of the current choice, as the last refresh found it.
  std::optional<int32_t> FCheckTag;
  std::string FErrText;
  HWND FNotifyWnd = nullptr;
  bool FMenuBuilding = false;
  int FItemClicks = 0;
  std::vector<TMenuItem*> FRetiredItems;

  TStringList FDeviceInfo;
  TStringList FDeviceList;
  TStringList FTaskList;
  TStringList FCardInfo;
};
