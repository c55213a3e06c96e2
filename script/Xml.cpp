#include "script/Xml.h"

namespace {

// A control character as a character reference of two decimal digits.
void AppendReference(std::string& out, unsigned char c) {
  out += "&#";
  out += static_cast<char>('0' + c / 10);
  out += static_cast<char>('0' + c % 10);
  out += ';';
}

// In an attribute (in double quotes) every control character becomes a
// reference, tab and line ends too, so that a reader gets them back as
// they were instead of as blanks.
void AppendAttributeValue(std::string& out, const std::string& value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '"')
      out += "&quot;";
    else if (c < 0x20)
      AppendReference(out, c);
    else
      out += ch;
  }
}

// In text, tab and line ends stay as they are.
void AppendText(std::string& out, const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
      AppendReference(out, c);
    else
      out += ch;
  }
}

} // namespace

void TXmlElement::Attribute(const std::string& name, const std::string& value) {
  FAttributes.emplace_back(name, value);
}

void TXmlElement::Attribute(const std::string& name, unsigned long long value) {
  FAttributes.emplace_back(name, std::to_string(value));
}

TXmlElement& TXmlElement::Child(std::string name) {
  return FChildren.emplace_back(std::move(name));
}

std::string TXmlElement::Document() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Write(out, 0);
  return out;
}

void TXmlElement::Write(std::string& out, int depth) const {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + "<" + FName;
  for (const auto& [name, value] : FAttributes) {
    out += " " + name + "=\"";
    AppendAttributeValue(out, value);
    out += '"';
  }
  if (FText) {
    out += '>';
    AppendText(out, *FText);
    out += "</" + FName + ">\n";
  } else if (FChildren.empty()) {
    out += " />\n";
  } else {
    out += ">\n";
    for (const TXmlElement& child : FChildren)
      child.Write(out, depth + 1);
    out += indent + "</" + FName + ">\n";
  }
}
