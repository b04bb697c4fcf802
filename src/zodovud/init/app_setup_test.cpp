/*
 * Drives the setup hook, and in the larger tests the initialisation steps behind it, then checks
 * the registered state, the files on disk, the reported keys and the log text. Except in the first
 * and the last fixture test, the detached start is switched off and the test calls `initialise`
 * itself, so the steps have finished when the checks begin. Changes to `config_` and the report
 * recorder come before `app_setup`, because the hook reads its settings and reports its failure
 * during that one call. Tests that build a second App in the same home let the first one go out of
 * scope beforehand, so what the second finds comes from the disk.
 */
#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"

#include "features/about/commands.h"
#include "features/about/storage.h"
#include "features/analytics/report.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/temporary_files_table.h"
#include "features/frontend_events/state.h"
#include "features/l10n/localiser.h"
#include "features/l10n/test_bundle.h"
#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/startup_checkpoints.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "service/sql/file_key.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait_until.h"
#include "zodovud/config/config.h"
#include "zodovud/config_change/config_change.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tw::zodovud::init {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using features::analytics::ScopedRecordingReports;
using zodovud::config::TarnwhistleConfig;

using testing::AppSetupTest;
using testing::is_plaintext_sqlite;
using tw::testing::read_file_bytes;

// Without the initialisation task, and with a client that reaches the fixture's licence server:
// the program's own fetches plain http from nowhere in this build.
SetupPlatform reaching_loopback() {
  // The members not named here keep their defaults, so the database key still goes to the file
  // store and the analytics tasks still end at once.
  SetupPlatform platform{.start_initialise = false};
  // The hook passes in the pool, so the client's blocking work runs where the hook's other
  // services run theirs and the fixture needs no pool for it.
  platform.http = [](boost::asio::any_io_executor blocking) {
    return std::make_shared<service::http::CurlHttpClient>(
        std::move(blocking), service::http::CurlHttpClientOptions{.allow_loopback_http = true});
  };
  return platform;
}

// The data root is removed, so the first step that must resolve a database path fails. The error
// must come back whole, be reported once, and leave the registry as it stood just before that
// step.
TEST_F(AppSetupTest, ResolverFailureEndsTheSequenceWithoutTheSecondCheckpointOrTask) {
  ScopedRecordingReports reports;
  auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
  roots.data_home.reset();
  auto app = build(std::make_shared<shell::PathResolver>(roots));
  // The in-memory credential store keeps the key step off the path resolver, so the key step
  // succeeds and the key-value database is the one to fail. `start_initialise` keeps its default
  // of true here: it is the failure that ends the hook before the task.
  auto r =
      app_setup(*app, config_,
                {.credentials = std::make_shared<platform::credentials::MemoryCredentialStore>()});
  ASSERT_FALSE(r);
  const auto& chain = r.error().chain();
  // Stops the test before the two indexed reads below if the chain is shorter than they need. The
  // chain runs from the outermost context at the front to the root cause at the back.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "kv-database-resolve-path");
  // The path is quoted relative to the data directory, with ".db" added to the configured name: a
  // name of "s" would give path="databases_sqlite/s.db".
  EXPECT_EQ(chain[1], "resolve-path-error path=\"databases_sqlite/" +
                          config_.database.stores_file_name + ".db\"");
  EXPECT_EQ(chain.back(), "unknown path: no XDG_DATA_HOME or HOME");
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-error-service-locator"}));
  // The report and the returned error must carry the same causes in the same order, so nothing is
  // lost or wrapped again between reporting and returning.
  EXPECT_EQ(reports.reports()[0].causes, chain);

  const auto checkpoints = *lib::startup_checkpoints();
  EXPECT_TRUE(checkpoints.contains("app-setup-before-service-locator"));
  EXPECT_FALSE(checkpoints.contains("app-setup-after-service-locator"));
  // Steps before the failing one are registered, none after it.
  EXPECT_NE(app->try_state<service::sql::DatabaseEncryptionKey>(), nullptr);
  // The failing service itself must be absent too: it is registered only once its path is known.
  // The two after it stand for the rest of the sequence.
  EXPECT_EQ(app->try_state<service::kv_store::KvDatabase>(), nullptr);
  EXPECT_EQ(app->try_state<features::ext::sql::Database>(), nullptr);
  EXPECT_EQ(app->try_state<zodovud::config_change::Mediator>(), nullptr);
}

