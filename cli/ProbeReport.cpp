#include "cli/ProbeReport.h"

#include "explain/ReaderFacts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace probe {

namespace {

constexpr std::string_view Separator = ": ";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A key for a label that the table does not know: "Some label (kHz)" gives
// "some_label_khz".
std::string KeyOf(std::string_view label) {
  std::string key;
  for (const char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!key.empty() && key.back() != '_')
      key += '_';
  }
  while (!key.empty() && key.back() == '_')
    key.pop_back();
  return key;
}

// The fact of "name: value", where "not told" (and a reason after it in
// brackets) is no value.
TFact FactOf(std::string label, std::string key, std::string_view value) {
  TFact fact{std::move(label), std::move(key), std::nullopt, {}};
  if (StartsWith(value, explain::NotTold)) {
    std::string_view note = value.substr(explain::NotTold.size());
    if (StartsWith(note, " (") && note.back() == ')')
      note = note.substr(2, note.size() - 3);
    fact.note = note;
  } else {
    fact.value = std::string(value);
  }
  return fact;
}

// The state a "Features: ..." or "Properties: ..." line gives its list.
void ListState(std::string_view state, std::optional<std::vector<TFact>>& list, std::string& note) {
  if (state == explain::NoneTold) {
    list.emplace();
    return;
  }
  list.reset();
  if (StartsWith(state, explain::NotTold)) {
    state.remove_prefix(explain::NotTold.size());
    if (StartsWith(state, " (") && state.back() == ')')
      state = state.substr(2, state.size() - 3);
  }
  note = state;
}

void AddTo(std::optional<std::vector<TFact>>& list, std::string_view line) {
  const std::size_t colon = line.find(Separator);
  if (colon == std::string_view::npos)
    return;
  const std::string name(line.substr(0, colon));
  if (!list)
    list.emplace();
  list->push_back({name, name, std::string(line.substr(colon + Separator.size())), {}});
}

std::optional<std::string> Find(const std::optional<std::vector<TFact>>& list,
                                const std::string& key) {
  if (list)
    for (const TFact& fact : *list)
      if (fact.key == key)
        return fact.value;
  return std::nullopt;
}

} // namespace

std::optional<TFigures> Figures(std::vector<double> ms) {
  if (ms.empty())
    return std::nullopt;
  std::sort(ms.begin(), ms.end());
  const auto rank = [&ms](double percent) {
    const auto index = static_cast<std::size_t>(std::ceil(percent / 100 * ms.size()));
    return ms[std::clamp<std::size_t>(index, 1, ms.size()) - 1];
  };
  return TFigures{ms.front(), rank(50), rank(95), rank(99), ms.back()};
}

double RoundMs(double ms) {
  return std::round(ms * 1000) / 1000;
}

std::optional<TSteadiness> Steadiness(const std::vector<double>& ms) {
  if (ms.size() < 2)
    return std::nullopt;
  const auto middle = ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2);
  const TFigures first = *Figures({ms.begin(), middle});
  const TFigures second = *Figures({middle, ms.end()});
  TSteadiness steadiness{first.p50, second.p50, 0};
  if (first.p50 > 0)
    steadiness.spreadPercent = (second.p50 - first.p50) / first.p50 * 100;
  return steadiness;
}

bool ParseHex(const std::string& text, Bytes& bytes, std::string& error) {
  bytes.clear();
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (c != ' ' && c != ':' && c != '\t') {
      error = "is no hex (hex bytes: 00 84 00 00 08)";
      return false;
    }
  }
  if (digits.size() % 2 != 0) {
    error = "is no whole number of hex bytes";
    return false;
  }
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

TApduShape ShapeOf(const Bytes& apdu) {
  TApduShape shape;
  const std::size_t n = apdu.size();
  if (n < 4)
    return shape;
  if (n <= 5) { // case 1, case 2 short
    shape.valid = true;
    return shape;
  }
  if (apdu[4] != 0) { // case 3 or 4 short
    shape.dataLength = apdu[4];
    shape.valid = n == 5 + shape.dataLength || n == 6 + shape.dataLength;
    return shape;
  }
  if (n < 7)
    return shape;
  shape.extended = true;
  if (n == 7) { // case 2 extended
    shape.valid = true;
    return shape;
  }
  shape.dataLength = static_cast<std::size_t>(apdu[5]) << 8 | apdu[6];
  shape.valid = shape.dataLength > 0 && (n == 7 + shape.dataLength || n == 9 + shape.dataLength);
  return shape;
}

void ReadAttributes(const std::vector<std::string>& lines, TDeclared& declared) {
  declared.whyNotTold.clear();
  declared.attributes.clear();
  std::vector<bool> used(lines.size(), false);
  for (const explain::TReaderAttribute& attribute : explain::ReaderAttributes()) {
    const std::string prefix = std::string(attribute.label) + std::string(Separator);
    TFact fact{attribute.label, attribute.key, std::nullopt, {}};
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!used[i] && StartsWith(lines[i], prefix)) {
        fact = FactOf(attribute.label, attribute.key,
                      std::string_view(lines[i]).substr(prefix.size()));
        used[i] = true;
        break;
      }
    declared.attributes.push_back(std::move(fact));
  }
  // What this dulmo does not know yet is kept as it comes.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(Separator);
    if (used[i] || colon == std::string::npos || colon == 0)
      continue;
    const std::string label = lines[i].substr(0, colon);
    declared.attributes.push_back(
        FactOf(label, KeyOf(label), std::string_view(lines[i]).substr(colon + Separator.size())));
  }
}

void ReadFeatures(const std::vector<std::string>& lines, TDeclared& declared) {
  declared.features.reset();
  declared.properties.reset();
  declared.featuresNote.clear();
  declared.propertiesNote.clear();
  for (const std::string& line : lines) {
    const std::string_view text = line;
    if (StartsWith(text, explain::FeaturesLabel))
      ListState(text.substr(explain::FeaturesLabel.size()), declared.features,
                declared.featuresNote);
    else if (StartsWith(text, explain::PropertiesLabel))
      ListState(text.substr(explain::PropertiesLabel.size()), declared.properties,
                declared.propertiesNote);
    else if (StartsWith(text, explain::FeatureLabel))
      AddTo(declared.features, text.substr(explain::FeatureLabel.size()));
    else if (StartsWith(text, explain::PropertyLabel))
      AddTo(declared.properties, text.substr(explain::PropertyLabel.size()));
  }
  if (declared.features)
    declared.featuresNote.clear();
  if (declared.properties)
    declared.propertiesNote.clear();
}

void AttributesNotTold(const std::string& why, TDeclared& declared) {
  ReadAttributes({}, declared);
  declared.whyNotTold = why;
}

void FeaturesNotTold(const std::string& why, TDeclared& declared) {
  declared.features.reset();
  declared.properties.reset();
  declared.featuresNote = why;
  declared.propertiesNote = why;
}

std::optional<std::string> Attribute(const TDeclared& declared, const std::string& key) {
  for (const TFact& fact : declared.attributes)
    if (fact.key == key)
      return fact.value;
  return std::nullopt;
}

std::optional<std::string> Feature(const TDeclared& declared, const std::string& name) {
  return Find(declared.features, name);
}

std::optional<std::string> Property(const TDeclared& declared, const std::string& name) {
  return Find(declared.properties, name);
}

std::string Hex(const Bytes& bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : bytes) {
    if (!text.empty())
      text += ' ';
    text += Digits[byte >> 4];
    text += Digits[byte & 15];
  }
  return text;
}

} // namespace probe
