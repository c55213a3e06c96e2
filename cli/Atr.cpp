// dulmo atr HEX: the ATR decoded without the server: convention,
// protocols, bit rate, historical bytes, TCK, and the names of known cards.
#include "explain/Atr.h"
#include "cli/Command.h"
#include "cli/Explain.h"
#include "cli/Output.h"
#include "explain/StatusWords.h"
#include "script/Escape.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace {

// An ATR has 33 bytes at most: TS, T0, 15 historical bytes, the rest for
// the interface bytes and TCK.
constexpr std::size_t MaxAtrBytes = 33;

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

// The ATR in hex arguments ("3B 02 14 50", "3B:02:14:50", "3B021450"): bytes
// of two digits, parted by blanks or colons or not; false, with the reason,
// for anything else (a part with an odd number of digits: "3B 2 14") or
// more than the 33 bytes of an ATR.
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
        return fail("'" + EscapeUserText(arg) + "' is no hex ATR (hex bytes: 3B 02 14 50)");
      if (word.size() % 2 != 0)
        return fail("'" + EscapeUserText(word) +
                    (arg == word ? "" : "' in '" + EscapeUserText(arg)) +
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

// Exit 1 where the ATR does not add up (a wrong TCK, cut short, bytes too
// many, reserved values, historical bytes whose data objects do not fit):
// every problem counts.
int PrintAtr(TOutput& out, const std::vector<uint8_t>& atr) {
  const explain::TAtr decoded = explain::DecodeAtr(atr);
  std::vector<std::string> lines = explain::AtrLines(decoded);
  std::vector<std::string> cards;
  for (const std::string& card : KnownCards().Match(atr))
    cards.push_back(EscapeUserText(card));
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

class TAtrCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override {
    CLI::App* sub = dulmo.add_subcommand(
        "atr", "Decode an ATR given in hex: convention, protocols, bit rate, historical bytes, "
               "TCK, and the names of known cards (no server needed)");
    sub->add_option("hex", FArgs, "The ATR's bytes in hex: 3B 02 14 50 or 3B:02:14:50")->required();
    return sub;
  }

  TCommandPlan ReadAndCheck(const TCommandContext& context) override {
    std::vector<uint8_t> atr;
    std::string error;
    if (!ParseAtrArguments(FArgs, atr, error))
      return UsageError(error);
    TOutput out(context.json);
    const int code = PrintAtr(out, atr);
    out.Flush();
    return TCommandPlan::Done(code);
  }

private:
  std::vector<std::string> FArgs;
};

} // namespace

std::unique_ptr<TCommand> AtrCommand() {
  return std::make_unique<TAtrCommand>();
}
