// The open-dialog commands as the front end calls them, with the user scripted: what each call
// asks the dialog layer, what it answers, and that dialogs never hold up other commands.
#include "features/dialog/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "commands/command.h"
#include "commands/command_table.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

namespace tw::features::dialog {
namespace {

namespace shell = platform::shell;
namespace dialogs = platform::dialogs;
using Json = nlohmann::json;
using Paths = std::vector<std::filesystem::path>;

// Runs a whole shell application around a dialog provider chosen by the test, so commands pass
// through the real registry and argument decoding. A test calls start() first; until then there is
// no application to invoke.
class DialogCommandTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<dialogs::DialogProvider> provider) {
    // The shell's run time is shared by the process, so one left from before is dropped before
    // this fixture's own is set.
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    // The dispatcher must be handed to the builder before the application exists, so it gets an
    // empty binding, which is filled once build() has returned.
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    b.options({.dialogs = std::move(provider)});
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    running_.emplace(app_);
    // The commands name their calling window by this label, and it becomes the dialog's owner.
    ASSERT_TRUE(app_->create_window({.label = "main"}));
  }
  ~DialogCommandTest() override {
    // Taken down in the reverse order of start(); rt_ is a member and so outlives this body.
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  std::future<Result<Json>> call(std::string label, std::string command, Json args) {
    // Hands back the future without waiting, which lets a test keep several commands open at once.
    return app_->invoke(std::move(label), std::move(command), std::move(args));
  }
  static Result<Json> answer(std::future<Result<Json>> f) {
    // The time limit makes a command that never answers show up as a failed expectation here.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }

  // With a single worker, a command that blocked it would hold up all the others. Declared first,
  // so it is destroyed after the application that uses it.
  runtime::Runtime rt_{{.worker_threads = 1}};
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

// What a dialog was asked for, in a form that compares with ==. The owner is left out, because the
// tests check it separately.
struct Asked {
  bool multiple = false;
  bool pick_folders = false;
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  friend bool operator==(const Asked&, const Asked&) = default;
};

Asked asked_of(const dialogs::OpenOptions& o) {
  Asked a{.multiple = o.multiple,
          .pick_folders = o.pick_folders,
          .title = o.title,
          .directory = o.directory};
  for (const auto& f : o.filters)
    a.filters.emplace_back(f.name, f.extensions);
  return a;
}

TEST_F(DialogCommandTest, OptionsChooseTheDialogAndTheAnswerComesBackAsTextNeverNull) {
  auto scripted = std::make_shared<dialogs::ScriptedDialogs>();
  start(scripted);
  const std::optional<Paths> cancel;
  struct Case {
    const char* name;
    Json options;
    std::function<void(dialogs::ScriptedDialogs&)> user;
    Asked asked;
    Json reply;
  };
  // The paths are copied into the returned function, which outlives this call.
  const auto answers = [](Paths p) {
    return [p](dialogs::ScriptedDialogs& d) { d.answer_open(p); };
  };
  const auto cancels = [](dialogs::ScriptedDialogs& d) { d.answer_open(std::nullopt); };
  // In the first case the script offers two paths but only one file is asked for, so one is
  // expected back. An empty starting folder must arrive as none at all. The filter given as a pair
  // is parsed from text, because nested braces holding a string and a value would be taken for an
  // object member. In the last case the byte FF is not valid UTF-8 and comes back as EF BF BD, the
  // replacement character.
  const Case cases[] = {
      {"no options", Json::object(), answers({"/in/a.mp4", "/in/b.mp4"}), {}, {"/in/a.mp4"}},
      {"several folders",
       {{"directory", true}, {"multiple", true}},
       answers({"/in/x", "/in/y", "/in/z"}),
       {.multiple = true, .pick_folders = true},
       {"/in/x", "/in/y", "/in/z"}},
      {"an empty starting folder and a caption",
       {{"defaultPath", ""}, {"title", "Output"}},
       answers({"/out"}),
       {.title = "Output"},
       {"/out"}},
      {"a starting folder",
       {{"defaultPath", "/home/u/out"}, {"directory", true}},
       answers({"/home/u/out/a"}),
       {.pick_folders = true, .directory = std::filesystem::path("/home/u/out")},
       {"/home/u/out/a"}},
      {"a manifest filter",
       {{"filters", {{{"name", "Manifest"}, {"extensions", {"json"}}}}}},
       answers({"/in/m.json"}),
       {.filters = {{"Manifest", {"json"}}}},
       {"/in/m.json"}},
      {"a filter as a pair",
       Json::parse(R"({"filters":[["Manifest",["json","json5"]]]})"),
       cancels,
       {.filters = {{"Manifest", {"json", "json5"}}}},
       Json::array()},
      {"cancel: one file", Json::object(), cancels, {}, Json::array()},
      {"cancel: files", {{"multiple", true}}, cancels, {.multiple = true}, Json::array()},
      {"cancel: a folder", {{"directory", true}}, cancels, {.pick_folders = true}, Json::array()},
      {"cancel: folders",
       {{"directory", true}, {"multiple", true}},
       cancels,
       {.multiple = true, .pick_folders = true},
       Json::array()},
      {"a dialog that cannot be shown",
       {{"multiple", true}},
       [](dialogs::ScriptedDialogs& d) { d.fail_open("no display"); },
       {.multiple = true},
       Json::array()},
      {"a name that is not UTF-8",
       Json::object(),
       answers({"/in/b\xFF.mp4"}),
       {},
       {"/in/b\xEF\xBF\xBD.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user's answer is scripted before the call, since the dialog may be asked as soon as the
    // command starts.
    c.user(*scripted);
    // The provider keeps its record of dialogs over all the cases, so each case looks for exactly
    // one more.
    const auto before = scripted->asked().size();
    const auto r = answer(call("main", "feature_dialog_open", {{"options", c.options}}));
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, c.reply);
    const auto asked = scripted->asked();
    ASSERT_EQ(asked.size(), before + 1);
    // std::get throws if the newest entry is another kind of dialog.
    const auto& o = std::get<dialogs::OpenOptions>(asked.back());
    EXPECT_EQ(asked_of(o), c.asked);
    EXPECT_EQ(o.owner, "main");
  }
}

TEST_F(DialogCommandTest, TheDropZonePicksSeveralFilesWithNothingElseSet) {
  auto scripted = std::make_shared<dialogs::ScriptedDialogs>();
  start(scripted);
  scripted->answer_open(Paths{"/in/a.mp4", "/in/b.png"});
  const auto r = answer(call("main", "feature_dialog_pick_files_or_folders", Json::object()));
  ASSERT_TRUE(r) << r.error().full_text();
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ(*r, (Json{"/in/a.mp4", "/in/b.png"}));
  const auto o = std::get<dialogs::OpenOptions>(scripted->asked().at(0));
  EXPECT_EQ(asked_of(o), (Asked{.multiple = true}));
  EXPECT_EQ(o.owner, "main");
  // Unscripted, the user cancels.
  EXPECT_EQ(*answer(call("main", "feature_dialog_pick_files_or_folders", Json::object())),
            Json::array());
}

TEST_F(DialogCommandTest, WrongOptionsAndUnknownWindowsAreRefusedBeforeAnyDialog) {
  auto scripted = std::make_shared<dialogs::ScriptedDialogs>();
  start(scripted);
  // A text where a boolean is wanted, so the command is refused while its arguments are decoded.
  const auto wrong =
      answer(call("main", "feature_dialog_open", {{"options", {{"multiple", "yes"}}}}));
  ASSERT_FALSE(wrong);
  // Only the start is compared, which names the argument and the command; the decoder's own words
  // may follow.
  EXPECT_TRUE(wrong.error().message().starts_with(
      "invalid args `options` for command `feature_dialog_open`"))
      << wrong.error().message();
  const auto nowhere = answer(call("x", "feature_dialog_open", {{"options", Json::object()}}));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(), "window `x` not found");
  // Covers both calls above: neither got as far as the provider.
  EXPECT_TRUE(scripted->asked().empty());
}

// Every dialog stays open until the test lets them all go, and tells on which thread it ran.
class HeldDialogs final : public dialogs::DialogProvider {
 public:
  Result<std::optional<Paths>> open_files(const dialogs::OpenOptions& o) override {
    std::unique_lock lock(mutex_);
    // A thread stays blocked here until the release, so dialogs open together have different ids
    // and the size of the set counts them.
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    // Waiting gives up the mutex, which lets a second dialog come in and release() set the flag.
    changed_.wait(lock, [&] { return released_; });
    // The caption comes back as the chosen path, so each reply shows which call it belongs to.
    return std::optional<Paths>(Paths{o.title});
  }
  std::optional<std::filesystem::path> save_file(const dialogs::SaveOptions&) override {
    return std::nullopt;
  }
  Result<dialogs::MessageAnswer> message(const dialogs::MessageOptions&) override {
    return dialogs::MessageAnswer::kOk;
  }
  bool wait_open(std::size_t n) {
    std::unique_lock lock(mutex_);
    // False when fewer than n dialogs have opened within 20 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return threads_.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so a dialog opened after this returns at once.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Shared by the waiting dialogs and the waiting test, hence notify_all: waking only one could
  // pick a dialog when the test was meant.
  std::condition_variable changed_;
  std::set<std::thread::id> threads_;
  bool released_ = false;
};

TEST_F(DialogCommandTest, TwoDialogsOpenAtOnceWhileOtherCommandsStillAnswer) {
  auto held = std::make_shared<HeldDialogs>();
  start(held);
  auto first = call("main", "feature_dialog_open", {{"options", {{"title", "/one"}}}});
  auto second = call("main", "feature_dialog_open", {{"options", {{"title", "/two"}}}});
  // Both dialogs are now open together although the run time has one worker, which shows that
  // neither occupies it.
  ASSERT_TRUE(held->wait_open(2));
  // Must answer while both dialogs are still held, so it comes before release().
  const auto third =
      answer(call("main", "feature_dragndrop_sync_current_change_count", Json::object()));
  EXPECT_TRUE(third) << third.error().full_text();
  held->release();
  // A single text in braces makes a JSON array of one element, the shape of the command's reply.
  EXPECT_EQ(*answer(std::move(first)), Json{"/one"});
  EXPECT_EQ(*answer(std::move(second)), Json{"/two"});
}

}  // namespace
}  // namespace tw::features::dialog
