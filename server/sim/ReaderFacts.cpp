#include "server/sim/ReaderFacts.h"

#include "explain/ReaderFacts.h"
#include "server/kit/Numbers.h"

#include <algorithm>
#include <cstdio>

namespace simserver {

namespace {

using Lines = ScenarioFacts::Lines;

std::string Shown(std::string_view text) {
  return serverkit::ShowText(text, 40);
}

bool Fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return false;
}

// A value as a line shows it: not empty, no control characters.
bool Value(std::string_view text, const std::string& what, std::string& problem) {
  if (text.empty())
    return Fail(problem, "missing value of " + what);
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 32 && c != '\t')
      return Fail(problem, "bad value of " + what + " '" + Shown(text) + "'");
  return true;
}

std::string_view NextWord(std::string_view& rest) {
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  return word;
}

bool Declared(const Lines& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(),
                     [name](const auto& line) { return line.first == name; });
}

// "none": the list is there and empty.
bool None(std::string_view rest, const Lines& lines, const char* what, std::string& problem) {
  if (!rest.empty())
    return Fail(problem, "unexpected '" + Shown(rest) + "'");
  return lines.empty() || Fail(problem, std::string(what) + " declared already: none is none");
}

// 0x and up to eight hex digits, or decimal, as 32 bits: "0x42330006".
bool ControlCode(std::string_view text, std::string& code) {
  uint32_t value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10)
      return false;
    for (const char c : text.substr(2)) {
      const int digit = serverkit::HexValue(c);
      if (digit < 0)
        return false;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
  } else {
    int64_t number = 0;
    if (!serverkit::ParseInt(text, 0, UINT32_MAX, number))
      return false;
    value = static_cast<uint32_t>(number);
  }
  char shown[16];
  std::snprintf(shown, sizeof shown, "0x%08X", static_cast<unsigned>(value));
  code = shown;
  return true;
}

bool Attribute(std::string_view rest, ScenarioFacts& facts, std::string& problem) {
  const std::size_t colon = rest.find(':');
  const std::string_view label = rest.substr(0, colon);
  if (colon == std::string_view::npos || explain::FindAttribute(label) == nullptr)
    return Fail(problem, "unknown attribute '" + Shown(label) +
                             "' (an attribute's label and ': ', as in Max IFSD: 254)");
  std::string_view value = rest.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  if (!Value(value, std::string(label), problem))
    return false;
  if (Declared(facts.attributes, label))
    return Fail(problem, "attribute " + std::string(label) + " declared already");
  facts.attributes.emplace_back(label, value);
  return true;
}

bool Feature(std::string_view rest, ScenarioFacts& facts, std::string& problem) {
  Lines& features = facts.features ? *facts.features : facts.features.emplace();
  const std::string_view name = NextWord(rest);
  if (name == explain::NoneTold)
    return None(rest, features, "features", problem);
  if (!explain::FeatureTag(name))
    return Fail(problem, "unknown feature '" + Shown(name) + "' (FEATURE_VERIFY_PIN_DIRECT, ...)");
  std::string code;
  if (!ControlCode(rest, code))
    return Fail(problem, "bad control code '" + Shown(rest) + "' of " + std::string(name));
  if (Declared(features, name))
    return Fail(problem, "feature " + std::string(name) + " declared already");
  features.emplace_back(name, code);
  return true;
}

bool Property(std::string_view rest, ScenarioFacts& facts, std::string& problem) {
  Lines& properties = facts.properties ? *facts.properties : facts.properties.emplace();
  const std::string_view name = NextWord(rest);
  if (name == explain::NoneTold)
    return None(rest, properties, "properties", problem);
  if (explain::FindProperty(name) == nullptr)
    return Fail(problem, "unknown property '" + Shown(name) + "' (wLcdLayout, ...)");
  if (!Value(rest, std::string(name), problem))
    return false;
  if (Declared(properties, name))
    return Fail(problem, "property " + std::string(name) + " declared already");
  properties.emplace_back(name, rest);
  return true;
}

std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

} // namespace

bool IsFactKeyword(std::string_view keyword) {
  return keyword == "attribute" || keyword == "feature" || keyword == "property" ||
         keyword == "apdudelay";
}

bool ParseFact(std::string_view keyword, std::string_view rest, ScenarioFacts& facts,
               std::string& problem) {
  if (keyword == "attribute")
    return Attribute(rest, facts, problem);
  if (keyword == "feature")
    return Feature(rest, facts, problem);
  if (keyword == "property")
    return Property(rest, facts, problem);
  int64_t ms = 0;
  if (!serverkit::ParseInt(rest, 0, MaxApduDelayMs, ms))
    return Fail(problem, "bad APDU delay '" + Shown(rest) + "' (0 to " +
                             std::to_string(MaxApduDelayMs) + " ms)");
  facts.apduDelayMs = static_cast<uint32_t>(ms);
  return true;
}

std::string AttributesReply(const ScenarioFacts* facts) {
  std::vector<std::string> lines;
  for (const explain::TReaderAttribute& attribute : explain::ReaderAttributes()) {
    std::string_view value = explain::NotTold;
    if (facts != nullptr)
      for (const auto& [label, declared] : facts->attributes)
        if (label == attribute.label)
          value = declared;
    lines.push_back(explain::AttributeLine(attribute, value));
  }
  return Text(lines);
}

std::string FeaturesReply(const ScenarioFacts* facts) {
  const std::string features(explain::FeaturesLabel);
  const std::string properties(explain::PropertiesLabel);
  std::vector<std::string> lines;
  if (facts == nullptr || !facts->features)
    lines.push_back(features + std::string(explain::NotTold));
  else if (facts->features->empty())
    lines.push_back(features + std::string(explain::NoneTold));
  else
    for (const auto& [name, code] : *facts->features)
      lines.push_back(explain::FeatureLine(name, code));
  if (facts == nullptr || !facts->properties)
    lines.push_back(properties + std::string(explain::NotTold));
  else if (facts->properties->empty())
    lines.push_back(properties + std::string(explain::NoneTold));
  else
    for (const auto& [name, value] : *facts->properties)
      lines.push_back(explain::PropertyLine(name, value));
  return Text(lines);
}

} // namespace simserver
