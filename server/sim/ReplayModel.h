// The devices and cards of a recording as a replay keeps them: the device
// list and the current device of its header, each device's card as the
// recorded events leave it, and the text replies about them that the
// component asks for by itself. Not thread-safe: the replay holds its lock
// around every call.
#pragma once

#include "recording/Recording.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simserver {

class ReplayModel {
public:
  ReplayModel() = default;
  explicit ReplayModel(const recording::Header& header);

  // What a recorded event or card entry tells of the cards.
  void Apply(const recording::Event& event);
  void Apply(const recording::Card& card);

  // Device,Select,: -1 for automatic selection; throws CommandError.
  void Select(int64_t device);
  // Card,Reset,: the current device's card, which answers to reset again
  // with its ATR; throws CommandError without one.
  int32_t ResetCard(recording::Bytes& atr) const;

  int32_t Current() const { return FCurrent; }
  bool Automatic() const { return FAutomatic; }
  std::size_t DeviceCount() const { return FDevices.size(); }
  std::string DeviceList() const;
  std::string DeviceInfo() const;
  std::string CardInfo() const;
  std::string TaskList() const;

private:
  enum class CardState { None, Invalid, Active };
  struct Device {
    std::string line; // as the device list gave it
    CardState card = CardState::None;
    recording::Bytes atr;
    std::string protocol;
  };
  bool Exists(int32_t device) const {
    return device >= 0 && static_cast<std::size_t>(device) < FDevices.size();
  }

  std::vector<Device> FDevices;
  int32_t FCurrent = -1;
  bool FAutomatic = true;
  int32_t FLastActive = -1; // the device of the last card that became active
};

} // namespace simserver
