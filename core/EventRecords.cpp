#include "core/EventRecords.h"

#include "textconv/MyStr.h"

std::string EventLogLine(TEventKind kind, int32_t device, int32_t value) {
  constexpr std::string_view Device = "{device}";
  constexpr std::string_view Value = "{value}";
  const std::string_view text = DulmoEventOf(kind).logText;
  std::string line;
  line.reserve(text.size() + 8);
  std::size_t from = 0;
  for (std::size_t brace = text.find('{'); brace != std::string_view::npos;
       brace = text.find('{', from)) {
    line.append(text, from, brace - from);
    const std::string_view rest = text.substr(brace);
    if (rest.substr(0, Device.size()) == Device) {
      line += IntToDecStr(device, 0);
      from = brace + Device.size();
    } else if (rest.substr(0, Value.size()) == Value) {
      line += IntToDecStr(value, 0);
      from = brace + Value.size();
    } else {
      line += '{';
      from = brace + 1;
    }
  }
  line.append(text, from);
  return line;
}

std::string EventLogText(const TCardEventInfo& event) {
  return EventLogLine(event.kind, event.device, event.value);
}
