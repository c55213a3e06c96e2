// The command exchange: the transfer buffer, what the library is told, and
// the outcome of a call that succeeds or fails in each way.
#include "core/Exchange.h"
#include "tests/component/SmartCardFixture.h"

#include <stdexcept>

namespace {

class Exchange : public SmartCardTest {
protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    Activate();
  }
  FakeCallInfo LastCall() const { return Fake.Calls().back(); }
  TExchange Transfer;
};

TEST_F(Exchange, RequestAndReplyShareTheBufferOfTheTransferSize) {
  Fake.Reply("Card,Echo,", "reply");
  const std::vector<uint8_t> request = {1, 2, 3};
  const TOutcome outcome = Transfer.Send(*Card, "Card,Echo,", request);
  const FakeCallInfo call = LastCall();
  EXPECT_EQ(call.requestLength, 3);
  EXPECT_EQ(std::vector<uint8_t>(call.request, call.request + 3), request);
  EXPECT_EQ(call.replyCapacity, 32000);
  EXPECT_TRUE(call.sameBuffer);
  ASSERT_FALSE(outcome.failed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(outcome.bytes), outcome.length), "reply");
  EXPECT_EQ(outcome.bytes, Transfer.Buffer());
  EXPECT_LE(outcome.start, outcome.end);
  EXPECT_GE(outcome.Ms(), 0.0);
}

TEST_F(Exchange, LengthsStayWithinTheTransferSize) {
  struct Case {
    const char* what;
    std::size_t request; // bytes given
    int32_t reported;    // reply length the library reports
    int32_t sent;        // request length the library sees
    std::size_t replied; // reply length of the outcome
  };
  const Case cases[] = {
      {"full request, reply beyond the capacity", 32000, 40000, 32000, 32000},
      {"request too long is cut", 32001, 7, 32000, 7},
      {"reply below nothing", 0, -5, 0, 0},
  };
  for (const Case& c : cases) {
    Fake.Reply("Card,Big,", "x", 0, c.reported);
    const TOutcome outcome =
        Transfer.Send(*Card, "Card,Big,", std::vector<uint8_t>(c.request, 0x5A));
    EXPECT_EQ(LastCall().requestLength, c.sent) << c.what;
    EXPECT_EQ(outcome.length, c.replied) << c.what;
  }
  // A conversion that crosses the end of the request writes into the
  // slack: the buffer holds it, and the library is told no more.
  std::fill_n(Transfer.Buffer() + 32000, TSmartCard::LibrarySlack, 0x77);
  Transfer.Send(*Card, "Card,Big,", 32000);
  EXPECT_EQ(LastCall().requestLength, 32000);
  EXPECT_EQ(LastCall().replyCapacity, 32000);
}

TEST_F(Exchange, FailureCarriesCodeTextAndTheErrorAsRaised) {
  Fake.Fail("Card,Apdu,", 17, "Card is write protected");
  const TOutcome outcome = Transfer.Send(*Card, "Card,Apdu,", std::vector<uint8_t>{0});
  ASSERT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.code, 17);
  EXPECT_EQ(outcome.errorText, "Card is write protected");
  EXPECT_EQ(outcome.length, 0u);
  EXPECT_EQ(MessageOf([&] { std::rethrow_exception(outcome.error); }), "Card is write protected");
}

TEST_F(Exchange, LibraryExceptionAndInactiveComponentFailWithoutCode) {
  Fake.Reply("Card,Fault,", "", FakeResultThrow);
  const TOutcome fault = Transfer.Send(*Card, "Card,Fault,", 0);
  ASSERT_TRUE(fault.failed);
  EXPECT_EQ(fault.code, 0);
  EXPECT_EQ(fault.errorText, "the card-server library raised an exception: library fault");
  EXPECT_THROW(std::rethrow_exception(fault.error), std::runtime_error);

  Card->SetActive(false);
  const TOutcome inactive = Transfer.Send(*Card, "Card,Info,", 0);
  ASSERT_TRUE(inactive.failed);
  EXPECT_EQ(inactive.errorText, "SmartCard component not activated");
}

} // namespace
