/*
 * Turns a PC/SC result into readable text with its hex code and throws it as a CommandError.
 * PcscErrorText joins the platform's wording from ResultText to the code, and Fail puts the failed
 * action in front.
 */
#include "server/pcsc/PcscError.h"

#include <cstdio>

namespace pcsc {

namespace {

#ifdef _WIN32
// The system's text of a PC/SC result, on one line; Windows has no
// pcsc_stringify_error.
std::string ResultText(LONG rv) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(rv), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr)
    LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  for (char& c : result)
    if (c == '\r' || c == '\n')
      c = ' ';
  return result.empty() ? "PC/SC error" : result;
}
#else
std::string ResultText(LONG rv) {
  return pcsc_stringify_error(rv);
}
#endif

} // namespace

std::string PcscErrorText(LONG rv) {
  char code[16];
  // The mask keeps eight digits where LONG has 64 bits and a negative code is sign-extended.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFUL);
  return ResultText(rv) + " (" + code + ")";
}

void Fail(int32_t code, const std::string& doing, LONG rv) {
  // Overrides the caller's code, because Session::OnCard retries on ErrService alone.
  if (IsServiceLost(rv))
    code = ErrService;
  throw CommandError(code, doing + ": " + PcscErrorText(rv));
}

} // namespace pcsc
