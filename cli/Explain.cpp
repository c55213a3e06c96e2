/*
 * Puts card replies and ATRs into words for the command line. Status words are described from the
 * command, the reply and the request together, either as a text line or as JSON fields. The
 * exchanges of a chain are fetched from the library by a further command, so they must be asked
 * for before another APDU command replaces them.
 */
#include "cli/Explain.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "component/DulmoComand.h"
#include "core/Exchange.h"
#include "core/Replies.h"
#include "explain/Atr.h"
#include "explain/CardList.h"
#include "explain/StatusWords.h"
#include "script/Escape.h"
#include "textconv/TextLines.h"

const explain::TCardList& KnownCards() {
  // Loaded at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const explain::TCardList list = explain::LoadCardList(explain::CardListFile());
  return list;
}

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
  // The request's header goes in too, since the same two bytes can mean different things after
  // different commands.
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
  // A trace that fails is no error for the user: the exchanges are just not shown.
  if (trace.failed)
    return lines;
  return EscapeLines(trace.bytes, trace.length);
}

std::vector<std::string> AtrDescription(const std::vector<uint8_t>& atr) {
  std::vector<std::string> lines = explain::AtrLines(explain::DecodeAtr(atr));
  for (const std::string& card : KnownCards().Match(atr))
    lines.push_back("Card: " + EscapeUserText(card));
  return lines;
}
