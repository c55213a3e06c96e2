// The binding of the component's twelve events to records, and their log
// lines.
#include "core/EventBinding.h"
#include "tests/component/SmartCardFixture.h"

namespace {

// Sends each notification code of the table through a bound component and compares the one record
// the sink receives, and its log line, with the row. The sink appends to a vector that the loop
// empties before each notification.
struct Case {
  int32_t code;
  intptr_t lParam;
  TEventKind kind;
  int32_t device;
  int32_t value;
  const char* line;
};

// The same byte reads differently by event: 0xC8 is a signed -56 as progress but COM port 200 in a
// device search, where the record's device holds the port and its value the third argument, 0x32 =
// 50. A device byte of 0xFF becomes -1.
const Case Cases[] = {
    {dnDeviceError, DulmoPackLParam(2), TEventKind::DeviceError, 2, 0, "2 DecviceError"},
    {dnCardWait, DulmoPackLParam(0), TEventKind::CardWait, 0, 0, "0 CardWait"},
    {dnCardDetect, DulmoPackLParam(0xFF), TEventKind::CardDetect, -1, 0, "-1 CardDetect"},
    {dnCardInvalid, DulmoPackLParam(1), TEventKind::CardInvalid, 1, 0, "1 CardInvalid"},
    {dnCardValid, DulmoPackLParam(3), TEventKind::CardValid, 3, 0, "3 CardValid"},
    {dnCardActive, DulmoPackLParam(1), TEventKind::CardActive, 1, 0, "1 CardActive"},
    {dnCardLock, DulmoPackLParam(1, 3), TEventKind::CardLock, 1, 3, "1 CardLock by 3"},
    {dnProgress, DulmoPackLParam(1, 0xC8), TEventKind::Progress, 1, -56, "1 Progress -56%"},
    {dnDeviceSearch, DulmoPackLParam(0, 0xC8, 0x32), TEventKind::DeviceSearch, 200, 50,
     "Device Search COM200 50"},
    {dnDeviceListChange, 0, TEventKind::DeviceListChange, 0, 0, "DeviceList Change"},
    {dnTaskListChange, 0, TEventKind::TaskListChange, 0, 0, "TaskList Change"},
    {dnCardInfoChange, 0, TEventKind::CardInfoChange, 0, 0, "CardInfo Change"},
};

using EventBinding = SmartCardTest;

TEST_F(EventBinding, EveryNotificationBecomesItsRecordAndLine) {
  std::vector<TCardEventInfo> records;
  BindEvents(*Card, [&](const TCardEventInfo& event) { records.push_back(event); });
  Activate();
  for (const Case& c : Cases) {
    records.clear();
    Notify(c.code, c.lParam);
    // Asserted rather than expected, because the lines below index records[0].
    ASSERT_EQ(records.size(), 1u) << c.line;
    EXPECT_EQ(records[0].kind, c.kind) << c.line;
    EXPECT_EQ(records[0].device, c.device) << c.line;
    EXPECT_EQ(records[0].value, c.value) << c.line;
    EXPECT_EQ(EventLogText(records[0]), c.line);
  }
  EXPECT_TRUE(ErrorBox.empty());
}

} // namespace
