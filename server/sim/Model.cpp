#include "server/sim/Model.h"

#include "server/sim/Commands.h"

#include "component/DulmoComand.h"
#include "server/kit/CommandError.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

namespace simserver {

namespace {

using serverkit::CommandError;
using serverkit::ErrBadArgument;
using serverkit::ErrCard;
using serverkit::ErrDevice;

void Line(std::string& reply, std::string_view text) {
  reply += text;
  reply += "\r\n";
}

std::string Com(int port) {
  return "COM" + std::to_string(port);
}

// The transmission protocol that an answer to reset offers first.
std::string Protocol(const std::vector<uint8_t>& atr) {
  // Bit 0x80 of the second byte, T0, says that TD1 is present; without TD1 the card speaks T=0.
  if (atr.size() < 2 || (atr[1] & 0x80) == 0)
    return "T=0";
  // TA1, TB1 and TC1 stand before TD1 when their bits in T0 are set. For 3B 90 11 81, T0 is 0x90:
  // bit 0x10 moves td1 from 2 to 3, and 0x81 & 0x0F gives "T=1".
  std::size_t td1 = 2;
  for (const int bit : {0x10, 0x20, 0x40})
    if (atr[1] & bit)
      ++td1;
  // An answer to reset cut off before its TD1 counts as T=0 instead of being read past its end.
  return td1 < atr.size() ? "T=" + std::to_string(atr[td1] & 0x0F) : "T=0";
}

} // namespace

// Cards present from the start are set up quietly: no notification goes out, locked stays false
// and FAutoDevice stays -1. A valid card that comes later through InsertIfEmpty is announced,
// locked and remembered.
Model::Model(const Scenario& scenario, NotifyFn notify) : FNotify(std::move(notify)) {
  for (const auto& device : scenario.devices) {
    Device d;
    d.port = device.port;
    d.name = device.name;
    d.card = !device.card ? CardState::None
                          : (IsValidAtr(device.atr) ? CardState::Active : CardState::Invalid);
    d.atr = device.atr;
    FDevices.push_back(std::move(d));
  }
  // Current returns this index unchecked, so it must be negative or below the number of devices.
  FSelected = scenario.selected;
}

// Devices -------------------------------------------------------------------

int Model::Current() const {
  // The one case that gives a negative result, which callers test for before they index FDevices.
  if (FDevices.empty())
    return -1;
  if (FSelected >= 0)
    return FSelected;
  // Removing a card does not reset FAutoDevice, so the state is checked here; a device whose card
  // has gone no longer counts.
  if (FAutoDevice >= 0 && FDevices[FAutoDevice].card == CardState::Active)
    return FAutoDevice;
  // The state is the outer loop, so an active card in device 3 wins over an invalid one in device
  // 0.
  for (const CardState state : {CardState::Active, CardState::Invalid})
    for (std::size_t i = 0; i < FDevices.size(); ++i)
      if (FDevices[i].card == state)
        return static_cast<int>(i);
  return 0;
}

// Only the upper bound is checked, and before FSelected changes, so a failed call keeps the old
// selection. With -1 the mode becomes automatic and the notification names the device that Current
// then finds, not -1, unless there are no devices.
void Model::Select(int64_t device) {
  if (device >= static_cast<int64_t>(FDevices.size()))
    throw CommandError(ErrDevice, serverkit::PathText(DulmoCmd::DeviceSelect) + ": no device " +
                                      std::to_string(device));
  FSelected = static_cast<int>(device);
  Notify(dnCardInfoChange, Current());
}

// Starts from the current device, so a missing or empty first argument leaves that choice in
// place. The result is a valid index into FDevices, which lets Insert and Remove index without a
// check of their own.
int Model::DeviceArgument(std::string_view where, const std::vector<std::string_view>& args) const {
  const std::string prefix = std::string(where) + ": ";
  int64_t index = Current();
  if (!args.empty() && !args[0].empty() && !serverkit::ParseInt(args[0], 0, INT32_MAX, index))
    throw CommandError(ErrBadArgument,
                       prefix + "bad device number " + serverkit::ShowArgument(args[0]));
  // Negative when no number was given and Current found no devices.
  if (index < 0)
    throw CommandError(ErrDevice, prefix + "no device");
  if (index >= static_cast<int64_t>(FDevices.size()))
    throw CommandError(ErrDevice, prefix + "no device " + std::to_string(index));
  return static_cast<int>(index);
}

// The search comes before the limit, so a known port is still answered when the list is full.
// Asking twice for one port adds one device and notifies once.
std::string Model::FindOrAddDevice(int port) {
  std::string reply;
  for (std::size_t i = 0; i < FDevices.size(); ++i)
    if (FDevices[i].port == port) {
      Line(reply, DeviceLine(static_cast<int>(i)));
      return reply;
    }
  if (FDevices.size() >= static_cast<std::size_t>(MaxDevices))
    throw CommandError(ErrDevice, serverkit::PathText(DulmoCmd::SearchComPort) +
                                      ": no room for more than " + std::to_string(MaxDevices) +
                                      " devices");
  Device device;
  device.port = port;
  // Named before it is appended, so the number is the index the device gets: the third one becomes
  // "Reader 2".
  device.name = "Reader " + std::to_string(FDevices.size());
  FDevices.push_back(std::move(device));
  Line(reply, DeviceLine(static_cast<int>(FDevices.size() - 1)));
  // Device -1 because the change is to the list and not to a single device.
  Notify(dnDeviceListChange, -1);
  Notify(dnTaskListChange, -1);
  return reply;
}

std::string Model::DeviceLine(int index) const {
  return FDevices[index].name + " on " + Com(FDevices[index].port);
}

// The lock only shows for an active card; the other two states return before it is looked at.
std::string Model::CardStateText(const Device& device) const {
  switch (device.card) {
  case CardState::None:
    return "no card";
  case CardState::Invalid:
    return "invalid card";
  case CardState::Active:
    break;
  }
  return device.locked ? "card locked" : "card active";
}

void Model::Notify(int32_t code, int device, int byte2, int byte3) {
  FNotify(code, device, byte2, byte3);
}

// Cards ---------------------------------------------------------------------

void Model::Insert(int device, const std::vector<uint8_t>& atr) {
  // Tested here because InsertIfEmpty would return without a word. The index is used unchecked, so
  // the caller passes one that exists.
  if (FDevices[device].card != CardState::None)
    throw CommandError(ErrCard,
                       "Card,Insert: device " + std::to_string(device) + " holds a card already");
  InsertIfEmpty(device, atr);
}

// Works silently on a missing or occupied device. Otherwise the order of notifications is fixed:
// detected, then valid and active or else invalid, then the card and task information that changed
// as a result.
void Model::InsertIfEmpty(int device, const std::vector<uint8_t>& atr) {
  if (!Exists(device) || FDevices[device].card != CardState::None)
    return;
  Device& d = FDevices[device];
  d.atr = atr;
  Notify(dnCardDetect, device);
  if (IsValidAtr(atr)) {
    // The state is set before the notifications that report it, so whoever reacts to them by
    // asking the model finds the new card.
    d.card = CardState::Active;
    d.locked = true;
    // Makes this the current device in automatic mode, even when a device with a lower index has
    // an active card too.
    FAutoDevice = device;
    Notify(dnCardValid, device);
    Notify(dnCardActive, device);
  } else {
    d.card = CardState::Invalid;
    d.locked = false;
    Notify(dnCardInvalid, device);
  }
  Notify(dnCardInfoChange, device);
  Notify(dnTaskListChange, device);
}

void Model::Remove(int device) {
  // Turns the silent return of RemoveIfPresent into an error; as in Insert, the index has to
  // exist.
  if (FDevices[device].card == CardState::None)
    throw CommandError(ErrCard, "Card,Remove: no card in device " + std::to_string(device));
  RemoveIfPresent(device);
}

void Model::RemoveIfPresent(int device) {
  if (!Exists(device) || FDevices[device].card == CardState::None)
    return;
  Device& d = FDevices[device];
  // The device is emptied before the first notification, so that no reply made in answer to one
  // still shows the old card or its ATR.
  d.card = CardState::None;
  d.locked = false;
  d.atr.clear();
  Notify(dnCardWait, device);
  Notify(dnCardInfoChange, device);
  Notify(dnTaskListChange, device);
}

// Does not look at the lock: Unlock has to get through with a locked card, and Apdu makes that
// test itself.
int Model::UsableCard(std::string_view path) const {
  const int device = Current();
  const std::string where = std::string(path) + ": ";
  if (device < 0)
    throw CommandError(ErrDevice, where + "no device");
  const Device& d = FDevices[device];
  const std::string in = " in device " + std::to_string(device);
  if (d.card == CardState::None)
    throw CommandError(ErrCard, where + "no card" + in);
  if (d.card == CardState::Invalid)
    throw CommandError(ErrCard, where + "invalid card" + in);
  return device;
}

void Model::Unlock() {
  const int device = UsableCard(DulmoCommandPath(DulmoCmd::CardUnlock));
  Device& d = FDevices[device];
  // Unlocking a card that is not locked succeeds without notifications.
  if (d.locked) {
    d.locked = false;
    Notify(dnCardInfoChange, device);
    Notify(dnTaskListChange, device);
  }
}

std::vector<uint8_t> Model::Reset() {
  const std::string_view path = CardResetPath;
  const int device = UsableCard(path);
  if (FDevices[device].locked)
    throw CommandError(ErrCard, std::string(path) + ": the card in device " +
                                    std::to_string(device) + " is locked (" +
                                    std::string(DulmoCmd::CardUnlock) + " releases it)");
  FPending.clear();
  // The card is valid and active again, with its card information read anew.
  Notify(dnCardValid, device);
  Notify(dnCardActive, device);
  Notify(dnCardInfoChange, device);
  return FDevices[device].atr;
}

// Refusals by the server, such as a locked card, are thrown; refusals by the card come back as
// status words in a normal response.
std::string Model::Apdu(std::string_view request, bool automatic) {
  const std::string_view path =
      DulmoCommandPath(automatic ? DulmoCmd::CardApduAuto : DulmoCmd::CardApdu);
  const int device = UsableCard(path);
  if (FDevices[device].locked)
    throw CommandError(ErrCard, std::string(path) + ": the card in device " +
                                    std::to_string(device) + " is locked (" +
                                    std::string(DulmoCmd::CardUnlock) + " releases it)");
  // Cleared only after the checks, so a command refused above leaves the trace of the one before
  // it readable.
  FTrace.clear();
  // Adapts Emulate, which works on strings, to the byte vectors of the exchange functions. The
  // lambda uses this and is called only while Apdu runs.
  const serverkit::Transmit card = [this](const serverkit::Bytes& command) {
    const std::string response =
        Emulate(std::string_view(reinterpret_cast<const char*>(command.data()), command.size()));
    return serverkit::Bytes(response.begin(), response.end());
  };
  const serverkit::Bytes apdu(request.begin(), request.end());
  const serverkit::Bytes response = automatic ? serverkit::ExchangeT0Auto(apdu, card, &FTrace)
                                              : serverkit::ExchangeOnce(apdu, card, &FTrace);
  return std::string(response.begin(), response.end());
}

std::string Model::Trace() const {
  return serverkit::TraceText(FTrace);
}

// Plays the card for one command APDU. The class byte is not looked at; the instruction byte
// selects the answer, and errors are status words. Each path ends in SW1 SW2, after the data if
// there is some.
std::string Model::Emulate(std::string_view request) {
  std::string reply;
  const auto status = [&reply](uint8_t sw1, uint8_t sw2) {
    reply += static_cast<char>(sw1);
    reply += static_cast<char>(sw2);
    return reply;
  };
  const auto byte = [&request](std::size_t i) { return static_cast<uint8_t>(request[i]); };
  // What GET RESPONSE would fetch is there for the next command only.
  std::string pending;
  // The swap empties FPending even if the request turns out to be malformed; only GET RESPONSE
  // puts the bytes back.
  pending.swap(FPending);
  if (request.size() < 4)
    return status(0x67, 0x00);
  // Short APDU: header, then nothing, Le, Lc and data, or Lc, data and Le.
  std::string_view data;
  bool hasLe = false;
  int le = 0;
  if (request.size() == 5) {
    hasLe = true;
    // A Le byte of 0 stands for 256, in both places where Le can be.
    le = byte(4) == 0 ? 256 : byte(4);
  } else if (request.size() > 5) {
    const std::size_t lc = byte(4);
    // The length must fit Lc exactly, with one more byte allowed for Le. With Lc 2, 7 bytes carry
    // no Le and 8 bytes do; 9 give 67 00. Lc 0 in front of more bytes is refused too, so extended
    // lengths do not get through.
    if (lc == 0 || (request.size() != 5 + lc && request.size() != 6 + lc))
      return status(0x67, 0x00);
    data = request.substr(5, lc);
    if (request.size() == 6 + lc) {
      hasLe = true;
      le = byte(5 + lc) == 0 ? 256 : byte(5 + lc);
    }
  }
  switch (byte(1)) {
  case 0xC0: // GET RESPONSE
    FPending.swap(pending);
    return EmulateT0(byte(1), data, hasLe, le, byte(2), byte(3));
  case 0x88: // INTERNAL AUTHENTICATE, GET DATA: as a T=0 card answers
  case 0xCA:
    return EmulateT0(byte(1), data, hasLe, le, byte(2), byte(3));
  case 0xA4: // SELECT: the name selected comes back
    reply.assign(data);
    return status(0x90, 0x00);
  case 0xB0: { // READ BINARY: byte i of the file is its offset's low byte
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    // P1 is the high byte. Offset 01 FE with Le 4 reads FE FF 00 01, as the low byte wraps.
    const int offset = byte(2) << 8 | byte(3);
    for (int i = 0; i < le; ++i)
      reply += static_cast<char>((offset + i) & 0xFF);
    return status(0x90, 0x00);
  }
  case 0xD6: // UPDATE BINARY
    return status(data.empty() ? 0x67 : 0x90, 0x00);
  case 0x84: // GET CHALLENGE
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    for (int i = 0; i < le; ++i) {
      // Starts from a fixed value, so a new Model gives the same challenges in the same order. The
      // unsigned product wraps at 32 bits, and the byte comes from bits 16 to 23 because the low
      // bits of such a generator repeat quickly.
      FChallenge = FChallenge * 1103515245u + 12345u;
      reply += static_cast<char>(FChallenge >> 16);
    }
    return status(0x90, 0x00);
  default:
    return status(0x6D, 0x00);
  }
}

// Relies on Emulate having sorted out FPending: empty for 0x88 and 0xCA, the waiting bytes for
// 0xC0.
std::string Model::EmulateT0(uint8_t ins, std::string_view data, bool hasLe, int le, uint8_t p1,
                             uint8_t p2) {
  std::string reply;
  const auto status = [&reply](uint8_t sw1, uint8_t sw2) {
    reply += static_cast<char>(sw1);
    reply += static_cast<char>(sw2);
    return reply;
  };
  switch (ins) {
  case 0x88: { // the answer, 8 bytes from the challenge, waits for GET RESPONSE
    if (data.empty())
      return status(0x67, 0x00);
    // Short data is used again from its start. The single byte 01 gives A4 for i = 0 (01 xor A5)
    // and A7 for i = 1 (01 xor A6); the status is then 61 08.
    for (std::size_t i = 0; i < 8; ++i)
      FPending += static_cast<char>(static_cast<uint8_t>(data[i % data.size()]) ^ (0xA5 + i));
    return status(0x61, static_cast<uint8_t>(FPending.size()));
  }
  case 0xCA: { // a data object of 4 bytes: P1 P2 01 02; any other Le is wrong
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    constexpr int Size = 4;
    // Le 0 arrives as 256 and so gets 6C 04 as well; the repeat with Le 4 succeeds.
    if (le != Size)
      return status(0x6C, Size);
    reply = {static_cast<char>(p1), static_cast<char>(p2), 0x01, 0x02};
    return status(0x90, 0x00);
  }
  default: { // 0xC0 GET RESPONSE: Le bytes of what is waiting
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    if (FPending.empty())
      return status(0x69, 0x85);
    const auto waiting = static_cast<int>(FPending.size());
    // With 8 bytes waiting, Le 0 counts as 256 and gives 6C 08.
    if (le > waiting) // still there for a GET RESPONSE with the right Le
      return status(0x6C, static_cast<uint8_t>(waiting));
    reply = FPending.substr(0, static_cast<std::size_t>(le));
    FPending.erase(0, static_cast<std::size_t>(le));
    // Le 3 out of 8 returns three bytes and 61 05, and the next GET RESPONSE goes on from there.
    if (!FPending.empty())
      return status(0x61, static_cast<uint8_t>(FPending.size()));
    return status(0x90, 0x00);
  }
  }
}

// Text replies --------------------------------------------------------------

std::string Model::DeviceList() const {
  std::string reply;
  for (int i = 0; i < static_cast<int>(FDevices.size()); ++i)
    Line(reply, DeviceLine(i));
  return reply;
}

std::string Model::TaskList() const {
  std::string reply;
  Line(reply, "Task 0: card server, " + std::to_string(FDevices.size()) + " devices");
  // Task 0 is the server, so device i appears as task i + 1.
  for (std::size_t i = 0; i < FDevices.size(); ++i) {
    const Device& d = FDevices[i];
    const std::string state = d.card == CardState::None ? "waiting for card" : CardStateText(d);
    Line(reply,
         "Task " + std::to_string(i + 1) + ": " + DeviceLine(static_cast<int>(i)) + ", " + state);
  }
  return reply;
}

std::string Model::DeviceInfo() const {
  std::string reply;
  const int current = Current();
  // Index and mode come before the test, so they are reported without devices too, the index as
  // -1.
  Line(reply, "Index: " + std::to_string(current));
  Line(reply, std::string("Mode: ") + (Automatic() ? "auto" : "manual"));
  if (current < 0) {
    Line(reply, "No device");
    return reply;
  }
  const Device& d = FDevices[current];
  Line(reply, "Name: " + d.name);
  Line(reply, "Port: " + Com(d.port));
  Line(reply, "Card: " + CardStateText(d));
  Line(reply, "Firmware: SIM 2.04");
  return reply;
}

std::string Model::CardInfo() const {
  std::string reply;
  const int current = Current();
  Line(reply, "Device: " + std::to_string(current));
  if (current < 0) {
    Line(reply, "State: no device");
    return reply;
  }
  const Device& d = FDevices[current];
  Line(reply, "Port: " + Com(d.port));
  // The reply grows with the state: no ATR without a card, and protocol and lock only for an
  // active one, whose ATR passed IsValidAtr.
  switch (d.card) {
  case CardState::None:
    Line(reply, "State: no card");
    return reply;
  case CardState::Invalid:
    Line(reply, "State: invalid");
    Line(reply, "ATR: " + serverkit::HexString(d.atr));
    return reply;
  case CardState::Active:
    break;
  }
  Line(reply, "State: active");
  Line(reply, "ATR: " + serverkit::HexString(d.atr));
  Line(reply, "Protocol: " + Protocol(d.atr));
  Line(reply, std::string("Locked: ") + (d.locked ? "yes" : "no"));
  return reply;
}

} // namespace simserver