TEST_F(AppSetupTest, TheHookRegistersEverythingInOrderAndCreatesNothingOnDisk) {
  ScopedRecordingReports reports;
  auto app = build();
  // Set before the hook runs, because the extensions database takes its statement-logging flag
  // from the level when it is built; `log_statements` below reads the result.
  config_.logging.level = "trace";
  auto r = app_setup(*app, config_, {.start_initialise = false});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_NE(app->try_state<const TarnwhistleConfig>(), nullptr);
  EXPECT_NE(app->try_state<features::frontend_events::State>(), nullptr);
  EXPECT_NE(app->try_state<zodovud::config_change::Mediator>(), nullptr);
  const auto db = app->state<features::ext::sql::Database>();
  EXPECT_EQ(db->name(), config_.database.extensions_file_name);
  EXPECT_EQ(
      db->path(),
      (data_dir() / "databases_sqlite" / (config_.database.extensions_file_name + ".db")).string());
  EXPECT_EQ(
      app->state<service::kv_store::KvDatabase>()->path(),
      (data_dir() / "databases_sqlite" / (config_.database.stores_file_name + ".db")).string());
  EXPECT_TRUE(db->log_statements());
  // Adding or removing a migration changes this number, so it has to be updated together with the
  // list that the hook hands to the database.
  EXPECT_EQ(db->migrations().size(), 6u);
  // The service is registered with its path and migrations but without a pool. The pool appears
  // when the initialisation task opens the database.
  EXPECT_FALSE(features::ext::sql::ext_sql_get_pool(*db));
  // The whole data directory is absent, which covers the credentials folder as well as the
  // databases: the hook sets up the key's store but writes no key.
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_TRUE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
}

TEST(LogStatementsTest, OnlyTheExactWordTrace) {
  EXPECT_TRUE(log_statements_for_level("trace"));
  // The near misses differ in letter case or by one blank at either end, so a comparison that
  // trimmed or folded case would fail here.
  for (const char* level : {"Trace", "TRACE", "trace ", " trace", "debug", ""})
    EXPECT_FALSE(log_statements_for_level(level)) << level;
}

// Run 0 creates the files and run 1 must open the same ones. A key made anew in run 1 would not
// open run 0's databases, and the failure would show as a reported key.
TEST_F(AppSetupTest, AFreshHomeGetsBothEncryptedDatabasesAndTheKeyAndASecondRunReusesThem) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ScopedRecordingReports reports;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    // The streamed message is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
    const fs::path dbs = data_dir() / "databases_sqlite";
    for (const auto& name :
         {config_.database.stores_file_name, config_.database.extensions_file_name}) {
      ASSERT_TRUE(fs::exists(dbs / (name + ".db"))) << name;
      EXPECT_FALSE(is_plaintext_sqlite(dbs / (name + ".db")));
    }
    const fs::path key_file = data_dir() / "credentials" / "database-encryption-key";
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_EQ(fs::file_size(key_file), 64u);
    EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>()));
    // The folder and every database file (with its "-wal" and "-shm") are the user's alone.
    EXPECT_EQ(fs::status(dbs).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& e : fs::directory_iterator(dbs)) {
      EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos);
      // Masking with `perms::all` leaves the nine read, write and execute bits, which must then
      // equal 0600 exactly: a file at 0640 gives 0640 and fails. A subfolder here would fail as
      // well, since it needs the execute bit.
      EXPECT_EQ(e.status().permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << e.path().filename();
    }
  }
}

