// The worker that runs a step's call so that dulmo can stop waiting for it:
// calls run one after the other on one thread, and a call that outlasts its
// limit is given up on, after which nothing more runs.
#include "core/CallWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

TEST(CallWorker, RunsCallsInTurnOnOneThreadAndGivesUpOnOneThatOutlastsItsLimit) {
  auto worker = std::make_unique<TCallWorker>();
  std::thread::id first;
  int runs = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(worker->Run(
        [&] {
          if (runs++ == 0)
            first = std::this_thread::get_id();
          EXPECT_EQ(std::this_thread::get_id(), first) << "one thread for every call";
        },
        std::chrono::seconds(60)));
  EXPECT_EQ(runs, 3) << "each call returned before Run did";
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_FALSE(worker->Abandoned());

  // A call that waits until the test lets it go: the limit comes first.
  auto release = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> go = release->get_future().share();
  EXPECT_FALSE(worker->Run(
      [go, done] {
        go.wait();
        *done = true;
      },
      std::chrono::milliseconds(50)));
  EXPECT_TRUE(worker->Abandoned());
  EXPECT_FALSE(*done);
  bool ranAfter = false;
  EXPECT_FALSE(worker->Run([&ranAfter] { ranAfter = true; }, std::chrono::seconds(60)));
  EXPECT_FALSE(ranAfter) << "nothing runs after a call given up on";
  // The worker goes while its call still runs; the call, let go, finishes.
  worker.reset();
  release->set_value();
  for (int i = 0; i < 1000 && !*done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*done);
}

} // namespace
