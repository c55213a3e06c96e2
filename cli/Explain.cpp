#include "cli/Explain.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoComand.h"
#include "core/Exchange.h"
#include "core/Replies.h"
#include "explain/Atr.h"
#include "explain/CardList.h"
#include "explain/StatusWords.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <cctype>

namespace {

// An ATR has 33 bytes at most: TS, T0, 15 historical bytes, the rest for
// the interface bytes and TCK.
constexpr std::size_t MaxAtrBytes = 33;

const explain::TCardList& KnownCards() {
  static const explain::TCardList list = explain::LoadCardList(explain::CardListFile());
  return list;
}

// The protocols the ATR offers, each once; T=0 where it names none.
std::vector<int> Offered(const explain::TAtr& atr) {
  std::vector<int> offered;
  for (const int t : atr.protocols)
    if (std::find(offered.begin(), offered.end(), t) == offered.end())
      offered.push_back(t);
  if (offered.empty() && atr.bytes.size() >= 2)
    offered.push_back(0);
  return offered;
}

} // namespace

std::string StatusLine(std::string_view command, const uint8_t* bytes, std::size_t length,
                       const std::vector<uint8_t>& request) {
  return ReplyStatusText(command, bytes, length, request.data(), request.size());
}

void AddStatusFields(nlohmann::ordered_json& object, std::string_view command, const uint8_t* bytes,
                     std::size_t length, const std::vector<uint8_t>& request) {
  const auto status = ReplyStatus(command, bytes, length);
  if (!status)
    return;
  const uint8_t sw[2] = {status->sw1, status->sw2};
  const explain::TStatusWord word = explain::ExplainStatusWord(
      sw[0], sw[1], explain::CommandHeader(request.data(), request.size()));
  object["sw"] = explain::HexBytes(sw, 2);
  object["sw_kind"] = std::string(explain::StatusKindName(word.kind));
  object["sw_meaning"] = word.meaning;
}

std::vector<std::string> ChainLines(THost& host, std::string_view command) {
  std::vector<std::string> lines;
  if (!RepliesWithStatusWord(command))
    return lines;
  // A buffer of its own: the reply of the command itself stays where it is.
  TExchange exchange;
  const TOutcome trace = exchange.Send(host.Card(), std::string(DulmoCmd::CardTrace), 0);
  if (trace.failed)
    return lines;
  const std::string_view text(reinterpret_cast<const char*>(trace.bytes), trace.length);
  for (const std::string_view line : SplitLines(text))
    if (!line.empty())
      lines.push_back(ShowServerText(std::string(line)));
  return lines;
}

bool ParseAtrArguments(const std::vector<std::string>& args, std::vector<uint8_t>& atr,
                       std::string& error) {
  const auto fail = [&error](const std::string& why) {
    error = why;
    return false;
  };
  atr.clear();
  std::string digits;
  for (const std::string& arg : args) {
    // Blanks and colons part the bytes; each part is whole bytes of two
    // digits, as between the arguments.
    std::string word;
    for (std::size_t i = 0; i <= arg.size(); ++i) {
      const char c = i < arg.size() ? arg[i] : ' ';
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        word += c;
        continue;
      }
      if (c != ' ' && c != ':' && c != '\t')
        return fail("'" + ShowUserText(arg) + "' is no hex ATR (hex bytes: 3B 02 14 50)");
      if (word.size() % 2 != 0)
        return fail("'" + ShowUserText(word) + (arg == word ? "" : "' in '" + ShowUserText(arg)) +
                    "' is no whole number of hex bytes (each byte two digits: 3B 02 14 50)");
      digits += word;
      word.clear();
    }
  }
  if (digits.empty())
    return fail("the ATR is missing (hex bytes: 3B 02 14 50)");
  if (digits.size() / 2 > MaxAtrBytes)
    return fail("an ATR has " + std::to_string(MaxAtrBytes) + " bytes at most; this one has " +
                std::to_string(digits.size() / 2));
  for (std::size_t i = 0; i < digits.size(); i += 2)
    atr.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

std::vector<std::string> AtrDescription(const std::vector<uint8_t>& atr) {
  std::vector<std::string> lines = explain::AtrLines(explain::DecodeAtr(atr));
  for (const std::string& card : KnownCards().Match(atr))
    lines.push_back("Card: " + ShowUserText(card));
  return lines;
}

int AtrAction(TOutput& out, const std::vector<uint8_t>& atr) {
  const explain::TAtr decoded = explain::DecodeAtr(atr);
  std::vector<std::string> lines = explain::AtrLines(decoded);
  std::vector<std::string> cards;
  for (const std::string& card : KnownCards().Match(atr))
    cards.push_back(ShowUserText(card));
  if (out.Json()) {
    const char* convention = decoded.ts == 0x3B   ? "direct"
                             : decoded.ts == 0x3F ? "inverse"
                                                  : nullptr;
    nlohmann::ordered_json object = {
        {"atr", explain::HexBytes(atr)},
        {"convention", convention ? nlohmann::ordered_json(convention) : nlohmann::ordered_json()},
        {"protocols", Offered(decoded)}};
    object["tck"] = decoded.tck ? nlohmann::ordered_json(explain::HexBytes(&*decoded.tck, 1))
                                : nlohmann::ordered_json();
    object["problem"] = decoded.problem.empty() ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json(decoded.problem);
    object["problems"] = decoded.problems;
    object["lines"] = lines;
    object["cards"] = cards;
    out.Object(object);
  } else {
    out.Line("ATR: " + explain::HexBytes(atr));
    for (const std::string& line : lines)
      out.Line(line);
    for (const std::string& card : cards)
      out.Line("Card: " + card);
  }
  return decoded.problems.empty() ? ExitOk : ExitFailed;
}
