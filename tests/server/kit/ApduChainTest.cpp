// The T=0 chain both card-server libraries follow for Card,ApduAuto, and
// the trace of its exchanges that Card,Trace gives.
#include "server/kit/ApduChain.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace serverkit;

namespace {

// A card that answers from a script and records what it was sent.
struct ScriptedCard {
  std::deque<Bytes> answers;
  std::vector<Bytes> sent;
  // The returned function holds a pointer to this card, so the card must outlive it. A command is
  // recorded before the script is looked at, so one that gets no answer is in sent too.
  Transmit transmit() {
    return [this](const Bytes& command) {
      sent.push_back(command);
      if (answers.empty())
        throw std::runtime_error("card has no more answers");
      // A copy, as pop_front destroys the element that front refers to.
      Bytes answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

TEST(ApduChain, FollowsGetResponseAndWrongLength) {
  struct Case {
    const char* name;
    Bytes apdu;
    std::deque<Bytes> answers;
    std::vector<Bytes> sent;
    Bytes result;
  };
  // In the 61xx case, 61 03 makes the chain ask for 3 bytes; 01 02 61 01 adds 01 02 to the result
  // and asks for 1 more; 03 90 00 ends it, giving 01 02 03 90 00 with the status words in between
  // dropped. In the 6Cxx cases the second status byte becomes the new Le: 6C 04 turns the last 00
  // of the short command into 04, and the extended 01 00 into 00 04.
  const Case cases[] = {
      {"plain answer passes unchanged",
       {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
       {{0x6A, 0x82}},
       {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}},
       {0x6A, 0x82}},
      {"61xx chains GET RESPONSE with the class of the command",
       {0x80, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
       {{0x61, 0x03}, {0x01, 0x02, 0x61, 0x01}, {0x03, 0x90, 0x00}},
       {{0x80, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
        {0x80, 0xC0, 0x00, 0x00, 0x03},
        {0x80, 0xC0, 0x00, 0x00, 0x01}},
       {0x01, 0x02, 0x03, 0x90, 0x00}},
      {"6Cxx repeats a case 2 command with the right Le",
       {0x00, 0xB0, 0x00, 0x00, 0x00},
       {{0x6C, 0x04}, {0xAA, 0xBB, 0xCC, 0xDD, 0x90, 0x00}},
       {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x04}},
       {0xAA, 0xBB, 0xCC, 0xDD, 0x90, 0x00}},
      {"6Cxx adds Le to a case 3 command and replaces it in a case 4 one",
       {0x00, 0x88, 0x00, 0x00, 0x01, 0x55},
       {{0x6C, 0x02}, {0x6C, 0x01}, {0x77, 0x90, 0x00}},
       {{0x00, 0x88, 0x00, 0x00, 0x01, 0x55},
        {0x00, 0x88, 0x00, 0x00, 0x01, 0x55, 0x02},
        {0x00, 0x88, 0x00, 0x00, 0x01, 0x55, 0x01}},
       {0x77, 0x90, 0x00}},
      // Extended length: Le is two bytes (after Lc, or after a 00 without
      // data), and 6C00 asks for 256.
      {"6Cxx sets the extended Le of a case 2E command",
       {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00},
       {{0x6C, 0x04}, {0xAA, 0xBB, 0xCC, 0xDD, 0x90, 0x00}},
       {{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x04}},
       {0xAA, 0xBB, 0xCC, 0xDD, 0x90, 0x00}},
      {"6Cxx adds an extended Le to a case 3E command and replaces it in a case 4E one",
       {0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x55},
       {{0x6C, 0x00}, {0x6C, 0x02}, {0x77, 0x88, 0x90, 0x00}},
       {{0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x55},
        {0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x55, 0x01, 0x00},
        {0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01, 0x55, 0x00, 0x02}},
       {0x77, 0x88, 0x90, 0x00}},
      {"6Cxx on a command whose lengths do not add up is passed back as it is",
       {0x00, 0x88, 0x00, 0x00, 0x03, 0x55},
       {{0x6C, 0x02}},
       {{0x00, 0x88, 0x00, 0x00, 0x03, 0x55}},
       {0x6C, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The card uses its answers up, so it gets a copy and the table stays as it is.
    ScriptedCard card{c.answers, {}};
    EXPECT_EQ(ExchangeT0Auto(c.apdu, card.transmit()), c.result);
    EXPECT_EQ(card.sent, c.sent);
  }
}

TEST(ApduChain, StopsACardThatNeverEnds) {
  ScriptedCard card;
  // More answers than the 64 exchanges after which the chain stops, so it is the limit that ends
  // it and not an empty script. None of them carries data, which leaves a bare status word as the
  // result.
  for (int i = 0; i < 100; ++i)
    card.answers.push_back({0x61, 0x01});
  const Bytes result = ExchangeT0Auto({0x00, 0xC0, 0x00, 0x00, 0x01}, card.transmit());
  EXPECT_EQ(card.sent.size(), 64u);
  EXPECT_EQ(result.size(), 2u);
}

TEST(ApduChain, RejectsAnAnswerWithoutStatusWord) {
  ScriptedCard card{{{0x90}}, {}};
  EXPECT_THROW(ExchangeT0Auto({0x00, 0xA4, 0x00, 0x00}, card.transmit()), std::runtime_error);
}

// A 6Cxx in the middle of a chain repeats the command sent last, here GET RESPONSE, not the one
// that began the chain. The 01 02 that came with 6C 01 is left out of the result, 03 90 00, but
// stays in the trace.
TEST(ApduChain, KeepsEveryExchangeOfTheChainInItsTrace) {
  ScriptedCard card{{{0x61, 0x03}, {0x01, 0x02, 0x6C, 0x01}, {0x03, 0x90, 0x00}}, {}};
  Trace trace;
  EXPECT_EQ(ExchangeT0Auto({0x00, 0x88, 0x00, 0x00, 0x01, 0x55}, card.transmit(), &trace),
            (Bytes{0x03, 0x90, 0x00}));
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(TraceText(trace), "> 00 88 00 00 01 55\r\n"
                              "< 61 03\r\n"
                              "> 00 C0 00 00 03\r\n"
                              "< 01 02 6C 01\r\n"
                              "> 00 C0 00 00 01\r\n"
                              "< 03 90 00\r\n");
}

TEST(ApduChain, ASingleExchangeSendsTheBytesAsGiven) {
  // In ExchangeT0Auto 61 10 would start a chain; here it is handed back. The script has one
  // answer, so a second command would throw.
  ScriptedCard card{{{0x61, 0x10}}, {}};
  Trace trace;
  EXPECT_EQ(ExchangeOnce({0x00, 0xA4, 0x04, 0x00}, card.transmit(), &trace), (Bytes{0x61, 0x10}));
  EXPECT_EQ(card.sent, (std::vector<Bytes>{{0x00, 0xA4, 0x04, 0x00}}));
  EXPECT_EQ(TraceText(trace), "> 00 A4 04 00\r\n< 61 10\r\n");
}

TEST(ApduChain, AnExchangeThatFailsIsInTheTraceWithItsReason) {
  // The single answer asks for a GET RESPONSE, which then finds the script empty. The exception
  // reaches the caller, yet the trace already holds that command, with the exception's text in
  // place of an answer.
  ScriptedCard card{{{0x61, 0x02}}, {}};
  Trace trace;
  EXPECT_THROW(ExchangeT0Auto({0x00, 0xB2, 0x01, 0x04, 0x00}, card.transmit(), &trace),
               std::runtime_error);
  EXPECT_EQ(TraceText(trace), "> 00 B2 01 04 00\r\n< 61 02\r\n> 00 C0 00 00 02\r\n"
                              "< no answer: card has no more answers\r\n");
}

TEST(ApduChain, ALongApduShowsItsStartAndLength) {
  Bytes apdu = {0x00, 0xD6, 0x00, 0x00, 0xFF};
  // Five bytes up to the FF and the 255 data bytes it announces make 260.
  apdu.resize(260, 0xAB);
  const Trace trace = {{apdu, {0x90, 0x00}, true, {}}};
  const std::string text = TraceText(trace);
  // Two characters for the arrow and its blank and three for each of the five bytes: 2 + 15 = 17.
  EXPECT_EQ(text.substr(0, 17), "> 00 D6 00 00 FF ");
  EXPECT_NE(text.find(" AB ... (260 bytes)\r\n< 90 00\r\n"), std::string::npos) << text;
  EXPECT_EQ(TraceText({}), "");
}

} // namespace
