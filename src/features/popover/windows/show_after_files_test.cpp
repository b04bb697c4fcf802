// Files posted to the HTTP API by curl show the pop-over for processing, and the active pop-over
// hides itself after their processing and after drags from other programs: the real loopback
// server, router, media-file handler and engine job table, the drag manager on the headless
// desktop, and the real pop-over manager with a sleeper the test drives.
#include <gtest/gtest.h>

#include <chrono>

#include "features/dragndrop/global_state.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/server_test_support.h"
#include "features/mf/intake/intake.h"
#include "features/mf/media_files_status.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "features/popover/windows/manager.h"
#include "platform/dragdrop/desktop.h"
#include "utils/manual_sleeper.h"
#include "zodovud/config/config.h"

namespace tw::features::popover::windows::manager {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using mf::testing::StartFixture;
using tw::testing::wait_until;

class ShowAfterFilesAddedTest : public ::testing::Test {
 protected:
  ShowAfterFilesAddedTest() {
    f_.install(mf::testing::extension_record(
        "video-a", common::MediaType::video,
        mf::testing::test_extension_code("video-a", "video", {"mp4"})));
    app_->manage(f_.handler_);
    const auto settings = f_.handler_->user_settings_storage;
    app_->manage(std::make_shared<usersettings::storage::Storage>(settings));
    StoreFixture::check(
        f_.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(
            settings, {mf::httpapi::testing::kApiSecret})));
    popover_ = *app_->create_window({.label = "popover", .visible = false, .focused = false});
    desktop_->attach_shell(app_);
    app_->manage(desktop_);
    serve();
  }
  ~ShowAfterFilesAddedTest() override {
    // The drag manager's threads stop before the desktop and the run time go.
    (void)f_.run(manager_->windows_popover_manager_deactivate());
    shutdown_.reset();
    if (served_.valid()) served_.wait();
    // Its settings handle goes before the fixture closes their database.
    manager_.reset();
  }

  void serve() {
    auto routed =
        mf::httpapi::mf_httpapi_build_router(app_, mf::httpapi::handler_media_files_api(app_), {});
    auto bound = webserver::bind_loopback_listener(f_.f_.rt.executor(), 0);
    if (!bound) throw std::runtime_error(bound.error().full_text());
    port_ = bound->port;
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    shutdown_.emplace(std::move(tx));
    webserver::Router served = std::move(routed.router);
    served.fallback(webserver::not_found_handler());
    served_ = boost::asio::co_spawn(
        f_.f_.rt.executor(),
        webserver::serve_http(std::move(bound->listener),
                              webserver::loopback_peer_layer(
                                  webserver::catch_panic_layer(std::move(served).into_handler())),
                              std::move(rx), {}),
        boost::asio::use_future);
  }
  int post(const std::string& path) {
    const auto answer = webserver::testing::curl(
        {"-H", std::string("Authorization: Bearer ") + mf::httpapi::testing::kApiSecret, "-X",
         "POST", "-H", "Content-Type: application/json", "--data-binary",
         R"({"files":[{"inputFileAbsolutePath":")" + path + R"("}]})",
         webserver::testing::url(port_, "/v1/files")});
    return answer.status;
  }
  shell::Size size() { return popover_.snapshot().inner_size; }
  PopoverVisibilityState state() { return *manager_->popover_state_get_visibility_state(); }
  // The hide task waits: `delay` less a millisecond later the pop-over is still shown, at
  // `delay` it is hidden.
  void hidden_after(std::chrono::milliseconds delay) {
    ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
    clock_->advance(delay - 1ms);
    f_.f_.running->drain();
    EXPECT_TRUE(popover_.snapshot().visible);
    EXPECT_EQ(clock_->waiting(), 1u);
    clock_->advance(1ms);
    ASSERT_TRUE(wait_until([&] { return state() == PopoverVisibilityState::Hidden; }));
    EXPECT_FALSE(popover_.snapshot().visible);
  }

  using StoreFixture = mediapresets::testing::StoreFixture;
  std::shared_ptr<ManualSleeper> clock_ = std::make_shared<ManualSleeper>();
  // The real manager, registered before the handler that hands it to its observer.
  std::shared_ptr<Manager> manager_;
  StartFixture f_{false, nullptr, "/usr/bin/ffmpeg", [this](StoreFixture& store) {
                    auto settings = usersettings::storage::user_settings_store_new(
                        store.db, "user_settings", store.manifest);
                    auto windows = zodovud::config::read_app_config();
                    if (!settings || !windows) throw std::runtime_error("popover manager");
                    manager_ =
                        std::make_shared<Manager>(store.app, *settings, windows->app_windows);
                    manager_->sleep = clock_->sleeper();
                    store.app->manage(manager_);
                    return manager_;
                  }};
  std::shared_ptr<shell::App> app_ = f_.f_.app;
  shell::Window popover_;
  std::shared_ptr<platform::msgloop::MessageSystem> messages_ =
      std::make_shared<platform::msgloop::MessageSystem>(nullptr);
  std::shared_ptr<platform::dragdrop::Desktop> desktop_ =
      std::make_shared<platform::dragdrop::Desktop>(messages_);
  std::uint16_t port_ = 0;
  std::optional<Sender<webserver::Shutdown>> shutdown_;
  std::future<Result<void>> served_;
};