// What a killed run left: the run folders go with the hook, before any job can start; a copy it
// recorded on its way into an output folder goes once the extensions database is open. A file
// that merely looks like such a copy stays.
TEST_F(AppSetupTest, AStartRemovesTheRunFoldersAndTheCopiesAnEarlierRunRecorded) {
  const fs::path out = xdg_.root() / "home" / "Videos";
  fs::create_directories(out);
  const fs::path recorded = out / ".tarnwhistle-tmp-AbCdEfGhIj.clip.mp4";
  const fs::path look_alike = out / ".tarnwhistle-tmp-KlMnOpQrSt.clip.mp4";
  {
    // Plays the earlier run. Its App and its pool end with the block, before the second App opens
    // the same database.
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    auto pool = features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>());
    ASSERT_TRUE(pool);
    // The lambda holds `recorded` by reference, which is fine because `block_on` below returns
    // only after the insert has run.
    auto insert = [&](service::sql::Connection& c) {
      return features::ext::sql::temporary_files_insert(
          c, {.path = recorded.string(), .job_id = "file_1", .run_id = "an-earlier-run"});
    };
    ASSERT_TRUE(runtime::block_on(rt_.executor(), (*pool)->run<void>(insert)));
  }
  // Written after the first App's initialisation, which would otherwise be able to clear them
  // itself. Both names have the same shape and both files the same content, so only the table row
  // tells them apart.
  for (const fs::path& file : {recorded, look_alike})
    std::ofstream(file) << "a copy";
  for (const char* folder :
       {"temporary-jsext/file_1-iteration-0", "intermediate-output/file_1-iteration-0"}) {
    fs::create_directories(data_dir() / folder);
    // A file inside makes each folder non-empty, so the removal has to be recursive to pass.
    std::ofstream(data_dir() / folder / "left") << "left";
  }

  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  EXPECT_FALSE(fs::exists(data_dir() / "temporary-jsext"));
  EXPECT_FALSE(fs::exists(data_dir() / "intermediate-output"));
  // The hook has run but the database is still closed, so the row naming this copy cannot have
  // been read yet. This pins the removal to the initialisation step and not to the hook.
  EXPECT_TRUE(fs::exists(recorded));
  initialise(app);
  EXPECT_FALSE(fs::exists(recorded));
  EXPECT_TRUE(fs::exists(look_alike));
}

TEST_F(AppSetupTest, ADamagedExtensionsFileIsRecreatedWithOneReportAndFailedStepsDoNotStopTheRest) {
  const fs::path dbs = data_dir() / "databases_sqlite";
  fs::create_directories(dbs);
  // 4096 bytes of one letter are no page that the key can decrypt, so opening fails with the file
  // present, unlike the missing file of a fresh home.
  std::ofstream(dbs / (config_.database.extensions_file_name + ".db")) << std::string(4096, 'g');
  // The key-value file name is a folder: the key-value, user-settings and about steps fail, the
  // extensions database step still runs.
  fs::create_directories(dbs / (config_.database.stores_file_name + ".db"));
  ScopedRecordingReports reports;
  auto app = build();
  // With a client that can reach the fixture's server, an unwanted licence request would be
  // recorded there. With the default client, which refuses plain http, the check for no requests
  // would pass without proving anything.
  ASSERT_TRUE(app_setup(*app, config_, reaching_loopback()));
  initialise(app);
  // The keys are compared as a whole list, so this also fixes the order of the steps and shows
  // that the damaged file costs one report, not a second one from the retry.
  EXPECT_EQ(reports.keys(),
            (std::vector<std::string>{
                "init-app-failed-kv-database-init", "init-app-failed-user-settings-storage-init",
                "init-app-failed-localiser-initialisation", "init-app-failed-about-storage-init",
                "sql-database-init-recreate-before-retry"}));
  // An open pool proves that the retry after the recreation succeeded, and that the step ran
  // although four earlier ones had failed.
  EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>()));
  // Without the about table no licence refresh starts.
  EXPECT_FALSE(tw::testing::wait_until([&] { return !licences_server_.requests().empty(); },
                                       std::chrono::milliseconds(500)));
  // The localiser's table is the first thing its step needs.
  for (const auto& r : reports.reports())
    if (r.key == "init-app-failed-localiser-initialisation") {
      // The front of the causes is the outermost context, so the localiser step got as far as
      // creating its table and failed there, before reading a translation.
      EXPECT_EQ(r.causes.front(), "l10n-store-init-table");
    }
}

// The start asks for the licence texts' signature once, without an ETag; nothing is served, so
// nothing is stored and the licences page's read fails with the absent row's key.
TEST_F(AppSetupTest, TheStartAsksOnceForTheLicenceSignature) {
  ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, reaching_loopback()));
  initialise(app);
  // The platform and the format version are part of the path, so a change to either in the licence
  // client must be made here too.
  constexpr char kSignature[] = "/licences/linux-x64-v1.md.signature";
  ASSERT_TRUE(
      tw::testing::wait_until([&] { return !licences_server_.requests_for(kSignature).empty(); }));
  const auto requests = licences_server_.requests();
  // `requests()` covers all paths, not just the signature's, so a count of one also shows that the
  // licence text was not asked for after the signature failed.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kSignature);
  EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
  auto text =
      runtime::block_on(rt_.executor(), features::about::feature_about_get_licences_markdown(
                                            app->state<features::about::storage::Storage>()));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "about-store-get-licences-markdown-error: key=licences_markdown");
  // The unanswered licence request leaves no report behind: the refresh is allowed to fail
  // quietly.
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
}

