/*
 * Reads the reader names from PC/SC and picks one reader out of a list of states. ListReaders
 * splits PC/SC's block of zero-terminated names, and ChooseReader works on the vector it is given
 * alone, making no PC/SC call. A choice without a reader carries the reason as text instead of an
 * error.
 */
#include "server/pcsc/ReaderList.h"

#include "component/DulmoComand.h"

#include <algorithm>

namespace pcsc {

namespace {

// Readers that keep coming while the list is read end the retries here.
constexpr int ListAttempts = 8;

} // namespace

LONG ListReaders(const ReaderCalls& calls, SCARDCONTEXT context, std::vector<std::string>& names) {
  names.clear();
  LONG rv = SCARD_S_SUCCESS;
  std::string buffer;
  for (int attempt = 0; attempt < ListAttempts; ++attempt) {
    DWORD size = 0;
    rv = calls.listReaders(context, nullptr, &size);
    if (rv == SCARD_S_SUCCESS) {
      buffer.assign(size, '\0');
      rv = calls.listReaders(context, buffer.data(), &size);
      if (rv == SCARD_S_SUCCESS)
        buffer.resize(std::min<std::size_t>(size, buffer.size()));
    }
    // Success leaves the loop here too. When the last attempt still finds the buffer too small,
    // that result goes to the caller and names stays empty.
    if (rv != SCARD_E_INSUFFICIENT_BUFFER)
      break;
  }
  if (rv == SCARD_E_NO_READERS_AVAILABLE)
    return SCARD_S_SUCCESS;
  if (rv != SCARD_S_SUCCESS)
    return rv;
  // An empty name ends the list: in "A\0B\0\0" start goes 0, 2, 4 and stops at the zero there,
  // giving A and B. A last name without its zero runs to the buffer's end.
  std::size_t start = 0;
  while (start < buffer.size() && buffer[start] != '\0') {
    std::size_t end = buffer.find('\0', start);
    if (end == std::string::npos)
      end = buffer.size();
    names.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return SCARD_S_SUCCESS;
}

ReaderChoice ChooseReader(const std::vector<ReaderStatus>& readers, const Selection& selection) {
  const auto chosen = [&readers](std::vector<ReaderStatus>::const_iterator it) {
    return ReaderChoice{it->name, static_cast<int>(it - readers.begin()), {}};
  };
  const auto find = [&readers](const std::string& name) {
    return std::find_if(readers.begin(), readers.end(),
                        [&name](const ReaderStatus& r) { return r.name == name; });
  };
  const std::string known = std::to_string(readers.size()) + " reader(s) known";
  if (!selection.autoSelect) {
    if (const auto it = find(selection.selectedReader); it != readers.end())
      return chosen(it);
    return {{},
            -1,
            "The selected reader " + Quoted(selection.selectedReader) + " is gone (" + known +
                "; " + std::string(DulmoCmd::DeviceSelect) + " chooses another)"};
  }
  if (!selection.cardReader.empty()) {
    const auto it = find(selection.cardReader);
    // Present is enough here, even for a mute card, unlike in the search below: the connected
    // reader goes before a usable one earlier in the list.
    if (it != readers.end() && (it->state & SCARD_STATE_PRESENT))
      return chosen(it);
  }
  const auto usable = std::find_if(readers.begin(), readers.end(),
                                   [](const ReaderStatus& r) { return HoldsUsableCard(r.state); });
  if (usable != readers.end())
    return chosen(usable);
  return {{}, -1, "No card in any reader (" + known + ")"};
}

} // namespace pcsc
