#include "server/pcsc/ReaderList.h"

#include "server/pcsc/ReaderStatesLock.h"

#include "component/DulmoComand.h"

#include <algorithm>

namespace pcsc {

namespace {

// Readers that keep coming while the list is read end the retries here.
constexpr int ListAttempts = 8;

bool Vanished(DWORD state) {
  return (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0;
}

// Reads one reader's state; SCARD_E_UNKNOWN_READER when it is gone.
LONG ReadOne(const ReaderCalls& calls, SCARDCONTEXT context, const std::string& name,
             SCARD_READERSTATE& state) {
  state = SCARD_READERSTATE{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const LONG rv = calls.readStates(context, &state, 1);
  if (rv == SCARD_S_SUCCESS && Vanished(state.dwEventState))
    return SCARD_E_UNKNOWN_READER;
  return rv == SCARD_E_TIMEOUT ? SCARD_S_SUCCESS : rv;
}

} // namespace

const ReaderCalls& SystemReaderCalls() {
  static const ReaderCalls calls{[](SCARDCONTEXT context, char* names, DWORD* size) {
                                   return ReaderStatesLock::Process().Short([&] {
                                     return SCardListReaders(context, nullptr, names, size);
                                   });
                                 },
                                 [](SCARDCONTEXT context, SCARD_READERSTATE* states, DWORD count) {
                                   return ReaderStatesLock::Process().Short([&] {
                                     return SCardGetStatusChange(context, 0, states, count);
                                   });
                                 }};
  return calls;
}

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
    if (rv != SCARD_E_INSUFFICIENT_BUFFER)
      break;
  }
  if (rv == SCARD_E_NO_READERS_AVAILABLE)
    return SCARD_S_SUCCESS;
  if (rv != SCARD_S_SUCCESS)
    return rv;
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

LONG ReadReaders(const ReaderCalls& calls, SCARDCONTEXT context,
                 std::vector<ReaderStatus>& readers) {
  readers.clear();
  std::vector<std::string> names;
  LONG rv = ListReaders(calls, context, names);
  if (rv != SCARD_S_SUCCESS || names.empty())
    return rv;
  std::vector<SCARD_READERSTATE> states(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    states[i].szReader = names[i].c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  rv = calls.readStates(context, states.data(), static_cast<DWORD>(states.size()));
  if (rv == SCARD_E_UNKNOWN_READER) {
    // One of them went away since the listing: read them one by one.
    for (std::size_t i = 0; i < names.size(); ++i) {
      rv = ReadOne(calls, context, names[i], states[i]);
      if (rv == SCARD_E_UNKNOWN_READER)
        states[i].dwEventState = SCARD_STATE_UNKNOWN;
      else if (rv != SCARD_S_SUCCESS)
        return rv;
    }
  } else if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
    return rv;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const SCARD_READERSTATE& s = states[i];
    if (Vanished(s.dwEventState))
      continue;
    const DWORD atrSize = std::min<DWORD>(s.cbAtr, sizeof s.rgbAtr);
    readers.push_back({names[i], s.dwEventState, Bytes(s.rgbAtr, s.rgbAtr + atrSize)});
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