TEST_F(ShowAfterFilesAddedTest, APostedFileShowsThePopoverAtItsEmptySizeThenItsContentSize) {
  f_.setting(std::string(usersettings::kEmbeddedWebserverHttpApiShowPopoverKey), "true");
  ASSERT_EQ(post(f_.input("a.mp4")), 200);
  ASSERT_EQ(media_files_handler_get_files(*f_.handler_).size(), 1u);
  ASSERT_TRUE(wait_until([&] { return popover_.snapshot().visible; }));
  EXPECT_EQ(size(), (shell::Size{234, 126}));
  EXPECT_EQ(*manager_->popover_state_get_visibility_state(),
            PopoverVisibilityState::ShownForProcessing);
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
  clock_->advance(50ms);
  ASSERT_TRUE(wait_until([&] { return size() == shell::Size{234, 156}; }));
  // The check that ends the task, while the fixture still stands.
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
  clock_->advance(260ms);
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 0; }));
  f_.f_.running->drain();
  EXPECT_EQ(*manager_->popover_state_get_visibility_state(),
            PopoverVisibilityState::ShownForProcessing);
  EXPECT_TRUE(f_.f_.reports.keys().empty());
}

TEST_F(ShowAfterFilesAddedTest, WithTheSettingOffThePopoverIsLeftAlone) {
  f_.setting(std::string(usersettings::kEmbeddedWebserverHttpApiShowPopoverKey), "false");
  ASSERT_EQ(post(f_.input("a.mp4")), 200);
  ASSERT_EQ(media_files_handler_get_files(*f_.handler_).size(), 1u);
  f_.f_.running->drain();
  EXPECT_FALSE(popover_.snapshot().visible);
  EXPECT_EQ(clock_->waiting(), 0u);
  EXPECT_EQ(*manager_->popover_state_get_visibility_state(), PopoverVisibilityState::Hidden);
}

TEST_F(ShowAfterFilesAddedTest,
       TheCompletedProcessingOfPopoverFilesHidesThePopoverAfterTheTimeOut) {
  ASSERT_TRUE(f_.run(manager_->windows_popover_manager_activate()));
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 1u);
  manager_->windows_popover_run_visibility_update(PopoverVisibilityAction::Show,
                                                  PopoverShowReason::Processing, {234, 126});
  // The test writes the job's end itself: a job the pop-over's file started would end on its own
  // beside it, on a slow machine after it, and its end would start the time-out again.
  f_.concurrency(common::MediaType::video, 0);
  const std::string path = f_.input("a.mp4");
  auto added =
      f_.run(mf::handle_new_files(*f_.handler_, {mf::InputFile{.absolute_path = path}},
                                  common::source::PopoverWindow{}, mf::NewFilesMode::just_add));
  ASSERT_TRUE(added) << added.error().full_text();
  const auto* id = std::get_if<mf::add_status::Added>(&added->at(path));
  ASSERT_NE(id, nullptr);
  ASSERT_TRUE(wait_until([&] { return popover_.snapshot().visible; }));
  ASSERT_EQ(state(), PopoverVisibilityState::ShownForProcessing);

  ext::engine::engine_jobs_insert(
      f_.handler_->engine_state, id->id,
      ext::engine::JobCompleted{id->id, path, {"encode", 0, 1, std::nullopt}, {}, 5});
  mf::media_files_handler_emit_state(*f_.handler_, false);
  hidden_after(5000ms);
  EXPECT_TRUE(f_.f_.reports.keys().empty());
}

TEST_F(ShowAfterFilesAddedTest, ADragFromAnotherProgramShowsThePopoverAndItsReleaseHidesIt) {
  ASSERT_TRUE(f_.run(manager_->windows_popover_manager_activate()));
  // Another program's window, away from this program's windows.
  desktop_->place_window({1000, 0, 400, 400}, 4242);
  const platform::dragdrop::DataObject files{.files = std::vector<std::string>{f_.input("a.mp4")}};
  desktop_->begin_external_drag({1050, 50}, files);
  for (int step = 5; step <= 250; step += 5) {
    desktop_->move_external_drag({1050 + step, 50 + step});
    // The probe shows under the cursor once the drag has gone far enough; the drag enters it at
    // the next move.
    if (step == 5) {
      ASSERT_TRUE(wait_until([&] {
        const auto windows = messages_->windows();
        const auto a = windows.empty() ? std::nullopt : messages_->attributes(windows.at(0));
        return a && a->shown;
      }));
    }
  }
  ASSERT_TRUE(wait_until([&] {
    return popover_.snapshot().visible && state() == PopoverVisibilityState::ShownForDrag;
  }));
  desktop_->release_external_drag();
  hidden_after(300ms);
  std::vector<std::string> states;
  for (const auto& e : app_->emitted())
    if (e.event == dragndrop::kGlobalDragndropStateEvent) states.push_back(e.payload.dump());
  EXPECT_EQ(states, (std::vector<std::string>{R"({"type":"ACTIVE"})", R"({"type":"INACTIVE"})"}));
}

}  // namespace
}  // namespace tw::features::popover::windows::manager
