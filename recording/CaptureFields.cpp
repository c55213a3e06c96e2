// The names of a capture's fields, and how each kind of value is written
// and read: the constants of both systems' PC/SC headers as tables.
#include "recording/CaptureFields.h"

#include "recording/Lines.h"

#include <array>
#include <cstdio>

namespace recording {

namespace {

struct Named {
  uint64_t value;
  const char* name;
};

// An empty table ends with a null name.
constexpr Named ScopeNames[] = {
    {0, "user"}, {1, "terminal"}, {2, "system"}, {3, "global"}, {0, nullptr}};
constexpr Named ShareNames[] = {{1, "exclusive"}, {2, "shared"}, {3, "direct"}, {0, nullptr}};
constexpr Named DispositionNames[] = {
    {0, "leave"}, {1, "reset"}, {2, "unpower"}, {3, "eject"}, {0, nullptr}};
constexpr Named LinuxProtocols[] = {{0, "UNDEFINED"}, {1, "T0"},  {2, "T1"},
                                    {4, "RAW"},       {8, "T15"}, {0, nullptr}};
constexpr Named WindowsProtocols[] = {
    {0, "UNDEFINED"},        {1, "T0"},   {2, "T1"}, {0x10000, "RAW"},
    {0x80000000, "DEFAULT"}, {0, nullptr}};
constexpr Named ReaderStates[] = {{0, "UNAWARE"},    {1, "IGNORE"},      {2, "CHANGED"},
                                  {4, "UNKNOWN"},    {8, "UNAVAILABLE"}, {0x10, "EMPTY"},
                                  {0x20, "PRESENT"}, {0x40, "ATRMATCH"}, {0x80, "EXCLUSIVE"},
                                  {0x100, "INUSE"},  {0x200, "MUTE"},    {0x400, "UNPOWERED"},
                                  {0, nullptr}};
// pcsc-lite's card states are bits, Windows' a number.
constexpr Named LinuxCardStates[] = {{1, "UNKNOWN"},     {2, "ABSENT"},     {4, "PRESENT"},
                                     {8, "SWALLOWED"},   {0x10, "POWERED"}, {0x20, "NEGOTIABLE"},
                                     {0x40, "SPECIFIC"}, {0, nullptr}};
constexpr Named WindowsCardStates[] = {{0, "unknown"},   {1, "absent"},  {2, "present"},
                                       {3, "swallowed"}, {4, "powered"}, {5, "negotiable"},
                                       {6, "specific"},  {0, nullptr}};

struct FieldInfo {
  PcscField field;
  const char* name;
  ValueKind kind;
  bool pointsIntoProgram;
};

constexpr std::array<FieldInfo, 35> Fields = {{
    {PcscField::Context, "context", ValueKind::Handle, false},
    {PcscField::Card, "card", ValueKind::Handle, false},
    {PcscField::Scope, "scope", ValueKind::Scope, false},
    {PcscField::Groups, "groups", ValueKind::Text, true},
    {PcscField::Readers, "readers", ValueKind::Text, false},
    {PcscField::Names, "names", ValueKind::Text, false},
    {PcscField::Size, "size", ValueKind::Size, false},
    {PcscField::AtrSize, "atrsize", ValueKind::Size, false},
    {PcscField::Length, "length", ValueKind::Number, false},
    {PcscField::AtrLength, "atrlength", ValueKind::Number, false},
    {PcscField::Memory, "memory", ValueKind::Number, false},
    {PcscField::AtrMemory, "atrmemory", ValueKind::Number, false},
    {PcscField::Reader, "reader", ValueKind::Text, true},
    {PcscField::Share, "share", ValueKind::Share, false},
    {PcscField::Protocols, "protocols", ValueKind::Protocols, false},
    {PcscField::Protocol, "protocol", ValueKind::Protocols, false},
    {PcscField::Init, "init", ValueKind::Disposition, false},
    {PcscField::Disposition, "disposition", ValueKind::Disposition, false},
    {PcscField::Timeout, "timeout", ValueKind::Timeout, false},
    {PcscField::Count, "count", ValueKind::Number, false},
    {PcscField::Current, "current", ValueKind::ReaderState, true},
    {PcscField::Event, "event", ValueKind::ReaderState, false},
    {PcscField::Atr, "atr", ValueKind::Bytes, false},
    {PcscField::State, "state", ValueKind::CardState, false},
    {PcscField::Pci, "pci", ValueKind::Protocols, true},
    {PcscField::PciLength, "pcilength", ValueKind::Number, true},
    {PcscField::RecvPci, "recvpci", ValueKind::Protocols, false},
    {PcscField::RecvPciLength, "recvpcilength", ValueKind::Number, false},
    {PcscField::Send, "send", ValueKind::Bytes, true},
    {PcscField::Recv, "recv", ValueKind::Bytes, false},
    {PcscField::Code, "code", ValueKind::Hex, false},
    {PcscField::Attr, "attr", ValueKind::Hex, false},
    {PcscField::Data, "data", ValueKind::Bytes, true},
    {PcscField::Error, "error", ValueKind::Hex, false},
    {PcscField::Text, "text", ValueKind::Text, false},
}};

const FieldInfo& Info(PcscField field) {
  return Fields[static_cast<std::size_t>(field)];
}

static_assert(Fields.back().field == PcscField::Text, "one row per field, in the enum's order");

const Named* Table(ValueKind kind, PcscSystem system) {
  const bool windows = system == PcscSystem::Windows;
  switch (kind) {
  case ValueKind::Scope:
    return ScopeNames;
  case ValueKind::Share:
    return ShareNames;
  case ValueKind::Disposition:
    return DispositionNames;
  case ValueKind::Protocols:
    return windows ? WindowsProtocols : LinuxProtocols;
  case ValueKind::ReaderState:
    return ReaderStates;
  case ValueKind::CardState:
    return windows ? WindowsCardStates : LinuxCardStates;
  default:
    return nullptr;
  }
}

bool IsFlags(ValueKind kind, PcscSystem system) {
  return kind == ValueKind::Protocols || kind == ValueKind::ReaderState ||
         (kind == ValueKind::CardState && system == PcscSystem::Linux);
}

void AppendHex(std::string& out, uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  out += text;
}

// Flags: the names of the bits set, then what is left in hex; the name of
// 0 (or "0") where none is set.
void AppendFlags(std::string& out, uint64_t value, const Named* names) {
  if (value == 0) {
    for (const Named* n = names; n->name != nullptr; ++n)
      if (n->value == 0) {
        out += n->name;
        return;
      }
    out += '0';
    return;
  }
  bool first = true;
  for (const Named* n = names; n->name != nullptr; ++n) {
    if (n->value == 0 || (value & n->value) != n->value)
      continue;
    if (!first)
      out += '|';
    out += n->name;
    value &= ~n->value;
    first = false;
  }
  if (value != 0) {
    if (!first)
      out += '|';
    AppendHex(out, value);
  }
}

std::optional<uint64_t> ParseNumber(std::string_view word) {
  if (word.empty() || word.size() > 20)
    return std::nullopt;
  uint64_t value = 0;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    if (word.size() > 18)
      return std::nullopt;
    for (const char c : word.substr(2)) {
      const int digit = HexDigit(c);
      if (digit < 0)
        return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
  }
  for (const char c : word) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint64_t> ParseNamed(std::string_view word, const Named* names, bool flags) {
  if (!flags) {
    for (const Named* n = names; n->name != nullptr; ++n)
      if (word == n->name)
        return n->value;
    return ParseNumber(word);
  }
  uint64_t value = 0;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find('|', start);
    if (end == std::string_view::npos)
      end = word.size();
    const std::string_view part = word.substr(start, end - start);
    std::optional<uint64_t> bits;
    for (const Named* n = names; n->name != nullptr && !bits; ++n)
      if (part == n->name)
        bits = n->value;
    if (!bits)
      bits = ParseNumber(part);
    if (!bits)
      return std::nullopt;
    value |= *bits;
    start = end + 1;
  }
  return value;
}

} // namespace

std::string_view FieldName(PcscField field) {
  return Info(field).name;
}

std::optional<PcscField> FieldNamed(std::string_view name) {
  for (const FieldInfo& info : Fields)
    if (name == info.name)
      return info.field;
  return std::nullopt;
}

ValueKind KindOf(PcscField field) {
  return Info(field).kind;
}

bool PointsIntoProgram(PcscField field) {
  return Info(field).pointsIntoProgram;
}

bool TellsCallsApart(PcscField field) {
  return field != PcscField::Timeout;
}

void AppendValue(std::string& out, PcscField field, const PcscValue& value, PcscSystem system) {
  switch (value.form) {
  case PcscValue::Form::Null:
    out += "null";
    return;
  case PcscValue::Form::Auto:
    out += "auto";
    return;
  case PcscValue::Form::NoLength:
    out += "nolength";
    return;
  case PcscValue::Form::Bytes:
    if (KindOf(field) == ValueKind::Text) {
      out += QuoteCaptureText(value.bytes);
      return;
    }
    for (std::size_t i = 0; i < value.bytes.size(); ++i) {
      static constexpr char Digits[] = "0123456789ABCDEF";
      const auto byte = static_cast<uint8_t>(value.bytes[i]);
      if (i > 0)
        out += ' ';
      out += Digits[byte >> 4];
      out += Digits[byte & 0x0F];
    }
    return;
  case PcscValue::Form::Number:
    break;
  }
  const ValueKind kind = KindOf(field);
  if (kind == ValueKind::Timeout && value.number == 0xFFFFFFFFu) {
    out += "infinite";
    return;
  }
  if (kind == ValueKind::Number || kind == ValueKind::Timeout || kind == ValueKind::Size) {
    out += std::to_string(value.number);
    return;
  }
  if (kind == ValueKind::Handle || kind == ValueKind::Hex || kind == ValueKind::Text ||
      kind == ValueKind::Bytes) {
    AppendHex(out, value.number);
    return;
  }
  const Named* names = Table(kind, system);
  if (IsFlags(kind, system)) {
    AppendFlags(out, value.number, names);
    return;
  }
  for (const Named* n = names; n->name != nullptr; ++n)
    if (n->value == value.number) {
      out += n->name;
      return;
    }
  AppendHex(out, value.number);
}

bool ParseValue(PcscField field, std::string_view word, PcscSystem system, PcscValue& value) {
  const ValueKind kind = KindOf(field);
  value.bytes.clear();
  value.number = 0;
  if (word == "null") {
    value.form = PcscValue::Form::Null;
    return true;
  }
  if (kind == ValueKind::Size && (word == "auto" || word == "nolength")) {
    value.form = word == "auto" ? PcscValue::Form::Auto : PcscValue::Form::NoLength;
    return true;
  }
  value.form = PcscValue::Form::Number;
  std::optional<uint64_t> number;
  if (kind == ValueKind::Timeout && word == "infinite")
    number = 0xFFFFFFFFu;
  else if (const Named* names = Table(kind, system))
    number = ParseNamed(word, names, IsFlags(kind, system));
  else
    number = ParseNumber(word);
  if (!number)
    return false;
  value.number = *number;
  return true;
}

const char* ResultName(uint32_t result, PcscSystem system) {
  static constexpr Named Results[] = {
      {0x00000000, "SCARD_S_SUCCESS"},
      {0x80100001, "SCARD_F_INTERNAL_ERROR"},
      {0x80100002, "SCARD_E_CANCELLED"},
      {0x80100003, "SCARD_E_INVALID_HANDLE"},
      {0x80100004, "SCARD_E_INVALID_PARAMETER"},
      {0x80100005, "SCARD_E_INVALID_TARGET"},
      {0x80100006, "SCARD_E_NO_MEMORY"},
      {0x80100007, "SCARD_F_WAITED_TOO_LONG"},
      {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER"},
      {0x80100009, "SCARD_E_UNKNOWN_READER"},
      {0x8010000A, "SCARD_E_TIMEOUT"},
      {0x8010000B, "SCARD_E_SHARING_VIOLATION"},
      {0x8010000C, "SCARD_E_NO_SMARTCARD"},
      {0x8010000D, "SCARD_E_UNKNOWN_CARD"},
      {0x8010000E, "SCARD_E_CANT_DISPOSE"},
      {0x8010000F, "SCARD_E_PROTO_MISMATCH"},
      {0x80100010, "SCARD_E_NOT_READY"},
      {0x80100011, "SCARD_E_INVALID_VALUE"},
      {0x80100012, "SCARD_E_SYSTEM_CANCELLED"},
      {0x80100013, "SCARD_F_COMM_ERROR"},
      {0x80100014, "SCARD_F_UNKNOWN_ERROR"},
      {0x80100015, "SCARD_E_INVALID_ATR"},
      {0x80100016, "SCARD_E_NOT_TRANSACTED"},
      {0x80100017, "SCARD_E_READER_UNAVAILABLE"},
      {0x80100018, "SCARD_P_SHUTDOWN"},
      {0x80100019, "SCARD_E_PCI_TOO_SMALL"},
      {0x8010001A, "SCARD_E_READER_UNSUPPORTED"},
      {0x8010001B, "SCARD_E_DUPLICATE_READER"},
      {0x8010001C, "SCARD_E_CARD_UNSUPPORTED"},
      {0x8010001D, "SCARD_E_NO_SERVICE"},
      {0x8010001E, "SCARD_E_SERVICE_STOPPED"},
      {0x8010001F, "SCARD_E_UNEXPECTED"},
      {0x80100020, "SCARD_E_ICC_INSTALLATION"},
      {0x80100021, "SCARD_E_ICC_CREATEORDER"},
      {0x80100022, "SCARD_E_UNSUPPORTED_FEATURE"},
      {0x80100023, "SCARD_E_DIR_NOT_FOUND"},
      {0x80100024, "SCARD_E_FILE_NOT_FOUND"},
      {0x80100025, "SCARD_E_NO_DIR"},
      {0x80100026, "SCARD_E_NO_FILE"},
      {0x80100027, "SCARD_E_NO_ACCESS"},
      {0x80100028, "SCARD_E_WRITE_TOO_MANY"},
      {0x80100029, "SCARD_E_BAD_SEEK"},
      {0x8010002A, "SCARD_E_INVALID_CHV"},
      {0x8010002B, "SCARD_E_UNKNOWN_RES_MNG"},
      {0x8010002C, "SCARD_E_NO_SUCH_CERTIFICATE"},
      {0x8010002D, "SCARD_E_CERTIFICATE_UNAVAILABLE"},
      {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE"},
      {0x8010002F, "SCARD_E_COMM_DATA_LOST"},
      {0x80100030, "SCARD_E_NO_KEY_CONTAINER"},
      {0x80100031, "SCARD_E_SERVER_TOO_BUSY"},
      {0x80100065, "SCARD_W_UNSUPPORTED_CARD"},
      {0x80100066, "SCARD_W_UNRESPONSIVE_CARD"},
      {0x80100067, "SCARD_W_UNPOWERED_CARD"},
      {0x80100068, "SCARD_W_RESET_CARD"},
      {0x80100069, "SCARD_W_REMOVED_CARD"},
      {0x8010006A, "SCARD_W_SECURITY_VIOLATION"},
      {0x8010006B, "SCARD_W_WRONG_CHV"},
      {0x8010006C, "SCARD_W_CHV_BLOCKED"},
      {0x8010006D, "SCARD_W_EOF"},
      {0x8010006E, "SCARD_W_CANCELLED_BY_USER"},
      {0x8010006F, "SCARD_W_CARD_NOT_AUTHENTICATED"},
      {0, nullptr},
  };
  // pcsc-lite gives 0x8010001F the name of the feature it does not support.
  if (result == 0x8010001Fu && system == PcscSystem::Linux)
    return "SCARD_E_UNSUPPORTED_FEATURE";
  for (const Named* n = Results; n->name != nullptr; ++n)
    if (n->value == result)
      return n->name;
  return nullptr;
}

bool TookPointers(uint32_t result) {
  // Success, and the results that come from the service, the reader or
  // the card once the call was under way.
  static constexpr uint32_t Took[] = {
      0x00000000, 0x80100002, 0x80100009, 0x8010000A, 0x8010000B, 0x8010000C, 0x8010000F,
      0x80100010, 0x80100013, 0x80100016, 0x80100017, 0x8010001F, 0x8010002E, 0x8010002F,
  };
  if (result >= 0x80100065u && result <= 0x8010006Fu)
    return true; // SCARD_W_...: the card's answer
  for (const uint32_t took : Took)
    if (result == took)
      return true;
  return false;
}

const PcscValue* Find(const std::vector<PcscArgument>& arguments, PcscField field) {
  for (const PcscArgument& argument : arguments)
    if (argument.field == field)
      return &argument.value;
  return nullptr;
}

} // namespace recording
