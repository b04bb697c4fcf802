// Test support for the watch-folder settings: the real saved-presets store with a selected saved
// preset "a" (its own four file settings and the video presets {"a":1,"b":{"x":1,"y":2}}), the
// watch-folder store over the same encrypted database with its table created and registered, and
// the program's command table answering the headless application's `invoke`.
//
//   WatchSettingsFixture w;
//   auto r = w.call("feature_watchdirectories_get_output_directory", {{"directory", "/w/in"}});
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/mediapresets/store_test_support.h"
#include "features/watchdirectories/storage.h"
#include "features/watchdirectories/watch_directory_keys.h"

namespace tw::features::watchdirectories::testing {

using Json = nlohmann::json;

inline constexpr char kPredefined[] =
    R"({video: {a: 1, b: {x: 1, y: 2}}, image: {quality: {type: "medium"}}, gif: {loop: true},
        pdf: {}})";
inline constexpr char kBaselineVideo[] = R"({"a":1,"b":{"x":1,"y":2}})";

class WatchSettingsFixture {
 public:
  WatchSettingsFixture() {
    binding_->bind(f_.app);
    f_.set_manifest(kPredefined);
    f_.put(std::string(mediapresets::kItemsKey),
           R"([{"id":"a","displayName":"A","orderIndex":0}])");
    f_.put(std::string(mediapresets::kSelectedIdKey), R"("a")");
    set_baseline("output_directory", R"({"type":"custom","directory":"/out"})");
    set_baseline("output_file_name", R"({"type":"specificName","name":"n"})");
    set_baseline("input_file_behaviour", R"({"type":"keep"})");
    set_baseline("enable_copy_fs_metadata", "true");
    f_.put(mediapresets::testing::StoreFixture::presets_key("a", common::MediaType::video),
           kBaselineVideo);
    check(f_.run(storage::init_table(store)));
    f_.app->manage(std::make_shared<storage::Storage>(store));
  }

  // A row of the selected saved preset's settings.
  void set_baseline(std::string_view suffix, const std::string& text) {
    f_.put(mediapresets::testing::StoreFixture::key("a", suffix), text);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return f_.run(std::move(task));
  }
  Result<Json> call(const std::string& command, Json args) {
    auto answer = f_.app->invoke("main", command, std::move(args));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      throw std::runtime_error("no answer to " + command);
    return answer.get();
  }

  // The watch table's row, none when absent.
  std::optional<std::string> row(const std::string& key) {
    auto r = f_.run(service::kv_store::kv_store_get_text(store.table(), key));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }
  void put_row(const std::string& key, const std::string& text) {
    check(f_.run(service::kv_store::kv_store_set_text(store.table(), key, text)));
  }
  std::size_t row_count() {
    auto r = f_.run(service::kv_store::kv_store_entries(store.table()));
    if (!r) throw std::runtime_error(r.error().full_text());
    return r->size();
  }
  // Runs a statement on the database, as a test's own SQL.
  void sql(const std::string& statement) {
    auto pool = f_.run(service::kv_store::kv_store_pool_init(f_.db));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    auto r = f_.run((*pool)->execute(service::sql::Query(statement)));
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  static std::string key(const std::string& directory, std::string_view suffix) {
    return directory_value_key(directory_key_prefix(directory), suffix);
  }
  static std::string presets_key(const std::string& directory, common::MediaType type) {
    return directory_media_presets_key(directory_key_prefix(directory), type);
  }

  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

 private:
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();

 public:
  mediapresets::testing::StoreFixture f_{
      commands::make_command_dispatcher(commands::build_command_registry(), binding_)};
  storage::Storage store =
      *storage::watch_directories_store_new(f_.db, "watch_directories_settings", *f_.store);
};

}  // namespace tw::features::watchdirectories::testing
