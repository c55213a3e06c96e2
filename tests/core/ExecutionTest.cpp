// The count of executions under way with its caption, and the repeat.
#include "core/Execution.h"

#include <gtest/gtest.h>

namespace {

// Checks two small state holders by stepping them through their changes: a nesting count that
// yields a caption, and a repeat switch whose ticks are held back by open report objects.
TEST(PendingCount, CaptionFollowsNestedExecutions) {
  TPendingCount pending;
  EXPECT_EQ(pending.Caption(), "Execute");
  pending.Begin();
  EXPECT_EQ(pending.Caption(), "Pending: 1");
  pending.Begin(); // one inside the other
  EXPECT_EQ(pending.Caption(), "Pending: 2");
  pending.End();
  EXPECT_EQ(pending.Caption(), "Pending: 1");
  pending.End();
  EXPECT_EQ(pending.Count(), 0);
  EXPECT_EQ(pending.Caption(), "Execute");
}

TEST(Repeat, TicksRunOnlyWhileOnAndNoReportIsOpen) {
  TRepeat repeat;
  EXPECT_FALSE(repeat.TickRuns()) << "off at start";
  repeat.SetOn(true);
  EXPECT_TRUE(repeat.TickRuns());
  {
    // Each report counts as open for its scope, so leaving the inner block drops the count from 2
    // to 1, which still blocks ticks while the repeat stays on.
    const TRepeat::TReport first(repeat);
    {
      const TRepeat::TReport second(repeat);
      EXPECT_EQ(repeat.ReportsOpen(), 2);
    }
    EXPECT_FALSE(repeat.TickRuns()) << "a report is still open";
    EXPECT_TRUE(repeat.On());
  }
  EXPECT_TRUE(repeat.TickRuns()) << "every report closed";
  repeat.RunFailed();
  EXPECT_FALSE(repeat.On());
  EXPECT_FALSE(repeat.TickRuns()) << "a failure ends the repeat";
}

} // namespace
