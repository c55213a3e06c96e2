// What a reply says beyond its bytes, for every front end: the status word
// that ends the reply to an APDU command, and the meaning of a server's
// error code that came without a text. The window's reply pane shows the
// first as its tooltip (ReplyStatusText, the same call for the Qt and the
// Win32 window); dulmo prints both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whether the replies to command end in a status word: a command whose verb
// names an APDU ("Card,Apdu,", "Card,ApduAuto,", a library's own
// "Vendor,SendApdu,"), letter case aside.
bool RepliesWithStatusWord(std::string_view command);

struct TReplyStatus {
  uint8_t sw1 = 0;
  uint8_t sw2 = 0;
};
// The status word at the end of the reply to command, where command's
// replies end in one and the reply holds two bytes at least.
std::optional<TReplyStatus> ReplyStatus(std::string_view command, const uint8_t* bytes,
                                        std::size_t length);

// "SW 6A 82: wrong parameters P1-P2: file or application not found" for
// the reply to command; empty where it ends in no status word. With the
// request (the command APDU), what the status word means for that APDU's
// command (VERIFY: "authentication failed, 2 tries left"). ASCII.
std::string ReplyStatusText(std::string_view command, const uint8_t* bytes, std::size_t length,
                            const uint8_t* request = nullptr, std::size_t requestLength = 0);

// "no such device or reader" for a code of the project's card-server
// libraries; empty for another code. ASCII.
std::string ServerErrorCodeText(int32_t code);
