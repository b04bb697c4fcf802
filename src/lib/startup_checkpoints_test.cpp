#include "lib/startup_checkpoints.h"

#include <gtest/gtest.h>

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
  EXPECT_LT(all.at("entrypoint-after-plugins"), 60'000u);  // elapsed, not a wall-clock time
  EXPECT_EQ(process_start_millis(), process_start_millis());
}

TEST_F(StartupCheckpointsTest, AnExistingRegistryIsKeptAndAnEmptiedOneIgnoresRecords) {
  ASSERT_TRUE(create_startup_checkpoint_registry());
  record_startup_checkpoint("app-setup-before-service-locator");
  EXPECT_FALSE(create_startup_checkpoint_registry());
  EXPECT_TRUE(startup_checkpoints()->contains("app-setup-before-service-locator"));

  record_startup_checkpoint("app-setup-before-service-locator");  // replaced, not added
  EXPECT_EQ(startup_checkpoints()->size(), 2u);

  clear_startup_checkpoints();
  record_startup_checkpoint("main-window-before-show");
  EXPECT_TRUE(startup_checkpoints()->empty());
}

TEST(CheckpointToStringTest, PrintsUnsigned128BitValues) {
  EXPECT_EQ(checkpoint_to_string(0), "0");
  EXPECT_EQ(checkpoint_to_string(1765843200123u), "1765843200123");
  EXPECT_EQ(checkpoint_to_string(static_cast<CheckpointMillis>(1) << 64), "18446744073709551616");
}

}  // namespace
}  // namespace tw::lib