TEST_F(AppSetupTest, ARefusedLocalisationTableNameEndsTheHookUnderTheStoreKey) {
  ScopedRecordingReports reports;
  auto app = build();
  // The hook checks the table name while it builds the store, with no database open, so a bad name
  // fails the hook itself and not the later step that creates the table.
  config_.store.l10n_table_name = "L10n-texts";
  auto r = app_setup(*app, config_, {.start_initialise = false});
  ASSERT_FALSE(r);
  ASSERT_GE(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain().front(), "l10n-store-init");
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-error-service-locator"}));
  EXPECT_EQ(reports.reports()[0].causes, r.error().chain());
  // The mediator is registered before the feature stores and the localiser after them, so these
  // two checks place the failure between them.
  EXPECT_NE(app->try_state<zodovud::config_change::Mediator>(), nullptr);
  EXPECT_EQ(app->try_state<features::l10n::Localiser>(), nullptr);
  EXPECT_FALSE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
}

TEST_F(AppSetupTest, TheRegisteredLocaliserStartsEmptyAndItsCopiesShareOneRuntime) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto registered = app->state<features::l10n::Localiser>();
  const auto& runtime = *registered->runtime();
  EXPECT_EQ(features::l10n::l10n_lock_bundle_slot(runtime.fallback_bundle), nullptr);
  EXPECT_EQ(features::l10n::l10n_lock_bundle_slot(runtime.active_bundle), nullptr);
  EXPECT_EQ(features::l10n::l10n_runtime_frontend_snapshot(runtime), std::nullopt);
  EXPECT_FALSE(runtime.active_bundle_enabled.load());
  EXPECT_EQ(registered->handles()->storage.table().name(), config_.store.l10n_table_name);

  // Copies the localiser object but not the runtime behind it. The bundle is set through the copy
  // and read through the registered one; with separate runtimes the format call would return the
  // key "app_window_title_main" in place of "Main".
  const features::l10n::Localiser copy = *registered;
  l10n_set_bundle_slot(copy.runtime()->fallback_bundle,
                       std::make_shared<features::l10n::TestBundle>(
                           features::l10n::TestBundle::Texts{{"app_window_title_main", "Main"}}));
  EXPECT_EQ(localiser_format(*app->state<features::l10n::Localiser>(), "app_window_title_main"),
            "Main");
}

TEST_F(AppSetupTest, TheShippedTranslationsLoadAndTheTitleKeyFormatsToTheShippedText) {
  ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto localiser = app->state<features::l10n::Localiser>();
  // Before initialisation the slots are empty and formatting falls back to the key itself. The
  // empty report list checked after `initialise` covers this call too, so the fallback is silent.
  EXPECT_EQ(localiser_format(*localiser, "app_window_title_main"), "app_window_title_main");
  initialise(app);
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
  EXPECT_NE(features::l10n::l10n_lock_bundle_slot(localiser->runtime()->fallback_bundle), nullptr);
  const auto snapshot = features::l10n::l10n_runtime_frontend_snapshot(*localiser->runtime());
  ASSERT_TRUE(snapshot);
  // The front end receives the file byte for byte, so the snapshot must not be trimmed, parsed or
  // written out again.
  EXPECT_EQ(snapshot->fallback_ftl,
            read_file_bytes(tw::testing::source_path("resources/translations/react/en.ftl")));
  EXPECT_EQ(localiser_format(*localiser, "app_window_title_main"), "Tarnwhistle");
  EXPECT_TRUE(reports.keys().empty());
}

