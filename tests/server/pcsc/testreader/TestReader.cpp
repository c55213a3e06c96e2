// The test reader: an IFD handler (pcsc-lite's ifdhandler.h, version 3)
// that pcscd loads through a reader configuration whose DEVICENAME names
// a declaration file (Declaration.h). It declares what that file says, as
// a driver would, and answers APDUs after the delays it sets: GET
// CHALLENGE with Le bytes and 90 00, every other command with 90 00; a
// command longer than the file's limit fails as a reader that cannot carry
// it. pcscd serialises the calls for one reader; the table of readers has
// a lock of its own, not held while an APDU waits. pcscd gives the same
// Lun to every reader of one driver file, so each test reader has a copy
// of its own (pcsc_stack.sh testreader).
#include "tests/server/pcsc/testreader/Declaration.h"

// pcsc-lite's headers declare the entry points for C.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

using testreader::Bytes;
using testreader::Declaration;

struct Reader {
  Declaration declared;
  bool powered = false;
  bool warm = false;  // reset since the power came: the reset ATR
  DWORD protocol = 0; // set by IFDHSetProtocolParameters
  uint32_t challenge = 0x2F6B1D37;
};

std::mutex Lock;
std::map<DWORD, Reader> Readers; // by Lun

// The reader of Lun under the lock, or null.
Reader* Find(DWORD lun) {
  const auto found = Readers.find(lun);
  return found == Readers.end() ? nullptr : &found->second;
}

RESPONSECODE Give(const Bytes& bytes, PUCHAR out, DWORD size, DWORD* length) {
  if (bytes.size() > size)
    return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (!bytes.empty())
    std::memcpy(out, bytes.data(), bytes.size());
  *length = static_cast<DWORD>(bytes.size());
  return IFD_SUCCESS;
}

Bytes FeatureList(const Declaration& declared) {
  Bytes list;
  for (const auto& [tag, code] : declared.features)
    list.insert(list.end(),
                {tag, 4, static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                 static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
  return list;
}

Bytes PropertyList(const Declaration& declared) {
  Bytes list;
  for (const auto& [tag, value] : declared.properties) {
    list.push_back(tag);
    list.push_back(static_cast<uint8_t>(value.size()));
    list.insert(list.end(), value.begin(), value.end());
  }
  return list;
}

// The card's answer to one command APDU.
Bytes Answer(Reader& reader, PUCHAR command, DWORD length) {
  if (length >= 5 && command[1] == 0x84) {
    const std::size_t le = command[4] == 0 ? 256 : command[4];
    Bytes answer;
    for (std::size_t i = 0; i < le; ++i) {
      reader.challenge = reader.challenge * 1103515245u + 12345u;
      answer.push_back(static_cast<uint8_t>(reader.challenge >> 16));
    }
    answer.insert(answer.end(), {0x90, 0x00});
    return answer;
  }
  return {0x90, 0x00};
}

} // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  Reader reader;
  std::string error;
  if (!testreader::ReadDeclaration(DeviceName, reader.declared, error)) {
    std::fprintf(stderr, "test reader: %s\n", error.c_str());
    return IFD_COMMUNICATION_ERROR;
  }
  const std::lock_guard<std::mutex> lock(Lock);
  Readers[Lun] = std::move(reader);
  return IFD_SUCCESS;
}

RESPONSECODE IFDHCreateChannel(DWORD, DWORD) {
  return IFD_COMMUNICATION_ERROR; // named by a declaration file only
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  const std::lock_guard<std::mutex> lock(Lock);
  Readers.erase(Lun);
  return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  const std::lock_guard<std::mutex> lock(Lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr)
    return IFD_COMMUNICATION_ERROR;
  const Declaration& declared = reader->declared;
  if (const auto found = declared.attributes.find(Tag); found != declared.attributes.end())
    return Give(found->second, Value, *Length, Length);
  if (Tag == TAG_IFD_ATR && reader->powered && declared.atr)
    return Give(reader->warm ? *declared.resetAtr : *declared.atr, Value, *Length, Length);
  if (Tag == TAG_IFD_SLOTS_NUMBER || Tag == TAG_IFD_SIMULTANEOUS_ACCESS)
    return Give({1}, Value, *Length, Length);
  if (Tag == SCARD_ATTR_CURRENT_PROTOCOL_TYPE && reader->powered && reader->protocol != 0) {
    const DWORD protocol = reader->protocol;
    return Give({static_cast<uint8_t>(protocol), 0, 0, 0}, Value, *Length, Length);
  }
  return IFD_ERROR_TAG;
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
  return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  const std::lock_guard<std::mutex> lock(Lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr || !reader->powered)
    return IFD_COMMUNICATION_ERROR;
  reader->protocol = Protocol;
  return IFD_SUCCESS;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  const std::lock_guard<std::mutex> lock(Lock);
  Reader* reader = Find(Lun);
  const DWORD size = *AtrLength;
  *AtrLength = 0;
  if (reader == nullptr)
    return IFD_COMMUNICATION_ERROR;
  if (!reader->declared.atr)
    return IFD_ICC_NOT_PRESENT;
  reader->protocol = 0;
  if (Action == IFD_POWER_DOWN) {
    reader->powered = false;
    reader->warm = false;
    return IFD_SUCCESS;
  }
  reader->warm = Action == IFD_RESET && reader->powered && reader->declared.resetAtr;
  reader->powered = true;
  return Give(reader->warm ? *reader->declared.resetAtr : *reader->declared.atr, Atr, size,
              AtrLength);
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER) {
  const DWORD size = *RxLength;
  *RxLength = 0;
  uint32_t delayMs = 0;
  {
    const std::lock_guard<std::mutex> lock(Lock);
    const Reader* reader = Find(Lun);
    if (reader == nullptr)
      return IFD_COMMUNICATION_ERROR;
    if (!reader->powered)
      return IFD_ICC_NOT_PRESENT;
    delayMs = reader->declared.delayMs;
    if (TxLength >= 2)
      if (const auto found = reader->declared.insDelayMs.find(TxBuffer[1]);
          found != reader->declared.insDelayMs.end())
        delayMs = found->second;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const std::lock_guard<std::mutex> lock(Lock);
  Reader* reader = Find(Lun);
  if (reader == nullptr || TxLength < 4 || TxLength > reader->declared.limit)
    return IFD_COMMUNICATION_ERROR;
  return Give(Answer(*reader, TxBuffer, TxLength), RxBuffer, size, RxLength);
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
  const std::lock_guard<std::mutex> lock(Lock);
  const Reader* reader = Find(Lun);
  if (reader == nullptr)
    return IFD_COMMUNICATION_ERROR;
  return reader->declared.atr ? IFD_SUCCESS : IFD_ICC_NOT_PRESENT;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR RxBuffer,
                         DWORD RxLength, LPDWORD pdwBytesReturned) {
  *pdwBytesReturned = 0;
  const std::lock_guard<std::mutex> lock(Lock);
  const Reader* reader = Find(Lun);
  if (reader == nullptr)
    return IFD_COMMUNICATION_ERROR;
  const Declaration& declared = reader->declared;
  if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST && declared.featureList)
    return Give(FeatureList(declared), RxBuffer, RxLength, pdwBytesReturned);
  for (const auto& [tag, code] : declared.features)
    if (tag == FEATURE_GET_TLV_PROPERTIES && code == dwControlCode)
      return Give(PropertyList(declared), RxBuffer, RxLength, pdwBytesReturned);
  return IFD_ERROR_NOT_SUPPORTED;
}

} // extern "C"
