#include "server/sim/ReplayModel.h"

#include "server/sim/Commands.h"

#include "component/DulmoComand.h"
#include "server/kit/CommandError.h"
#include "server/kit/Vocabulary.h"

namespace simserver {

namespace {

void Line(std::string& reply, const std::string& text) {
  reply += text;
  reply += "\r\n";
}

} // namespace

ReplayModel::ReplayModel(const recording::Header& header)
    : FCurrent(header.current), FAutomatic(header.automatic) {
  for (const std::string& line : header.devices)
    FDevices.push_back({line, CardState::None, {}, {}});
  // The header has one ATR and one protocol, which go to the current device; the others show no
  // card until an event reports one.
  if (Exists(FCurrent) && !header.atr.empty()) {
    Device& current = FDevices[static_cast<std::size_t>(FCurrent)];
    current.card = CardState::Active;
    current.atr = header.atr;
    current.protocol = header.protocol;
  }
}

void ReplayModel::Apply(const recording::Event& event) {
  if (!Exists(event.device))
    return;
  Device& device = FDevices[static_cast<std::size_t>(event.device)];
  switch (event.code) {
  // The ATR and protocol stay stored here; CardInfo returns before it reaches them while the state
  // is None.
  case dnCardWait:
    device.card = CardState::None;
    break;
  case dnCardInvalid:
    device.card = CardState::Invalid;
    break;
  case dnCardValid:
  case dnCardActive:
    device.card = CardState::Active;
    // Noted in manual mode too, because Apply for a card entry looks here for the device that the
    // entry belongs to.
    FLastActive = event.device;
    // The automatic selection goes to the card that became active.
    if (FAutomatic)
      FCurrent = event.device;
    break;
  default:
    break;
  }
}

void ReplayModel::Apply(const recording::Card& card) {
  // With device 0 selected by hand and device 1 the last to become active, the entry goes to
  // device 1. Before any activation it goes to the current device.
  const int32_t target = Exists(FLastActive) ? FLastActive : FCurrent;
  if (!Exists(target))
    return;
  Device& device = FDevices[static_cast<std::size_t>(target)];
  device.atr = card.atr;
  device.protocol = card.protocol;
}

void ReplayModel::Select(int64_t device) {
  // Compared in 64 bits before the narrowing below, so a huge number cannot wrap into a valid
  // index. With two devices, -1, 0 and 1 pass; -2 and 2 throw and leave the selection as it was.
  if (device >= static_cast<int64_t>(FDevices.size()) || device < -1)
    throw serverkit::CommandError(serverkit::ErrDevice,
                                  serverkit::PathText(DulmoCmd::DeviceSelect) + ": no device " +
                                      std::to_string(device));
  // Switching to automatic leaves FCurrent alone until the next card becomes active.
  FAutomatic = device < 0;
  if (!FAutomatic)
    FCurrent = static_cast<int32_t>(device);
}

int32_t ReplayModel::ResetCard(recording::Bytes& atr) const {
  const std::string where = std::string(CardResetPath) + ": ";
  if (!Exists(FCurrent))
    throw serverkit::CommandError(serverkit::ErrDevice, where + "no device");
  const Device& device = FDevices[static_cast<std::size_t>(FCurrent)];
  const std::string in = " in device " + std::to_string(FCurrent);
  if (device.card != CardState::Active)
    throw serverkit::CommandError(
        serverkit::ErrCard,
        where + (device.card == CardState::None ? "no card" : "invalid card") + in);
  atr = device.atr;
  return FCurrent;
}

std::string ReplayModel::DeviceList() const {
  std::string reply;
  for (const Device& device : FDevices)
    Line(reply, device.line);
  return reply;
}

std::string ReplayModel::DeviceInfo() const {
  std::string reply;
  Line(reply, "Index: " + std::to_string(FCurrent));
  Line(reply, std::string("Mode: ") + (FAutomatic ? "auto" : "manual"));
  if (!Exists(FCurrent)) {
    Line(reply, "No device");
    return reply;
  }
  const Device& device = FDevices[static_cast<std::size_t>(FCurrent)];
  Line(reply, "Name: " + device.line);
  Line(reply, std::string("Card: ") + (device.card == CardState::None      ? "no card"
                                       : device.card == CardState::Invalid ? "invalid card"
                                                                           : "card active"));
  Line(reply, "Firmware: replay");
  return reply;
}

std::string ReplayModel::CardInfo() const {
  std::string reply;
  Line(reply, "Device: " + std::to_string(FCurrent));
  if (!Exists(FCurrent)) {
    Line(reply, "State: no device");
    return reply;
  }
  const Device& device = FDevices[static_cast<std::size_t>(FCurrent)];
  if (device.card == CardState::None) {
    Line(reply, "State: no card");
    return reply;
  }
  Line(reply, device.card == CardState::Active ? "State: active" : "State: invalid");
  Line(reply, "ATR: " + recording::Hex(device.atr));
  if (!device.protocol.empty())
    Line(reply, "Protocol: " + device.protocol);
  return reply;
}

std::string ReplayModel::TaskList() const {
  std::string reply;
  Line(reply, "Task 0: card server (replay), " + std::to_string(FDevices.size()) + " devices");
  // Task 0 is the server, so device 0 is listed as task 1. An invalid card counts as present.
  for (std::size_t i = 0; i < FDevices.size(); ++i)
    Line(reply, "Task " + std::to_string(i + 1) + ": " + FDevices[i].line + ", " +
                    (FDevices[i].card == CardState::None ? "waiting for card" : "card present"));
  return reply;
}

} // namespace simserver
