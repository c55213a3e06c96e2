// A small XML writer for dulmo's reports: elements with attributes and
// either text or child elements, written with two blanks of indentation
// per level. Texts go in as they are given (UTF-8); the characters that
// XML 1.0 reserves are escaped, control characters as character
// references.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TXmlElement {
public:
  explicit TXmlElement(std::string name) : FName(std::move(name)) {}

  void Attribute(const std::string& name, const std::string& value);
  void Attribute(const std::string& name, unsigned long long value);
  // A child at the end; the reference stays valid as long as this element.
  TXmlElement& Child(std::string name);
  // The element's text (an element holds text or children, not both).
  void Text(std::string text) { FText = std::move(text); }

  // The document: the XML declaration (version 1.0, UTF-8), then this
  // element as its root.
  std::string Document() const;

private:
  void Write(std::string& out, int depth) const;

  std::string FName;
  std::vector<std::pair<std::string, std::string>> FAttributes;
  std::optional<std::string> FText;
  std::list<TXmlElement> FChildren;
};