TEST_F(AppSetupTest,
       AMissingFrontEndTranslationFileIsReportedByTheLocaliserStepAndTheNextStepRuns) {
  // A resource folder that has the program's own texts and the tray image but no "react" folder.
  // The image is there so that the front-end text is the one thing missing and the reported keys
  // stay limited to the localiser's.
  const fs::path resources = xdg_.root() / "shipped";
  fs::create_directories(resources / "resources/translations/rust");
  std::ofstream(resources / "resources/translations/rust/en.ftl") << "a = A\n";
  fs::create_directories(resources / "resources/images");
  fs::copy_file(tw::testing::source_path("resources/images/tarnwhistle_tray_color.png"),
                resources / "resources/images/tarnwhistle_tray_color.png");
  auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
  roots.resource_dir = resources;
  ScopedRecordingReports reports;
  auto app = build(std::make_shared<shell::PathResolver>(roots));
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  initialise(app);
  // One failure gives two reports: the loader's under its own key, then the step's with the same
  // causes. The order shows that the loader reports before it returns.
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"l10n-embedded-fallback-react-load-error",
                                                      "init-app-failed-localiser-initialisation"}));
  EXPECT_EQ(reports.reports()[1].causes, reports.reports()[0].causes);
  EXPECT_EQ(reports.reports()[1].causes.front(),
            "l10n-embedded-frontend-snapshot-read-fallback locale=en");
  // The extensions database is opened well after the localiser step, so its pool shows that the
  // steps in between did not stop the task.
  EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>()));
}

// The key as SQLCipher and the connections hold it for a file starting with `head`, in hex, both
// letter cases.
std::vector<std::string> derived_forms(const std::string& head, const std::string& text) {
  // `head` must be no longer than the salt, as the copy below has no bound of its own; the callers
  // cut it to `kSqlcipherSaltSize` first. SQLCipher keeps the salt in the first bytes of the file,
  // which is why a file's head is enough to derive its key again.
  std::array<std::uint8_t, service::sql::kSqlcipherSaltSize> salt{};
  std::copy(head.begin(), head.end(), salt.begin());
  const auto key = service::sql::derive_sqlcipher_key(text, salt);
  std::string lower;
  std::string upper;
  for (const std::uint8_t b : key) {
    // Two digits for each byte, with a leading zero: a byte of 10 becomes "0a" here and "0A"
    // below. Without the padding the text would not match a logged key.
    lower += fmt::format("{:02x}", b);
    upper += fmt::format("{:02X}", b);
  }
  return {lower, upper};
}

// Runs at the debug level (a new home, the same home again, a damaged extensions file) and one at
// the trace level, which logs statements: each database derives its key at most once per run, and
// neither the key text nor a derived key shows in any log line or in any reported error text.
TEST_F(AppSetupTest, KeysAreDerivedOncePerRunAndNoSecretReachesALogOrAnErrorText) {
  ASSERT_EQ(config_.logging.level, "debug");
  const fs::path dbs = data_dir() / "databases_sqlite";
  const fs::path kv = dbs / (config_.database.stores_file_name + ".db");
  const fs::path ext = dbs / (config_.database.extensions_file_name + ".db");
  const fs::path key_file = data_dir() / "credentials" / "database-encryption-key";
  const std::string damaged(4096, 'g');
  std::string texts;
  // The damaged file's first bytes serve as the salt when it is opened, so a key is derived from
  // them as well. They are recorded here because the replacement file has a different salt.
  std::vector<std::string> heads{damaged.substr(0, service::sql::kSqlcipherSaltSize)};
  // The damaged file costs its one derivation and its replacement another, for its new salt.
  const std::size_t kv_derivations[] = {1, 1, 1, 1};
  const std::size_t ext_derivations[] = {1, 1, 2, 1};
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    // Done between runs, when the previous run's App has gone out of scope, and before this run's
    // App is built.
    if (run == 2) std::ofstream(ext, std::ios::binary | std::ios::trunc) << damaged;
    // A copy for each run, so that the trace level of run 3 does not change `config_`.
    auto config = config_;
    if (run == 3) config.logging.level = "trace";
    tw::testing::LogCapture log;
    ScopedRecordingReports reports;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config, {.start_initialise = false}));
    initialise(app);
    // The counter belongs to this run's database object, so the expected numbers are per run and
    // not running totals. A value of 2 would mean that a second connection derived the key again.
    EXPECT_EQ(app->state<service::kv_store::KvDatabase>()->file_key().derivations(),
              kv_derivations[run]);
    EXPECT_EQ(app->state<features::ext::sql::Database>()->file_key().derivations(),
              ext_derivations[run]);
    EXPECT_EQ(reports.keys().size(), run == 2 ? 1u : 0u);
    texts += log.text();
    for (const auto& r : reports.reports())
      for (const auto& cause : r.causes)
        texts += cause + "\n";
    // Taken after initialisation, when both files exist with their final salts. An unchanged salt
    // is added again on later runs, which only repeats a search.
    for (const auto& file : {kv, ext})
      heads.push_back(read_file_bytes(file).substr(0, service::sql::kSqlcipherSaltSize));
  }
  // These three searches guard the negative ones below: they show that the capture holds the
  // task's own lines, the open error of run 2 and the statements of run 3. With an empty capture,
  // the secrecy checks would pass for nothing.
  EXPECT_NE(texts.find("initialisation task finished"), std::string::npos);
  EXPECT_NE(texts.find("file is not a database"), std::string::npos);
  EXPECT_NE(texts.find("statement: "), std::string::npos);
  const std::string text = read_file_bytes(key_file);
  // Also rules out an empty key text, which `find` would report as present in any string.
  ASSERT_EQ(text.size(), 64u);
  std::vector<std::string> secrets{text};
  // One head from the damaged file and two from each of the four runs make 9, each in two letter
  // cases; with the key text itself that gives 19 strings to search for.
  for (const auto& head : heads)
    for (auto& form : derived_forms(head, text))
      secrets.push_back(std::move(form));
  for (const auto& secret : secrets)
    EXPECT_EQ(texts.find(secret), std::string::npos);
  // x' opens a blob literal, the form in which SQLCipher accepts a raw key, so this catches a
  // logged key statement even if the key in it is none of those listed.
  EXPECT_EQ(texts.find("x'"), std::string::npos);
}

