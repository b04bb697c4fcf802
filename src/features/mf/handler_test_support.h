// Test support for the media-file handler: a real handler over the saved presets store of
// mediapresets' StoreFixture (an encrypted key-value database in a temporary data root, a headless
// application), the engine's tables with a notifier the test reads, and the recording pop-over
// windows manager. The selected saved preset "a" has settings of its own (kSelected), the
// pop-over's preset "b" the defaults (kPopover).
//
//   HandlerFixture f;
//   f.insert(file("file_1", "/in/a.mp4", source::PopoverWindow{}));
//   auto current = f.current("file_1");
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "features/deps/executable_path_lookup.h"
#include "features/ext/engine/notifier.h"
#include "features/mediapresets/store_test_support.h"
#include "features/mf/handler.h"
#include "features/mf/handler_media_files.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/user_settings_reader.h"
#include "platform/shell/app.h"
#include "platform/shell/path_resolver.h"
#include "support/wait_until.h"

namespace tw::features::mf::testing {

namespace asio = boost::asio;
namespace engine = ext::engine;
namespace fs = std::filesystem;
namespace source = common::source;
using common::InputFileBehaviourParams;
using common::MediaType;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;
using mediapresets::testing::StoreFixture;

struct NoAcceleration : usersettings::UserSettingsReader {
  asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return false;
  }
};

struct DebianFfmpeg : deps::ExecutablePathLookup {
  explicit DebianFfmpeg(std::string at = "/usr/bin/ffmpeg") : path(std::move(at)) {}
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view) override {
    co_return std::optional<std::string>(path);
  }
  std::string path;
};

using tw::testing::wait_until;

// The selected preset "a" has settings of its own; the pop-over's preset "b" has the defaults.
const CurrentFileParams kSelected{OutputFileDirectoryParams::Custom{"/out"},
                                  OutputFileNameParams::SpecificName{"n"},
                                  InputFileBehaviourParams::MoveToTrash{}, true};
const CurrentFileParams kPopover{
    OutputFileDirectoryParams::SameAsInput{},
    OutputFileNameParams::BuildFromPattern{mediapresets::testing::kDefaultPattern},
    InputFileBehaviourParams::Keep{}, false};

inline MediaFile file(std::string id, std::string path,
                      common::MediaFileSource from = source::AppMenu{},
                      bool source_override = false) {
  return MediaFile{.id = std::move(id),
                   .input_path = std::move(path),
                   .input_file_size = 10,
                   .has_source_settings_override = source_override,
                   .media_type = MediaType::video,
                   .source = std::move(from)};
}

// Waits (at most 20 s) for an emission left to the background to end: it reads the stores, the
// tables and the application a fixture is about to let go.
inline void wait_emission_built(const Handler& handler) {
  (void)tw::testing::wait_until([&] {
    std::lock_guard lock(handler.emission_order->building_mutex);
    return !handler.emission_order->building;
  });
}

class HandlerFixture {
 public:
  // `traces`: where the engine writes its traces (none by default). `invoke`: what answers the
  // application's front-end calls (none by default). `ffmpeg`: the executable previews run.
  // `popover`: builds the pop-over manager registered before the handler (the recording one by
  // default).
  using PopoverFactory = std::function<std::shared_ptr<popover::Manager>(StoreFixture&)>;
  explicit HandlerFixture(engine::TraceDatabase traces = {},
                          platform::shell::InvokeHandler invoke = nullptr,
                          std::string ffmpeg = "/usr/bin/ffmpeg", PopoverFactory popover = nullptr,
                          StoreFixture::AppConfigure configure = nullptr)
      : f_(std::move(invoke), std::move(configure)), trace_pool_(traces.get_pool) {
    f_.set_manifest(mediapresets::testing::kPredefinedV1);
    f_.put(std::string(mediapresets::kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0},)"
                                                 R"({"id":"b","displayName":"B","orderIndex":1}])");
    f_.put(std::string(mediapresets::kSelectedIdKey), R"("a")");
    f_.put(std::string(mediapresets::kPopoverIdKey), R"("b")");
    f_.put(StoreFixture::key("a", "output_directory"), R"({"type":"custom","directory":"/out"})");
    f_.put(StoreFixture::key("a", "output_file_name"), R"({"type":"specificName","name":"n"})");
    f_.put(StoreFixture::key("a", "input_file_behaviour"), R"({"type":"moveToTrash"})");
    f_.put(StoreFixture::key("a", "enable_copy_fs_metadata"), "true");
    f_.app->manage<popover::Manager>(popover ? popover(f_) : manager_);
    auto settings =
        usersettings::storage::user_settings_store_new(f_.db, "user_settings", f_.manifest);
    if (!settings) throw std::runtime_error(settings.error().full_text());
    auto provider = output_file::Provider::create(mediapresets::testing::kDefaultPattern, *settings,
                                                  std::make_shared<output_file::SystemClock>());
    if (!provider) throw std::runtime_error(provider.error().full_text());
    handler_ = media_files_handler_new(HandlerServices{
        .app = f_.app,
        .engine_state = engine::engine_new(notices_.notifier, std::move(traces)),
        .media_presets_storage = *f_.store,
        .manifest_storage = f_.manifest,
        .user_settings_storage = *settings,
        .output_file_provider = *provider,
        .ffmpeg = service::ffmpeg::Ffmpeg(std::make_shared<NoAcceleration>(),
                                          std::make_shared<DebianFfmpeg>(std::move(ffmpeg))),
        .runtime = f_.rt});
  }
  // The engine's trace statements complete on the fixture's run time, so their pool is closed
  // and drained before the run time goes, whoever owns the pool.
  ~HandlerFixture() {
    if (handler_) wait_emission_built(*handler_);
    handler_.reset();
    if (!trace_pool_) return;
    if (auto pool = trace_pool_()) run((*pool)->close());
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return f_.run(std::move(task));
  }
  Result<CurrentFileParams> current(const std::string& id) {
    return run(media_files_handler_file_current_params(*handler_, id));
  }
  void insert(MediaFile f) {
    ASSERT_TRUE(media_files_handler_insert_file(*handler_, std::move(f)));
  }
  fs::path cache_dir() {
    return *f_.app->path_resolver().base(platform::shell::BaseDirectory::kAppCache);
  }

  StoreFixture f_;
  std::function<Result<std::shared_ptr<service::sql::Pool>>()> trace_pool_;
  std::shared_ptr<popover::testing::RecordingManager> manager_ =
      std::make_shared<popover::testing::RecordingManager>();
  engine::NotifierChannel notices_ = engine::engine_notifier_channel();
  std::shared_ptr<Handler> handler_;
};

}  // namespace tw::features::mf::testing
