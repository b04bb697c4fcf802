#include "features/l10n/initialise.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/analytics/report.h"
#include "features/l10n/steps.h"
#include "features/l10n/storage.h"
#include "features/l10n/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_database.h"
#include "service/sql/database_encryption_key.h"
#include "support/test_paths.h"
#include "utils/channel.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::l10n {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using analytics::ScopedRecordingReports;
using zodovud::config_change::ConfigChange;

constexpr char kIdentifier[] = "com.tarnwhistle.l10n-test";
constexpr char kBackendText[] = "app_window_title_main = Tarnwhistle\n";
constexpr char kFrontendText[] = "settings-title = Settings\n";

// The default steps with a record of what ran, in order, and failures to inject. The file access
// notes whether it ran on a worker of the run time.
class RecordingSteps final : public DefaultL10nSteps {
 public:
  Result<std::string> read_file(const std::string& path) override {
    note("read " + fs::path(path).parent_path().filename().string());
    {
      std::lock_guard lock(mutex_);
      read_on_worker_.push_back(shell::async_runtime().on_worker_thread());
    }
    return DefaultL10nSteps::read_file(path);
  }
  Result<BundlePtr> compile_bundle(const std::string& locale, const std::string& default_locale,
                                   std::string_view ftl) override {
    note("compile " + locale);
    if (compile_failure) return fail(*compile_failure);
    auto bundle = DefaultL10nSteps::compile_bundle(locale, default_locale, ftl);
    if (bundle) compiled = *bundle;
    return bundle;
  }
  boost::asio::awaitable<void> select_system_locale(Localiser) override {
    note("select");
    co_return;
  }
  boost::asio::awaitable<Result<void>> refresh_active_bundle(Localiser) override {
    note("refresh");
    if (refresh_failure) co_return fail(*refresh_failure);
    co_return Result<void>();
  }
  boost::asio::awaitable<void> emit_state_changed(Localiser localiser) override {
    note("emit");
    co_await DefaultL10nSteps::emit_state_changed(std::move(localiser));
  }
  boost::asio::awaitable<void> remote_translations_task(Localiser) override {
    note("remote");
    co_return;
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<bool> read_on_worker() const {
    std::lock_guard lock(mutex_);
    return read_on_worker_;
  }
  // Waits a little for a detached step to show up in the log.
  bool wait_for(const std::string& entry) const {
    for (int i = 0; i < 200; ++i) {
      const auto entries = log();
      if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::optional<std::string> compile_failure;
  std::optional<std::string> refresh_failure;
  BundlePtr compiled;

 private:
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<bool> read_on_worker_;
};

// A shell application with the built-in configuration, a key-value database under a temporary
// data root, both translation files in a temporary resource folder, the real mediator with one
// subscriber and a registered localiser over the recording steps.
class L10nStartupTest : public ::testing::Test {
 protected:
  L10nStartupTest() {
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    fs::create_directories(xdg_.root() / "resources-root");
    write(backend_file(), kBackendText);
    write(frontend_file(), kFrontendText);
    fs::create_directories(databases());
  }
  ~L10nStartupTest() override {
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  fs::path resource_dir() const { return xdg_.root() / "resources-root"; }
  fs::path backend_file() const { return resource_dir() / "resources/translations/rust/en.ftl"; }
  fs::path frontend_file() const { return resource_dir() / "resources/translations/react/en.ftl"; }
  fs::path databases() const { return xdg_.data() / kIdentifier / "databases_sqlite"; }
  static void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Builds the application; `resources` false leaves the resource folder unknown.
  void build(bool resources = true) {
    auto roots = shell::PathResolverRoots::from_environment(kIdentifier);
    roots.resource_dir = resources ? std::optional<fs::path>(resource_dir()) : std::nullopt;
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(roots)});
    auto app = b.build(shell::testing::test_context(kIdentifier));
    ASSERT_TRUE(app) << app.error().full_text();
    app_ = *app;
    auto config = zodovud::config::read_app_config();
    ASSERT_TRUE(config) << config.error().full_text();
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(*config));
    service::kv_store::KvDatabase db((databases() / "stores.db").string(),
                                     service::sql::DatabaseEncryptionKey(credentials_), false,
                                     rt_.blocking_executor());
    auto storage = l10n_storage_new(db, config->store.l10n_table_name);
    ASSERT_TRUE(storage) << storage.error().full_text();
    zodovud::config_change::Mediator mediator(rt_.executor());
    auto [tx, rx] =
        make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
    zodovud::config_change::config_change_mediator_subscribe(mediator, std::move(tx));
    notices_rx_.emplace(std::move(rx));
    app_->manage(std::make_shared<Localiser>(app_, std::move(*storage), nullptr, mediator, steps_));
    app_->listen(kStateChangedEvent, [this](const shell::Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
    });
  }
  Result<void> initialise() { return runtime::block_on(rt_.executor(), l10n_initialise(app_)); }
  const Localiser& localiser() const { return *app_->state<Localiser>(); }
  std::vector<shell::Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<ConfigChange> notices(std::size_t awaited) {
    return testing::receive_notices(*notices_rx_, awaited);
  }

  shell::testing::TempXdg xdg_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  // One key for every build of a test, so that a rebuilt application opens the same file.
  std::shared_ptr<platform::credentials::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::credentials::MemoryCredentialStore>();
  std::shared_ptr<RecordingSteps> steps_ = std::make_shared<RecordingSteps>();
  std::shared_ptr<shell::App> app_;
  std::optional<Receiver<ConfigChange>> notices_rx_;
  mutable std::mutex mutex_;
  std::vector<shell::Json> events_;
};

TEST_F(L10nStartupTest, AWorkingStartFillsTheRuntimeTellsEveryoneOnceAndStartsTheRemoteTask) {
  ScopedRecordingReports reports;
  build();
  EXPECT_EQ(localiser_format(localiser(), "app_window_title_main"), "app_window_title_main");
  auto r = initialise();
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_TRUE(steps_->wait_for("remote"));
  EXPECT_EQ(steps_->log(), (std::vector<std::string>{"read rust", "compile en", "read react",
                                                     "select", "refresh", "emit", "remote"}));
  EXPECT_EQ(steps_->read_on_worker(), (std::vector<bool>{false, false}));
  EXPECT_EQ(events(), (std::vector<shell::Json>{{{"locale", "en"}, {"availableLocales", {"en"}}}}));
  EXPECT_EQ(notices(1), std::vector<ConfigChange>{ConfigChange::TranslationsUpdated});
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();

  ASSERT_NE(steps_->compiled, nullptr);
  EXPECT_EQ(l10n_lock_bundle_slot(localiser().runtime()->fallback_bundle), steps_->compiled);
  EXPECT_EQ(l10n_runtime_frontend_snapshot(*localiser().runtime()),
            (FrontendSnapshot{"en", {"en"}, kFrontendText, std::nullopt}));
  EXPECT_EQ(localiser_format(localiser(), "app_window_title_main"), "Tarnwhistle");
  EXPECT_TRUE(reports.keys().empty());
  // The table exists now.
  const auto has = runtime::block_on(
      rt_.executor(),
      service::kv_store::kv_store_has(localiser().handles()->storage.table(), "any"));
  EXPECT_TRUE(has) << has.error().full_text();
}

TEST_F(L10nStartupTest, ATableFailureEndsTheSequenceBeforeAnythingElse) {
  // The database file's name is taken by a folder: no connection, no table.
  fs::create_directories(databases() / "stores.db");
  ScopedRecordingReports reports;
  build();
  auto r = initialise();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), kStoreInitTableKey);
  EXPECT_TRUE(steps_->log().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(notices(0).empty());
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(l10n_runtime_frontend_snapshot(*localiser().runtime()), std::nullopt);
}

