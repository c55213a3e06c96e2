/*
 * Reads a text file that describes a test reader, one statement a line, into a Declaration.
 * ReadDeclaration splits off the keyword and Statement takes the rest of the line from the same
 * stream, with the helpers each consuming words where the last one stopped. The first statement
 * that cannot be read ends the reading with an error that names its line.
 */
#include "tests/server/pcsc/testreader/Declaration.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testreader {

namespace {

// Base 0 takes decimal, 0x hex and octal with a leading 0: "0x10" is 16, "010" is 8. value changes
// only on success.
bool Number(const std::string& word, uint32_t& value) {
  if (word.empty())
    return false;
  // strtoull reports overflow only through errno and does not clear it, so an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull)
    return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// No words at all is a success with no bytes; callers that need some check for that.
bool HexBytes(std::istringstream& in, Bytes& bytes) {
  for (std::string word; in >> word;) {
    uint32_t byte = 0;
    if (word.size() != 2 || !Number("0x" + word, byte))
      return false;
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// Skips leading blanks but keeps those inside the text. Callers also use an empty result as proof
// that nothing is left on the line.
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

// "text ...", "byte n", "word n", "dword n" or "hex ..." as the bytes a
// reader gives (numbers little-endian).
bool Value(std::istringstream& in, Bytes& bytes) {
  std::string type;
  in >> type;
  if (type == "text") {
    const std::string text = Rest(in);
    bytes.assign(text.begin(), text.end());
    return true;
  }
  if (type == "hex")
    return HexBytes(in, bytes);
  // An unknown type gets size 0 and is refused below.
  const int size = type == "byte" ? 1 : type == "word" ? 2 : type == "dword" ? 4 : 0;
  std::string word;
  uint32_t value = 0;
  if (size == 0 || !(in >> word) || !Number(word, value) || !Rest(in).empty())
    return false;
  // Lowest byte first: "word 0x0105" gives 05 01.
  for (int i = 0; i < size; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return true;
}

bool Statement(std::istringstream& in, const std::string& keyword, Declaration& out) {
  std::string word;
  uint32_t number = 0;
  uint32_t second = 0;
  if (keyword == "attribute") {
    Bytes bytes;
    if (!(in >> word) || !Number(word, number) || !Value(in, bytes))
      return false;
    // A repeated id replaces the earlier value, while features and properties are appended in file
    // order, duplicates included.
    out.attributes[number] = std::move(bytes);
    return true;
  }
  if (keyword == "feature" || keyword == "nofeatures") {
    // Set for both keywords, so a list declared empty differs from no list declared.
    out.featureList = true;
    if (keyword == "nofeatures")
      return Rest(in).empty();
    std::string code;
    if (!(in >> word >> code) || !Number(word, number) || !Number(code, second) || number > 0xFF)
      return false;
    out.features.emplace_back(static_cast<uint8_t>(number), second);
    return Rest(in).empty();
  }
  if (keyword == "property") {
    Bytes bytes;
    if (!(in >> word) || !Number(word, number) || number > 0xFF || !Value(in, bytes))
      return false;
    out.properties.emplace_back(static_cast<uint8_t>(number), std::move(bytes));
    return true;
  }
  if (keyword == "card" || keyword == "reset") {
    Bytes atr;
    if (!HexBytes(in, atr) || atr.empty())
      return false;
    (keyword == "card" ? out.atr : out.resetAtr) = std::move(atr);
    return true;
  }
  if (keyword == "delay") {
    std::string more;
    if (!(in >> word) || !Number(word, number))
      return false;
    // One number sets the general delay; with two, the first is a key up to 0xFF and the second
    // its delay.
    if (!(in >> more)) {
      out.delayMs = number;
      return true;
    }
    if (number > 0xFF || !Number(more, second))
      return false;
    out.insDelayMs[static_cast<uint8_t>(number)] = second;
    return Rest(in).empty();
  }
  if (keyword == "limit")
    return in >> word && Number(word, out.limit) && Rest(in).empty();
  return false;
}

} // namespace

// A file that cannot be opened leaves out as it was; after a bad line it holds the statements
// before that line.
bool ReadDeclaration(const std::string& file, Declaration& out, std::string& error) {
  std::ifstream stream(file);
  if (!stream) {
    error = "cannot read " + file;
    return false;
  }
  out = Declaration();
  int number = 0;
  for (std::string line; std::getline(stream, line);) {
    // Blank and comment lines count too, so the number in the error matches the file.
    ++number;
    std::istringstream in(line);
    std::string keyword;
    if (!(in >> keyword) || keyword[0] == '#')
      continue;
    if (!Statement(in, keyword, out)) {
      error = file + ":" + std::to_string(number) + ": cannot read '" + line + "'";
      return false;
    }
  }
  return true;
}

} // namespace testreader
