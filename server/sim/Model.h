// The devices of the simulated card server and the cards in them: which
// device is current, what inserting, removing and unlocking a card does,
// the card's answers to APDUs, and the text replies about devices, cards
// and tasks. Failures throw serverkit::CommandError; what happens is
// announced through the notify function given. Not thread-safe: the
// connection holds its lock around every call.
#pragma once

#include "server/sim/Scenario.h"

#include "server/kit/ApduChain.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simserver {

class Model {
public:
  // code, device index (lParam byte 0), byte 2, byte 3.
  using NotifyFn = std::function<void(int32_t code, int device, int byte2, int byte3)>;

  Model(const Scenario& scenario, NotifyFn notify);

  // The device that card commands go to: the selected one, or in automatic
  // mode the device of the card inserted last while it is active, else the
  // first with an active card, else the first with any card, else device
  // 0; -1 without devices.
  int Current() const;
  bool Automatic() const { return FSelected < 0; }
  std::size_t DeviceCount() const { return FDevices.size(); }

  // -1: automatic selection.
  void Select(int64_t device);
  // The device named by the optional argument (default: the current one).
  int DeviceArgument(std::string_view where, const std::vector<std::string_view>& args) const;
  // The line of the device on port, which is added when there is none.
  std::string FindOrAddDevice(int port);

  void Insert(int device, const std::vector<uint8_t>& atr);
  void Remove(int device);
  // The events of the scenario: skipped when they would fail (a device
  // that does not exist included).
  void InsertIfEmpty(int device, const std::vector<uint8_t>& atr);
  void RemoveIfPresent(int device);

  void Unlock();
  // Card,Reset,: the current device's card answers to reset again; what
  // waited for GET RESPONSE is gone. Returns the ATR.
  std::vector<uint8_t> Reset();
  // The response APDU of the current device's card: data and SW1 SW2.
  // automatic: the T=0 procedure bytes 61xx and 6Cxx are followed
  // (Card,ApduAuto,). Either way the exchanges are kept for Trace.
  std::string Apdu(std::string_view request, bool automatic = false);
  // The exchanges of the last APDU command (Card,Trace,).
  std::string Trace() const;

  std::string DeviceList() const;
  std::string TaskList() const;
  std::string DeviceInfo() const;
  std::string CardInfo() const;

private:
  enum class CardState { None, Invalid, Active };
  struct Device {
    int port = 0;
    std::string name;
    CardState card = CardState::None;
    bool locked = false;
    std::vector<uint8_t> atr;
  };

  bool Exists(int device) const {
    return device >= 0 && static_cast<std::size_t>(device) < FDevices.size();
  }
  std::string DeviceLine(int index) const;
  std::string CardStateText(const Device& device) const;
  void Notify(int32_t code, int device, int byte2 = 0, int byte3 = 0);
  // The current device's card when it can take commands; throws else.
  int UsableCard(std::string_view path) const;
  std::string Emulate(std::string_view request);
  // The card's answers that need a GET RESPONSE (61xx) or a second try
  // with the right Le (6Cxx), as a T=0 card gives them.
  std::string EmulateT0(uint8_t ins, std::string_view data, bool hasLe, int le, uint8_t p1,
                        uint8_t p2);

  const NotifyFn FNotify;
  std::vector<Device> FDevices;
  int FSelected = -1; // -1: automatic selection
  int FAutoDevice = -1;
  uint32_t FChallenge = 0x2F6B1D37;
  std::string FPending; // what GET RESPONSE fetches
  serverkit::Trace FTrace;
};

} // namespace simserver