TEST_F(AppSetupTest, ARegisteredUserSettingsStoreCreatesItsOwnTable) {
  ScopedRecordingReports reports;
  auto app = build();
  // Saved before the override, so that the end of the test can show that the usual table was not
  // created beside the renamed one.
  const std::string built_in = config_.store.user_settings_table_name;
  config_.store.user_settings_table_name = "user_settings_probe";
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto db = app->state<service::kv_store::KvDatabase>();
  EXPECT_EQ(app->state<features::usersettings::storage::Storage>()->table().name(),
            "user_settings_probe");
  initialise(app);
  EXPECT_TRUE(reports.keys().empty());
  // `has_value` tells whether the query ran, not whether the key "k" is stored: nothing stores it,
  // and a missing table makes the query itself fail.
  auto has = [&](const std::string& table) {
    auto t = service::kv_store::kv_store_table_new(*db, table);
    return runtime::block_on(rt_.executor(), service::kv_store::kv_store_has(*t, "k")).has_value();
  };
  EXPECT_TRUE(has("user_settings_probe"));
  EXPECT_FALSE(has(built_in));
}

// The work that initialisation queues for the main thread must not keep the App alive: an App
// whose loop never runs it (as here) would otherwise never be released, nor its open databases.
TEST_F(AppSetupTest, AnAppWhoseLoopNeverRanIsReleasedAfterInitialisation) {
  // Observes the App without owning it. The only strong reference that the test holds lives in the
  // block below.
  std::weak_ptr<shell::App> weak;
  {
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    weak = app;
  }
  // Checked straight after the block, without a wait: a queued closure or an unfinished step that
  // held a shared pointer to the App would still keep it alive here.
  EXPECT_TRUE(weak.expired());
}

TEST_F(AppSetupTest, TheDetachedTaskFollowsASuccessfulHook) {
  auto app = build();
  ScopedRecordingReports reports;
  // The default platform leaves the start switched on, so the hook itself launches the task; the
  // test does not call `initialise`.
  ASSERT_TRUE(app_setup(*app, config_, {}));
  const fs::path ext =
      data_dir() / "databases_sqlite" / (config_.database.extensions_file_name + ".db");
  auto db = app->state<features::ext::sql::Database>();
  // A loaded sanitizer run has taken over 10 s to reach the databases' opening.
  tw::testing::wait_until([&] { return bool(features::ext::sql::ext_sql_get_pool(*db)); },
                          std::chrono::seconds(60));
  // The result of the wait is not used, so this is the check that fails when the time runs out.
  // The pool is set from another thread, which is why the test polls for it.
  EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*db));
  EXPECT_TRUE(fs::exists(ext));
}

}  // namespace
}  // namespace tw::zodovud::init
