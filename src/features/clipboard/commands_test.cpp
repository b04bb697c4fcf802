// The text-copy command as the front end calls it, through the program's command table.
#include "features/clipboard/commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/clipboard/handler.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

namespace tw::features::clipboard {
namespace {

namespace shell = platform::shell;
namespace layer = platform::clipboard;
using Json = nlohmann::json;

class ClipboardCommandTest : public ::testing::Test {
 protected:
  ClipboardCommandTest() {
    shell::set_async_runtime(rt_);
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    b.options({.clipboard = clipboard_});
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<Handler>(Handler{.clipboard = app_->clipboard()}));
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~ClipboardCommandTest() override {
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  Result<Json> write_text(std::string text) {
    auto f = app_->invoke("main", "feature_clipboard_write_text", {{"text", std::move(text)}});
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }

  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<layer::HeadlessClipboard> clipboard_ =
      std::make_shared<layer::HeadlessClipboard>();
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(ClipboardCommandTest, PutsTheTextOnTheClipboardAndAnswersNull) {
  auto r = write_text("hello");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, Json());
  EXPECT_EQ(clipboard_->content(), (layer::Content{.text = "hello"}));
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ClipboardCommandTest, AHeldClipboardIsReportedAndAnsweredWithTheChain) {
  layer::OtherProgram other(clipboard_);
  ASSERT_TRUE(other.copy_text("theirs"));
  ASSERT_TRUE(other.hold());
  auto r = write_text("hello");
  other.release();
  ASSERT_FALSE(r);
  Error expected(layer::kHeldByAnotherProgram);
  expected.context(kSetTextKey).context(kWriteTextKey);
  EXPECT_EQ(r.error().message(), commands::command_error_text(expected));
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{kWriteTextErrorKey});
  EXPECT_EQ(reports_.reports().front().causes, expected.chain());
  EXPECT_EQ(clipboard_->content(), (layer::Content{.text = "theirs"}));
}

}  // namespace
}  // namespace tw::features::clipboard
