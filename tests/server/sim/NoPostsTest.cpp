// A host program without PostMessageA: the simulated server works as
// before and simply posts no notifications.
#include "tests/server/sim/SimHarness.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(SimServerWithoutPostMessage, RunsCommandsAndPostsNothing) {
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "PostMessageA"), nullptr) << "this program exports none";
  simtest::Server server;
  EXPECT_EQ(server.Exec("System,AddHWndMsg,1,1134").result, 0);
  EXPECT_EQ(server.Exec("Card,Insert,1").result, 0);
  EXPECT_EQ(server.Exec("System,Notify,200,0,1000").result, 0);
  EXPECT_EQ(server.Exec("System,Sleep,1").result, 0);
  const std::string info = server.Exec("System,Info,").reply;
  EXPECT_NE(info.find("Windows: 1\r\nNotifications: not posted\r\n"), std::string::npos) << info;
  EXPECT_EQ(server.Exec("System,DelHWnd,1").result, 0);
  EXPECT_EQ(server.Destroy(), 0);
}

} // namespace
