// The arguments and results of one PC/SC call as a capture writes them
// (recording/Capture.h): made from the program's arguments, and read back
// from a recorded call to hand the program what it got then.
#pragma once

#include "recording/Capture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The calling convention of the PC/SC functions (on 32-bit Windows
// __stdcall).
#if defined(_WIN32) && defined(__i386__)
#define CAPTURE_CALL __stdcall
#else
#define CAPTURE_CALL
#endif

namespace capture {

using recording::PcscArgument;
using recording::PcscCall;
using recording::PcscField;
using recording::PcscValue;

// The most reader states of one SCardGetStatusChange that are written.
constexpr std::size_t MaxReaderStates = 256;
// The longest text read from the program (a reader's name, a group list).
constexpr std::size_t MaxText = 65536;

class Fields {
public:
  explicit Fields(std::vector<PcscArgument>& list) : FList(list) {}

  void Number(PcscField field, uint64_t number) {
    PcscValue& value = Add(field);
    value.number = number;
  }
  void Null(PcscField field) { Add(field).form = PcscValue::Form::Null; }
  void Bytes(PcscField field, const void* bytes, std::size_t count) {
    if (bytes == nullptr) {
      Null(field);
      return;
    }
    PcscValue& value = Add(field);
    value.form = PcscValue::Form::Bytes;
    value.bytes.assign(static_cast<const char*>(bytes), count);
  }
  void Text(PcscField field, std::string text) {
    PcscValue& value = Add(field);
    value.form = PcscValue::Form::Bytes;
    value.bytes = std::move(text);
  }
  // A buffer the library fills: null where the buffer is, nolength where
  // the length's pointer is, auto for SCARD_AUTOALLOCATE.
  template <class Dword>
  void Size(PcscField field, const void* buffer, const Dword* length, Dword given, Dword autoSize) {
    if (length == nullptr)
      Add(field).form = PcscValue::Form::NoLength;
    else if (buffer == nullptr)
      Null(field);
    else if (given == autoSize)
      Add(field).form = PcscValue::Form::Auto;
    else
      Number(field, given);
  }

private:
  PcscValue& Add(PcscField field) {
    FList.emplace_back();
    FList.back().field = field;
    return FList.back().value;
  }
  std::vector<PcscArgument>& FList;
};

// The n-th value of field among a recorded call's results; null where there
// is none.
inline const PcscValue* Nth(const std::vector<PcscArgument>& list, PcscField field,
                            std::size_t n = 0) {
  for (const PcscArgument& argument : list)
    if (argument.field == field && n-- == 0)
      return &argument.value;
  return nullptr;
}

// A recorded number into *target, where both are there.
template <class T> void Put(T* target, const PcscValue* value) {
  if (target != nullptr && value != nullptr && value->form == PcscValue::Form::Number)
    *target = static_cast<T>(value->number);
}

// Recorded bytes into a buffer of room bytes; returns how many went in.
inline std::size_t PutBytes(void* target, std::size_t room, const PcscValue* value) {
  if (target == nullptr || value == nullptr || value->form != PcscValue::Form::Bytes)
    return 0;
  const std::size_t count = std::min(room, value->bytes.size());
  if (count > 0)
    std::memcpy(target, value->bytes.data(), count);
  return count;
}

} // namespace capture
