#include "core/Replies.h"

#include "explain/ServerErrors.h"
#include "explain/StatusWords.h"

bool RepliesWithStatusWord(std::string_view command) {
  // The verb: the second field.
  const std::size_t comma = command.find(',');
  if (comma == std::string_view::npos)
    return false;
  std::string_view verb = command.substr(comma + 1);
  // "Card,Apdu,00A4" leaves "Apdu"; without a second comma the rest of the command is the verb.
  verb = verb.substr(0, verb.find(','));
  static constexpr std::string_view Apdu = "apdu";
  // Written as a sum, so a verb shorter than four letters ends the loop without an unsigned wrap.
  for (std::size_t i = 0; i + Apdu.size() <= verb.size(); ++i) {
    std::size_t k = 0;
    // Setting bit 0x20 turns a capital into its small letter: "SendApdu" matches from i = 4.
    while (k < Apdu.size() && (verb[i + k] | 0x20) == Apdu[k])
      ++k;
    if (k == Apdu.size())
      return true;
  }
  return false;
}

std::optional<TReplyStatus> ReplyStatus(std::string_view command, const uint8_t* bytes,
                                        std::size_t length) {
  if (length < 2 || bytes == nullptr || !RepliesWithStatusWord(command))
    return std::nullopt;
  return TReplyStatus{bytes[length - 2], bytes[length - 1]};
}

std::string ReplyStatusText(std::string_view command, const uint8_t* bytes, std::size_t length,
                            const uint8_t* request, std::size_t requestLength) {
  const auto status = ReplyStatus(command, bytes, length);
  return status ? explain::StatusWordLine(status->sw1, status->sw2,
                                          explain::CommandHeader(request, requestLength))
                : std::string();
}

std::string ServerErrorCodeText(int32_t code) {
  return std::string(explain::ServerErrorMeaning(code));
}
