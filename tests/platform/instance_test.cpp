// The single-instance guard: one owner per user, and later launches heard on the pipe.
#include "platform/win32/shell/instance.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using platform::win32::InstanceGuard;
using platform::win32::Launch;

TEST(InstanceGuard, TheMutexRefusesASecondOwnerUntilTheFirstEnds) {
  auto first = std::make_unique<InstanceGuard>("kavitel.test.owner");
  EXPECT_EQ(first->claim(), true);
  EXPECT_EQ(first->claim(), true);  // asking again changes nothing
  InstanceGuard second("kavitel.test.owner");
  EXPECT_EQ(second.claim(), false);
  EXPECT_EQ(InstanceGuard("kavitel.test.other").claim(), true);  // another application
  first.reset();
  EXPECT_EQ(InstanceGuard("kavitel.test.owner").claim(), true);
}

TEST(InstanceGuard, ASecondLaunchHandsItsArgumentsToTheRunningInstance) {
  // Declared before the guard, whose listener thread fulfils them until the guard ends.
  std::promise<Launch> heard[2];
  int launches = 0;
  InstanceGuard running("kavitel.test.launch");
  ASSERT_EQ(running.claim(), true);
  ASSERT_TRUE(running.listen([&](Launch launch) {
    if (launches < 2) heard[launches++].set_value(std::move(launch));
  }));

  InstanceGuard second("kavitel.test.launch");
  ASSERT_EQ(second.claim(), false);
  const Launch sent{.args = {R"(C:\Users\Оператор\Кавител\kavitel.exe)", "--background", "",
                             "два слова", R"(кавычки " и \ косая)", std::string(40000, 'x')},
                    .working_folder = R"(C:\Users\Оператор)"};
  ASSERT_TRUE(second.forward(sent));
  const Launch received = heard[0].get_future().get();
  EXPECT_EQ(received.args, sent.args);
  EXPECT_EQ(received.working_folder, sent.working_folder);

  // The pipe serves every later launch too.
  ASSERT_TRUE(second.forward({.args = {"kavitel.exe"}, .working_folder = "C:\\"}));
  EXPECT_EQ(heard[1].get_future().get().args, std::vector<std::string>{"kavitel.exe"});
}

TEST(InstanceGuard, AReleasedNameIsFreeForAnotherAndTakenBackAfter) {
  std::promise<Launch> heard;
  InstanceGuard running("kavitel.test.release");
  ASSERT_EQ(running.claim(), true);
  ASSERT_TRUE(running.listen([&](Launch launch) { heard.set_value(std::move(launch)); }));

  running.release();
  {
    // Another process's program takes the name and its pipe in the meantime, and ends.
    InstanceGuard next("kavitel.test.release");
    EXPECT_EQ(next.claim(), true);
    ASSERT_TRUE(next.listen([](Launch) {}));
    EXPECT_FALSE(running.reclaim());
  }
  ASSERT_TRUE(running.reclaim());
  EXPECT_EQ(InstanceGuard("kavitel.test.release").claim(), false);
  // The running instance hears later launches again.
  ASSERT_TRUE(InstanceGuard("kavitel.test.release").forward({.args = {"kavitel.exe"}}));
  EXPECT_EQ(heard.get_future().get().args, std::vector<std::string>{"kavitel.exe"});
}

}  // namespace
