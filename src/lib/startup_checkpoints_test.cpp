#include "lib/startup_checkpoints.h"

#include <gtest/gtest.h>

#include "utils/clock.h"

namespace tw::lib {
namespace {

class StartupCheckpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_startup_checkpoint_registry_for_tests(); }
  void TearDown() override { reset_startup_checkpoint_registry_for_tests(); }
};

TEST_F(StartupCheckpointsTest, EntrypointIsAbsoluteAndLaterCheckpointsAreElapsed) {
  record_startup_checkpoint("too-early");  // no registry yet: lost, not queued
  EXPECT_FALSE(startup_checkpoints());
  EXPECT_EQ(recorded_process_start_millis(), std::nullopt) << "the start has not recorded it";

  EXPECT_TRUE(create_startup_checkpoint_registry());
  EXPECT_EQ(recorded_process_start_millis(), process_start_millis());
  record_startup_checkpoint("entrypoint-after-plugins");
  const auto all = *startup_checkpoints();
  EXPECT_FALSE(all.contains("too-early"));
  const CheckpointMillis entry = all.at("entrypoint");
  EXPECT_EQ(entry, process_start_millis());
  EXPECT_GT(static_cast<double>(entry), 1.6e12);
  EXPECT_LT(all.at("entrypoint-after-plugins"), 60'000);  // elapsed, not a wall-clock time
  EXPECT_EQ(process_start_millis(), process_start_millis());
}

TEST_F(StartupCheckpointsTest, AnExistingRegistryIsKeptAndATakenMapIsGoneForGood) {
  ASSERT_TRUE(create_startup_checkpoint_registry());
  record_startup_checkpoint("app-setup-before-service-locator");
  EXPECT_FALSE(create_startup_checkpoint_registry());
  EXPECT_TRUE(startup_checkpoints()->contains("app-setup-before-service-locator"));

  record_startup_checkpoint("app-setup-before-service-locator");  // replaced, not added
  const auto taken = take_startup_checkpoints();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 2u);

  record_startup_checkpoint("main-window-before-show");
  EXPECT_EQ(startup_checkpoints(), std::nullopt);
  EXPECT_EQ(take_startup_checkpoints(), std::nullopt) << "a second report finds nothing";
}

TEST_F(StartupCheckpointsTest, AClockSetBackGivesANegativeCheckpoint) {
  auto clock = std::make_shared<ManualClock>();
  set_startup_checkpoint_clock_for_tests(clock);
  ASSERT_TRUE(create_startup_checkpoint_registry());
  const auto start = static_cast<std::int64_t>(process_start_millis());
  clock->set_unix_millis(start - 5000);
  record_startup_checkpoint("set-back");
  clock->set_unix_millis(start + 1500);
  record_startup_checkpoint("later");
  set_startup_checkpoint_clock_for_tests(nullptr);
  const auto all = *startup_checkpoints();
  EXPECT_EQ(all.at("set-back"), -5000);
  EXPECT_EQ(all.at("later"), 1500);
}

TEST(CheckpointToStringTest, PrintsSigned128BitValues) {
  EXPECT_EQ(checkpoint_to_string(0), "0");
  EXPECT_EQ(checkpoint_to_string(1765843200123), "1765843200123");
  EXPECT_EQ(checkpoint_to_string(-5000), "-5000");
  EXPECT_EQ(checkpoint_to_string(static_cast<CheckpointMillis>(1) << 64), "18446744073709551616");
  const auto smallest = static_cast<CheckpointMillis>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(checkpoint_to_string(smallest), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace tw::lib
