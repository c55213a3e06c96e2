// The replies of Device,Info,Attributes, and Device,Info,Features,: what a
// reader says of itself through SCardGetAttrib and SCardControl, named and
// decoded as explain/ReaderFacts.h lays the lines out. The PC/SC calls come
// through a table (the real ones on a connection in the library, scripted
// ones in the tests).
#pragma once

#include "server/pcsc/Winscard.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pcsc {

// The most bytes an attribute or a control answer may have: pcsc-lite
// carries no more (a larger buffer fails with SCARD_E_INSUFFICIENT_BUFFER).
constexpr DWORD FactBufferSize = 264;

struct ReaderFactCalls {
  // SCardGetAttrib: on entry *length is the buffer's size.
  std::function<LONG(DWORD attribute, uint8_t* value, DWORD* length)> getAttrib;
  // SCardControl without input bytes.
  std::function<LONG(DWORD code, uint8_t* answer, DWORD size, DWORD* length)> control;
  // The text of a PC/SC result, for a question the reader did not answer.
  std::function<std::string(LONG rv)> errorText;
};

// The lines of every attribute, in the table's order: its value, or "not
// told" (with the reason where the reader refused otherwise than by not
// knowing it). Gives SCARD_S_SUCCESS, or the result that says the service
// or the handle went away (lines then unspecified).
LONG AttributeLines(const ReaderFactCalls& calls, std::vector<std::string>& lines);

// The feature list and, where it names FEATURE_GET_TLV_PROPERTIES, the
// properties. The same results as AttributeLines.
LONG FeatureLines(const ReaderFactCalls& calls, std::vector<std::string>& lines);

} // namespace pcsc
