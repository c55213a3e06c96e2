// What pcsc-lite's form of the API and Windows' forms share: the lengths
// of the texts a program hands in, and the system library's own PCI
// structures for ours.
#pragma once

#include "capture/Session.h"

#include <cstddef>

namespace capture {

// A text's length, at most max.
template <class Char> std::size_t TextLength(const Char* text, std::size_t max) {
  std::size_t length = 0;
  while (length < max && text[length] != 0)
    ++length;
  return length;
}

// A list of texts, each ended by a NUL, the list by one more: its length
// with the NULs, at most max.
template <class Char> std::size_t ListLength(const Char* list, std::size_t max) {
  std::size_t length = 0;
  while (length < max) {
    const std::size_t one = TextLength(list + length, max - length);
    length += one + 1;
    if (one == 0)
      break;
  }
  return length < max ? length : max;
}

// Where a program passes one of our PCI structures (SCARD_PCI_T0 ...), the
// system library gets its own.
template <class IoRequest>
const IoRequest* SystemPci(const IoRequest* pci, const IoRequest* t0, const IoRequest* t1,
                           const IoRequest* raw) {
  const auto theirs = [](const char* name, const IoRequest* ours) {
    const void* real = Session::Get().RealData(name);
    return real != nullptr ? static_cast<const IoRequest*>(real) : ours;
  };
  static const IoRequest* const systemT0 = theirs("g_rgSCardT0Pci", t0);
  static const IoRequest* const systemT1 = theirs("g_rgSCardT1Pci", t1);
  static const IoRequest* const systemRaw = theirs("g_rgSCardRawPci", raw);
  return pci == t0 ? systemT0 : pci == t1 ? systemT1 : pci == raw ? systemRaw : pci;
}

} // namespace capture