TEST_F(L10nStartupTest, ABackEndFallbackFailureIsReportedOnceAndTheFrontEndStepStillRuns) {
  const std::string path = backend_file().string();
  struct Case {
    const char* name;
    bool resources;
    std::optional<std::string> backend;  // none: no file
    std::optional<std::string> compile_failure;
    std::vector<std::string> chain_head;
  };
  const Case cases[] = {
      {"resource folder unknown",
       false,
       kBackendText,
       std::nullopt,
       {"rust-translation-ftl-resolve locale=en",
        "resolve-path-error path=\"resources/translations/rust/en.ftl\""}},
      {"file missing",
       true,
       std::nullopt,
       std::nullopt,
       {"rust-translation-ftl-read locale=en path=" + path}},
      {"not UTF-8",
       true,
       std::string("a = \xff\xfe\n"),
       std::nullopt,
       {"rust-translation-ftl-read locale=en path=" + path, "stream did not contain valid UTF-8"}},
      {"compile fails",
       true,
       kBackendText,
       "l10n-fluent-resource-parse-error locale=en errors=[]",
       {"l10n-fluent-resource-parse-error locale=en errors=[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.backend) {
      write(backend_file(), *c.backend);
    } else {
      fs::remove(backend_file());
    }
    steps_ = std::make_shared<RecordingSteps>();
    steps_->compile_failure = c.compile_failure;
    ScopedRecordingReports reports;
    build(c.resources);
    const auto r = initialise();

    std::vector<analytics::NonFatalReport> loads;
    for (auto& report : reports.reports())
      if (report.key == kEmbeddedFallbackLoadErrorKey) loads.push_back(report);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(*loads[0].payload, (nlohmann::json{{"locale", "en"}}));
    ASSERT_GE(loads[0].causes.size(), c.chain_head.size());
    EXPECT_EQ(std::vector<std::string>(loads[0].causes.begin(),
                                       loads[0].causes.begin() + c.chain_head.size()),
              c.chain_head);
    EXPECT_EQ(l10n_lock_bundle_slot(localiser().runtime()->fallback_bundle), nullptr);
    if (c.resources) {
      // The front-end fallback and the rest ran.
      EXPECT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(reports.keys(), std::vector<std::string>{kEmbeddedFallbackLoadErrorKey});
      EXPECT_TRUE(steps_->wait_for("remote"));
      EXPECT_EQ(events().size(), 1u);
      EXPECT_EQ(notices(1), std::vector<ConfigChange>{ConfigChange::TranslationsUpdated});
    } else {
      // The front-end step was reached and failed for the same reason.
      EXPECT_FALSE(r);
      EXPECT_EQ(reports.keys(), (std::vector<std::string>{kEmbeddedFallbackLoadErrorKey,
                                                          kEmbeddedFallbackReactLoadErrorKey}));
    }
    events_.clear();
  }
}

TEST_F(L10nStartupTest, AMissingFrontEndFileEndsTheSequenceWithNoSnapshotEventNoticeOrTask) {
  fs::remove(frontend_file());
  ScopedRecordingReports reports;
  build();
  auto r = initialise();
  ASSERT_FALSE(r);
  const std::vector<std::string> head{
      "l10n-embedded-frontend-snapshot-read-fallback locale=en",
      "react-translation-ftl-read locale=en path=" + frontend_file().string()};
  ASSERT_GE(r.error().chain().size(), 3u);
  EXPECT_EQ(std::vector<std::string>(r.error().chain().begin(), r.error().chain().begin() + 2),
            head);
  ASSERT_EQ(reports.keys(), std::vector<std::string>{kEmbeddedFallbackReactLoadErrorKey});
  EXPECT_EQ(reports.reports()[0].causes, r.error().chain());
  EXPECT_EQ(*reports.reports()[0].payload, (nlohmann::json{{"locale", "en"}}));
  EXPECT_EQ(l10n_runtime_frontend_snapshot(*localiser().runtime()), std::nullopt);
  // The back-end fallback was stored before.
  EXPECT_NE(l10n_lock_bundle_slot(localiser().runtime()->fallback_bundle), nullptr);
  EXPECT_EQ(steps_->log(), (std::vector<std::string>{"read rust", "compile en", "read react"}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(notices(0).empty());
}

TEST_F(L10nStartupTest, AFailingRefreshEndsTheSequenceWithItsErrorAndNoReport) {
  steps_->refresh_failure = "l10n-fallback-react-translation-missing";
  ScopedRecordingReports reports;
  build();
  auto r = initialise();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"l10n-fallback-react-translation-missing"});
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(steps_->log(), (std::vector<std::string>{"read rust", "compile en", "read react",
                                                     "select", "refresh"}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(notices(0).empty());
}

TEST_F(L10nStartupTest, ARefusedStateEventIsReportedAndTheSequenceGoesOn) {
  ScopedRecordingReports reports;
  build();
  shell::ScopedEmitFailure refused(*app_, "emit refused");
  auto r = initialise();
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_EQ(reports.keys(), std::vector<std::string>{kEmitStateChangedErrorKey});
  EXPECT_EQ(reports.reports()[0].causes.front(), "emit-failed emit refused");
  EXPECT_EQ(*reports.reports()[0].payload, nlohmann::json::object());
  EXPECT_EQ(notices(1), std::vector<ConfigChange>{ConfigChange::TranslationsUpdated});
  EXPECT_TRUE(steps_->wait_for("remote"));
}

TEST(L10nStorageTest, ARefusedTableNameFailsUnderTheStoreKey) {
  boost::asio::thread_pool blocking(1);
  service::kv_store::KvDatabase db(
      "/nonexistent/stores.db",
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor());
  for (const char* name : {"L10n", "l10n-table", "", "1l10n", "l10n\"; DROP"}) {
    auto storage = l10n_storage_new(db, name);
    ASSERT_FALSE(storage) << name;
    EXPECT_EQ(storage.error().chain().front(), kStoreInitKey) << name;
    EXPECT_GE(storage.error().chain().size(), 2u) << name;
  }
  EXPECT_TRUE(l10n_storage_new(db, "l10n"));
}

}  // namespace
}  // namespace tw::features::l10n
