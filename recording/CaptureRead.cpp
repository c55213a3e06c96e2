// Reading the lines of a capture, one call at a time.
#include "recording/Capture.h"
#include "recording/CaptureFields.h"
#include "recording/Lines.h"
#include "recording/Recording.h"

#include <stdexcept>

namespace recording {

namespace {

struct CaptureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& message) {
  throw CaptureError(message);
}

// The words of a line; a quote anywhere in a word runs to its closing
// quote, escapes included.
void Words(std::string_view line, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < line.size() && !IsBlank(line[i])) {
      if (line[i] != '"') {
        ++i;
        continue;
      }
      for (++i; i < line.size() && line[i] != '"'; ++i)
        if (line[i] == '\\')
          ++i;
      if (i >= line.size())
        Fail("a text is not closed: a '\"' is missing");
      ++i;
    }
    words.push_back(line.substr(begin, i - begin));
  }
}

void Unquote(std::string_view word, std::string& bytes) {
  std::string problem;
  if (!UnquoteCaptureText(word, bytes, problem))
    Fail(problem);
}

// "12.345" in the unit into microseconds (places: the decimals allowed).
int64_t Decimal(std::string_view word, int64_t usPerUnit, std::size_t places, const char* what) {
  const std::optional<int64_t> us = recording::Decimal(word, usPerUnit, places);
  if (!us)
    Fail("'" + Shown(word) + "' is no " + what);
  return *us;
}

bool IsFunctionName(std::string_view name) {
  if (name.empty() || name.size() > 64 || (name[0] >= '0' && name[0] <= '9'))
    return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

class Parser {
public:
  explicit Parser(CaptureVisitor& visitor) : FVisitor(visitor) {}
  // Reads call lines alone, of a capture of system's.
  Parser(CaptureVisitor& visitor, PcscSystem system) : FVisitor(visitor), FCalls(true) {
    FHeader.system = system;
  }

  void First(std::string_view line) {
    const std::string expected =
        std::string(CaptureFormatName) + " " + std::to_string(CaptureFormatVersion);
    if (line.substr(0, CaptureFormatName.size()) != CaptureFormatName)
      Fail("not a capture: the first line is not '" + expected + "'");
    std::string_view version = line.substr(CaptureFormatName.size());
    while (!version.empty() && IsBlank(version.front()))
      version.remove_prefix(1);
    while (!version.empty() && IsBlank(version.back()))
      version.remove_suffix(1);
    if (version.empty() || version.size() > 6 ||
        version.find_first_not_of("0123456789") != std::string_view::npos)
      Fail("the first line is '" + std::string(CaptureFormatName) + "' and the format's version");
    if (std::stoi(std::string(version)) > CaptureFormatVersion)
      Fail("a capture of format version " + std::string(version) + ", newer than this one reads (" +
           std::to_string(CaptureFormatVersion) + ")");
  }

  // False where the visitor stopped the reading.
  bool Line(std::string_view line, int number) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
      ++start;
    if (start == line.size() || line[start] == '#')
      return true;
    line.remove_prefix(start);
    if (line[0] >= '0' && line[0] <= '9') {
      if (!FCalls)
        FVisitor.Begin(FHeader);
      FCalls = true;
      return Call(line, number);
    }
    if (FCalls)
      Fail("a header line after the first call: the header comes first");
    Field(line);
    return true;
  }

  void Finish() {
    if (!FCalls)
      FVisitor.Begin(FHeader);
  }

private:
  void Field(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
      ++end;
    const std::string_view keyword = line.substr(0, end);
    const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
    const auto once = [this, keyword](unsigned bit) {
      if (FSeen & bit)
        Fail("a second '" + std::string(keyword) + "' line");
      FSeen |= bit;
    };
    std::string problem;
    if (keyword == "tool" || keyword == "started") {
      once(keyword == "tool" ? 1 : 2);
      std::string& text = keyword == "tool" ? FHeader.tool : FHeader.started;
      if (!UnescapeText(rest, text, problem))
        Fail(problem);
    } else if (keyword == "system") {
      once(4);
      if (rest != "linux" && rest != "windows")
        Fail("write system linux|windows");
      FHeader.system = rest == "windows" ? PcscSystem::Windows : PcscSystem::Linux;
    } else if (keyword == "program") {
      once(8);
      Words(rest, FWords);
      for (const std::string_view word : FWords) {
        FHeader.program.emplace_back();
        Unquote(word, FHeader.program.back());
      }
    } else if (keyword == "library") {
      once(16);
      Unquote(rest, FHeader.library);
    } else {
      Fail("unknown line '" + Shown(line) +
           "' (header: tool, started, system, program, library; calls start with their time)");
    }
  }

  bool Call(std::string_view line, int number) {
    Words(line, FWords);
    PcscCall& call = FCall;
    call = PcscCall();
    call.line = number;
    call.atUs = Decimal(FWords[0], 1000000, 6, "time in seconds (as 12.345)");
    if (FWords.size() < 2 || (FWords[1] != "call" && FWords[1] != "forwarded"))
      Fail("a call names its kind after the time: call or forwarded");
    if (FWords[1] == "forwarded") {
      if (FWords.size() != 3 || !IsFunctionName(FWords[2]))
        Fail("write TIME forwarded FUNCTION");
      call.forwarded = true;
      call.function = FWords[2];
      return FVisitor.Take(call);
    }
    if (FWords.size() < 5)
      Fail("write TIME call TOOKms FUNCTION [ARGUMENTS] -> RESULT [RESULTS]");
    std::string_view took = FWords[2];
    if (took.size() < 3 || took.substr(took.size() - 2) != "ms")
      Fail("'" + Shown(took) + "' is no time of the call (as 0.412ms)");
    took.remove_suffix(2);
    call.tookUs = Decimal(took, 1000, 3, "time of the call (as 0.412ms)");
    if (!IsFunctionName(FWords[3]))
      Fail("'" + Shown(FWords[3]) + "' is no function's name");
    call.function = FWords[3];
    std::size_t k = Arguments(4, call.in);
    if (k == FWords.size())
      Fail("'->' is missing between the arguments and the result");
    ++k;
    if (call.function != "pcsc_stringify_error")
      k = Result(k, call.result);
    if (Arguments(k, call.out) != FWords.size())
      Fail("a second '->'");
    return FVisitor.Take(call);
  }

  std::size_t Result(std::size_t k, uint32_t& result) {
    if (k < FWords.size() && FWords[k] == "ok") {
      result = 0;
      return k + 1;
    }
    if (k >= FWords.size() || FWords[k] != "error")
      Fail("the result after '->' is ok or error CODE");
    if (k + 1 >= FWords.size())
      Fail("write -> error CODE [NAME]");
    PcscValue code;
    if (!ParseValue(PcscField::Error, FWords[k + 1], FHeader.system, code) ||
        code.form != PcscValue::Form::Number || code.number > 0xFFFFFFFFu || code.number == 0)
      Fail("'" + Shown(FWords[k + 1]) + "' is no PC/SC error code (as 0x8010000C)");
    result = static_cast<uint32_t>(code.number);
    k += 2;
    if (k < FWords.size() && FWords[k].find('=') == std::string_view::npos)
      ++k; // the code's name
    return k;
  }

  // NAME=VALUE words from k up to "->" or the end; returns where they end.
  std::size_t Arguments(std::size_t k, std::vector<PcscArgument>& arguments) {
    while (k < FWords.size() && FWords[k] != "->") {
      const std::string_view word = FWords[k];
      const std::size_t equals = word.find('=');
      if (equals == std::string_view::npos)
        Fail("'" + Shown(word) + "' is no NAME=VALUE");
      const std::optional<PcscField> field = FieldNamed(word.substr(0, equals));
      if (!field)
        Fail("unknown name '" + Shown(word.substr(0, equals)) + "'");
      arguments.emplace_back();
      PcscArgument& argument = arguments.back();
      argument.field = *field;
      k = Value(k, word.substr(equals + 1), argument);
    }
    return k;
  }

  std::size_t Value(std::size_t k, std::string_view first, PcscArgument& argument) {
    PcscValue& value = argument.value;
    const ValueKind kind = KindOf(argument.field);
    if ((kind == ValueKind::Text || kind == ValueKind::Bytes) && first != "null") {
      value.form = PcscValue::Form::Bytes;
      if (kind == ValueKind::Text) {
        Unquote(first, value.bytes);
        return k + 1;
      }
      Bytes bytes;
      bool ok = AppendParsedHex(first, bytes);
      for (++k; ok && k < FWords.size() && FWords[k] != "->" &&
                FWords[k].find('=') == std::string_view::npos;
           ++k)
        ok = AppendParsedHex(FWords[k], bytes);
      if (!ok)
        Fail("'" + std::string(FieldName(argument.field)) + "' takes hex bytes");
      value.bytes.assign(bytes.begin(), bytes.end());
      return k;
    }
    if (!ParseValue(argument.field, first, FHeader.system, value))
      Fail("'" + Shown(first) + "' is no value of " + std::string(FieldName(argument.field)));
    return k + 1;
  }

  CaptureVisitor& FVisitor;
  CaptureHeader FHeader;
  PcscCall FCall;
  std::vector<std::string_view> FWords;
  unsigned FSeen = 0;
  bool FCalls = false;
};

