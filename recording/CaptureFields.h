// How the values of a capture's fields are written and read (the capture's
// own: recording/Capture.h is what others use).
#pragma once

#include "recording/Capture.h"

namespace recording {

enum class ValueKind : uint8_t {
  Handle,  // 0x hex
  Number,  // decimal
  Hex,     // 0x hex: codes and attributes
  Size,    // decimal, auto, nolength
  Timeout, // decimal, infinite
  Text,    // quoted
  Bytes,   // hex words
  Scope,   // names of the system's constants
  Share,
  Disposition,
  Protocols,   // flags
  ReaderState, // flags
  CardState,   // flags on Linux, a number on Windows
};

ValueKind KindOf(PcscField field);

// One value of field (text and bytes: the words after NAME=, joined).
void AppendValue(std::string& out, PcscField field, const PcscValue& value, PcscSystem system);
// A number, name, flags, null, auto or nolength, as the field takes it;
// false where the word is none of these (texts and bytes are read by the
// reader itself).
bool ParseValue(PcscField field, std::string_view word, PcscSystem system, PcscValue& value);

} // namespace recording