// Keeps the one call it is handed.
class OneCall : public CaptureVisitor {
public:
  explicit OneCall(PcscCall& call) : FCall(call) {}
  void Begin(const CaptureHeader&) override {}
  bool Take(PcscCall& call) override {
    FCall = std::move(call);
    return true;
  }

private:
  PcscCall& FCall;
};

} // namespace

bool ParseCaptureCall(std::string_view line, PcscSystem system, PcscCall& call,
                      std::string& error) {
  OneCall one(call);
  Parser parser(one, system);
  call = PcscCall();
  try {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] < '0' || line[first] > '9') {
      error = "a call's line starts with its time";
      return false;
    }
    parser.Line(line, 1);
  } catch (const CaptureError& e) {
    error = e.what();
    return false;
  } catch (const std::length_error&) {
    error = "too long";
    return false;
  }
  return true;
}

bool IsCapture(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  return text.substr(0, CaptureFormatName.size()) == CaptureFormatName;
}

bool ReadCapture(std::string_view text, const std::string& name, CaptureVisitor& visitor,
                 std::string& error) {
  error.clear();
  Parser parser(visitor);
  LineWalk walk;
  try {
    if (!ParseLines(text, walk, parser))
      return false;
    if (walk.EndsCut())
      visitor.Warn(name + ":" + std::to_string(walk.number) +
                   ": the last line has no line end: the capture may be cut short");
    parser.Finish();
  } catch (const CaptureError& e) {
    error = name + ":" + std::to_string(walk.number) + ": " +
            (walk.cut && walk.number > 1
                 ? "the capture is cut short in this line (it has no line end): "
                 : "") +
            e.what();
    return false;
  } catch (const std::length_error&) {
    error = name + ":" + std::to_string(walk.number) + ": too long";
    return false;
  }
  return true;
}

} // namespace recording
