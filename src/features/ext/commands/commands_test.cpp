// The debug-trace, job-history and window commands, called through the program's command table
// from a window of the headless shell, over an extensions database that is a real encrypted file
// under a temporary XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/ext/commands/window_commands.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/l10n/localiser.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/sql/database_encryption_key.h"
#include "support/file_tree.h"
#include "zodovud/config/config.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::commands {
namespace {

namespace shell = platform::shell;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kEventLog[] =
    R"({"type":"ExtensionConsoleLog","entry":{"level":"%s","args":["x"]}})";

std::string log_event(const std::string& level) {
  std::string s = kEventLog;
  s.replace(s.find("%s"), 2, level);
  return s;
}

using tw::testing::read_file_bytes;

class ExtCommandsTest : public ::testing::Test {
 protected:
  ExtCommandsTest() {
    shell::set_async_runtime(rt_);
    config_ = *zodovud::config::read_app_config();
    auto binding = std::make_shared<tw::commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        tw::commands::make_command_dispatcher(tw::commands::build_command_registry(), binding));
    b.options({.dialogs = dialogs_});
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    database_ = std::make_shared<sql::Database>(
        "extensions", (xdg_.data() / "extensions.db").string(),
        sql::extensions_database_migrations(), key_, false, rt_.blocking_executor(), app_);
    app_->manage(database_);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~ExtCommandsTest() override {
    if (opened_) runtime::block_on(rt_.executor(), sql::close_pool(*database_));
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  void use_config() {
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
  }

  void open_database() {
    auto key = runtime::block_on(rt_.executor(), service::sql::database_encryption_key(key_));
    ASSERT_TRUE(key);
    auto opened = runtime::block_on(rt_.executor(), sql::init_with_key(*database_, *key));
    ASSERT_TRUE(opened) << opened.error().debug_text();
    opened_ = true;
  }
  void exec(std::string statement) {
    auto pool = sql::ext_sql_get_pool(*database_);
    ASSERT_TRUE(pool);
    auto r = runtime::block_on(rt_.executor(), (*pool)->run<void>([statement](auto& c) {
      return c.execute_batch(statement);
    }));
    ASSERT_TRUE(r) << r.error().debug_text();
  }
  void trace(const std::string& id, const std::string& timestamp, const std::string& job,
             const std::string& event) {
    exec("INSERT INTO debug_traces VALUES ('" + id + "', '" + timestamp + "', '" + job +
         "', '/in/" + job + ".mp4', 'ext', '" + event + "')");
  }
  void history(const std::string& id, const std::string& extension, const std::string& started,
               std::optional<std::uint64_t> output_size = 10) {
    sql::JobEntity row{.id = id,
                       .media_presets_global = "{}",
                       .time_started = started,
                       .time_finished = started,
                       .status = "success",
                       .extension_name = extension,
                       .media_type = "image",
                       .input_file_path = "/in/" + id,
                       .input_file_size_bytes = 100,
                       .output_file_path = "/out/" + id,
                       .output_file_size_bytes = output_size};
    auto pool = sql::ext_sql_get_pool(*database_);
    ASSERT_TRUE(pool);
    auto r = runtime::block_on(rt_.executor(), (*pool)->run<void>([row](auto& c) {
      return sql::jobs_history_upsert_row(c, row);
    }));
    ASSERT_TRUE(r) << r.error().debug_text();
  }

  Result<Json> call(const std::string& command, Json args = Json::object(),
                    const std::string& window = "main") {
    auto f = app_->invoke(window, command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  std::vector<platform::dialogs::SaveOptions> asked() const {
    std::vector<platform::dialogs::SaveOptions> out;
    for (const auto& a : dialogs_->asked())
      out.push_back(std::get<platform::dialogs::SaveOptions>(a));
    return out;
  }

  shell::testing::TempXdg xdg_;
  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 4}};
  zodovud::config::TarnwhistleConfig config_;
  service::sql::DatabaseEncryptionKey key_{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs_ =
      std::make_shared<platform::dialogs::ScriptedDialogs>();
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<sql::Database> database_;
  std::optional<shell::RunningApp> running_;
  bool opened_ = false;
};

// --- debug traces ------------------------------------------------------------------------------

TEST_F(ExtCommandsTest, TracesBeforeTheDatabaseIsOpenFailUnreported) {
  struct Row {
    const char* command;
    Json args;
    std::string key;
  };
  const Row rows[] = {
      {"feature_ext_get_debug_traces_job_ids", Json::object(),
       "ext-debug-trace-job-ids-query-error"},
      {"feature_ext_get_debug_traces", {{"jobId", "j"}}, "ext-debug-traces-query-error"},
  };
  for (const Row& row : rows) {
    auto r = call(row.command, row.args);
    ASSERT_FALSE(r) << row.command;
    EXPECT_THAT(r.error().message(), StartsWith(row.key + "\n\nCaused by:"));
    EXPECT_THAT(r.error().message(), HasSubstr("sql-database-pool-not-initialized"));
  }
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ExtCommandsTest, EmptyTracesAnswerEmptyListsAndAnAllFilesExportWritesNoFiles) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  auto jobs = call("feature_ext_get_debug_traces_job_ids");
  ASSERT_TRUE(jobs) << jobs.error().message();
  EXPECT_EQ(jobs->dump(), R"({"items":[]})");
  auto traces = call("feature_ext_get_debug_traces", {{"jobId", "none"}});
  ASSERT_TRUE(traces) << traces.error().message();
  EXPECT_EQ(traces->dump(), R"({"items":[]})");

  const auto target = xdg_.data() / "export.json";
  dialogs_->answer_save(target);
  auto saved = call("feature_ext_export_debug_traces", {{"scope", "all_files"}});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, true);
  EXPECT_EQ(read_file_bytes(target), R"({"files":{}})");
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].owner, "main");
  EXPECT_EQ(asked()[0].file_name, "tarnwhistle-debug-traces.json");
  ASSERT_EQ(asked()[0].filters.size(), 1u);
  EXPECT_EQ(asked()[0].filters[0].name, "JSON");
  EXPECT_EQ(asked()[0].filters[0].extensions, std::vector<std::string>{"json"});
}

TEST_F(ExtCommandsTest, TracesAreReadWithTheirCursorAndExportedByTheCallingWindow) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  trace("t1", "2026-01-01 10:00:00.000", "j", log_event("warn"));
  trace("t2", "2026-01-01 10:00:00.000", "j", log_event("info"));
  trace("t3", "2026-01-01 10:00:01.000", " j", log_event("warn"));
  auto warn = call("feature_ext_get_debug_traces", {{"jobId", "j"}, {"level", {"warn"}}});
  ASSERT_TRUE(warn) << warn.error().message();
  ASSERT_EQ((*warn)["items"].size(), 1u);
  EXPECT_EQ((*warn)["items"][0]["id"], "t1");
  auto after = call("feature_ext_get_debug_traces", {{"jobId", "j"},
                                                     {"afterTimestamp", "2026-01-01 10:00:00.000"},
                                                     {"afterId", "t1"},
                                                     {"type", nullptr}});
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ((*after)["items"].size(), 1u);
  EXPECT_EQ((*after)["items"][0]["id"], "t2");

  ASSERT_TRUE(app_->create_window({.label = "debug_traces"}));
  const auto target = xdg_.data() / "one.json";
  dialogs_->answer_save(target);
  // A leading blank is part of the job id.
  auto saved = call("feature_ext_export_debug_traces", {{"scope", "current_file"}, {"jobId", " j"}},
                    "debug_traces");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(asked().at(0).owner, "debug_traces");
  EXPECT_EQ(read_file_bytes(target),
            R"({"debug_traces":[{"id":"t3","timestamp":"2026-01-01 10:00:01.000","job_id":" j",)"
            R"("input_file_path":"/in/ j.mp4","extension_name":"ext","event":)"
            R"({"type":"ExtensionConsoleLog","entry":{"level":"warn","args":["x"]}}}]})");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ExtCommandsTest, ExportFailuresAreReportedAndWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  trace("t1", "2026-01-01 10:00:00.000", "j", log_event("warn"));
  // A blank or missing job id fails before the dialog opens.
  for (Json args : {Json{{"scope", "current_file"}}, Json{{"scope", "current_file"}, {"jobId", ""}},
                    Json{{"scope", "current_file"}, {"jobId", " \t "}}}) {
    auto r = call("feature_ext_export_debug_traces", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().message(), "ext-export-debug-traces-current-file-missing-job-id");
  }
  EXPECT_TRUE(dialogs_->asked().empty());
  EXPECT_EQ(reports_.keys(), std::vector<std::string>(3, "ext-export-debug-traces-error"));

  // Cancelled: false and nothing written.
  const auto folder = xdg_.data() / "read-only";
  std::filesystem::create_directories(folder);
  dialogs_->answer_save(std::nullopt);
  auto cancelled = call("feature_ext_export_debug_traces", {{"scope", "all_files"}});
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(*cancelled, false);

  // A folder that refuses new files: no file appears, and an earlier file keeps its bytes.
  std::ofstream(folder / "old.json") << "earlier export";
  zodovud::path::ScopedFsFault read_only([&](std::string_view step, std::string_view path) {
    const bool inside = path.starts_with(folder.string());
    return inside && (step == "create" || step == "rename") ? EACCES : 0;
  });
  for (const char* name : {"new.json", "old.json"}) {
    dialogs_->answer_save(folder / name);
    auto r = call("feature_ext_export_debug_traces", {{"scope", "current_file"}, {"jobId", "j"}});
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error().message(),
                StartsWith("ext-export-debug-traces-write path=" + (folder / name).string()));
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"old.json"});
  EXPECT_EQ(read_file_bytes(folder / "old.json"), "earlier export");
}

TEST_F(ExtCommandsTest, TraceArgumentsAndUnreadableEvents) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  const std::pair<const char*, Json> refused[] = {
      {"feature_ext_export_debug_traces", {{"scope", "this_file"}}},
      {"feature_ext_get_debug_traces", {{"jobId", "j"}, {"type", {"Job", 1}}}},
  };
  for (const auto& [command, args] : refused) {
    auto r = call(command, args);
    ASSERT_FALSE(r) << args;
    EXPECT_THAT(r.error().message(), StartsWith("invalid args `"));
  }
  trace("t1", "2026-01-01 10:00:00.000", "j", R"({"type":"NoSuchEvent"})");
  auto r = call("feature_ext_get_debug_traces", {{"jobId", "j"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("ext-debug-traces-dto-conversion-error\n"));
  EXPECT_TRUE(reports_.keys().empty());
}

// --- job history -------------------------------------------------------------------------------

TEST_F(ExtCommandsTest, HistoryBeforeTheDatabaseIsOpenFailsWithTheReadsKey) {
  auto names = call("feature_ext_get_jobs_history_extension_names");
  ASSERT_FALSE(names);
  EXPECT_THAT(
      names.error().message(),
      StartsWith("ext-jobs-history-extension-ids-query-error\n\nCaused by:\n    0: "
                 "jobs-history-get-extension-ids\n    1: sql-database-pool-not-initialized"));
  auto page = call("feature_ext_get_jobs_history", {{"offset", 0}, {"limit", 20}});
  ASSERT_FALSE(page);
  EXPECT_THAT(page.error().message(), StartsWith("ext-jobs-join-result-error jobs-history-get-"));
  EXPECT_THAT(page.error().message(),
              HasSubstr("\n\nCaused by:\n    sql-database-pool-not-initialized"));
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ExtCommandsTest, HistoryPagesFilterAndCountAsTheDatabaseDoes) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  auto empty_names = call("feature_ext_get_jobs_history_extension_names");
  ASSERT_TRUE(empty_names) << empty_names.error().message();
  EXPECT_EQ(empty_names->dump(), R"({"items":[]})");
  auto empty = call("feature_ext_get_jobs_history", {{"offset", 0}, {"limit", 20}});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->dump(), R"({"items":[],"total_count":0})");

  history("a", "img", "2026-01-01 10:00:00.000");
  history("b", "img", "2026-01-01 10:00:01.000", std::nullopt);
  history("c", "Img", "2026-01-01 10:00:02.000");
  history("d", "", "2026-01-01 10:00:03.000");
  history("e", "vid", "2026-01-01 10:00:04.000");

  auto names = call("feature_ext_get_jobs_history_extension_names");
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(names->dump(), R"({"items":["","Img","img","vid"]})");

  struct Row {
    Json args;
    std::vector<std::string> ids;
    std::int64_t total;
  };
  const Row rows[] = {
      {{{"offset", 0}, {"limit", 20}}, {"e", "d", "c", "b", "a"}, 5},
      {{{"offset", 0}, {"limit", 20}, {"extensionName", nullptr}}, {"e", "d", "c", "b", "a"}, 5},
      {{{"offset", 0}, {"limit", 20}, {"extensionName", ""}}, {"d"}, 1},
      {{{"offset", 0}, {"limit", 20}, {"extensionName", "img"}}, {"b", "a"}, 2},
      {{{"offset", 0}, {"limit", 20}, {"extensionName", "none"}}, {}, 0},
      {{{"offset", 1}, {"limit", 2}}, {"d", "c"}, 5},
      {{{"offset", 5}, {"limit", 20}}, {}, 5},
      {{{"offset", 0}, {"limit", 0}}, {}, 5},
      {{{"offset", 3}, {"limit", -1}}, {"b", "a"}, 5},
      {{{"offset", -4}, {"limit", 2}}, {"e", "d"}, 5},
  };
  for (const Row& row : rows) {
    auto r = call("feature_ext_get_jobs_history", row.args);
    ASSERT_TRUE(r) << row.args << ": " << r.error().message();
    std::vector<std::string> ids;
    for (const auto& item : (*r)["items"])
      ids.push_back(item["id"]);
    EXPECT_EQ(ids, row.ids) << row.args;
    EXPECT_EQ((*r)["total_count"], row.total) << row.args;
  }

  auto b =
      call("feature_ext_get_jobs_history", {{"offset", 0}, {"limit", 1}, {"extensionName", "img"}});
  ASSERT_TRUE(b);
  // The IPC answer arrives parsed: member order is the record's writer's, tested with it.
  EXPECT_EQ(
      *b,
      Json::parse(
          R"({"items":[{"id":"b","time_started":"2026-01-01 10:00:01.000",)"
          R"("time_finished":"2026-01-01 10:00:01.000","status":"success","error_details":null,)"
          R"("extension_name":"img","media_type":"image","input_file_path":"/in/b",)"
          R"("input_file_size_bytes":100,"output_file_path":"/out/b",)"
          R"("output_file_size_bytes":null,"media_presets_global":"{}",)"
          R"("media_presets_override":null}],"total_count":2})"));

  auto fraction = call("feature_ext_get_jobs_history", {{"offset", 0}, {"limit", 1.5}});
  ASSERT_FALSE(fraction);
  EXPECT_THAT(fraction.error().message(), StartsWith("invalid args `limit`"));
}

// --- windows -----------------------------------------------------------------------------------

class WindowCommandsTest : public ExtCommandsTest {
 protected:
  // Every window is created with its title.
  WindowCommandsTest() { app_->manage(std::make_shared<features::l10n::Localiser>()); }
  // Calls, then lets the main thread run the posted job.
  void show(const std::string& command, Json args) {
    auto r = call(command, std::move(args));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dump(), "null");
    running_->drain();
  }
  shell::WindowSnapshot window(const std::string& label) {
    auto w = app_->get_window(label);
    EXPECT_TRUE(w) << label;
    return w ? w->snapshot() : shell::WindowSnapshot{};
  }
};

TEST_F(WindowCommandsTest, JobHistoryPageIsCreatedNavigatedOrOnlyShown) {
  use_config();
  constexpr char kShow[] = "feature_ext_show_jobs_history_window";
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"extensionName", "image-opt"}}));
  auto s = window("settings");
  EXPECT_EQ(s.url, "/settings/jobs-history?extension_name=image-opt");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);

  // The same page in another spelling: compared decoded, so it is not reloaded.
  app_->get_window("settings")
      ->navigate("/settings/jobs-history?extension_name=image%2Dopt")
      .value();
  app_->get_window("settings")->hide().value();
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"extensionName", "image-opt"}}));
  s = window("settings");
  EXPECT_EQ(s.url, "/settings/jobs-history?extension_name=image%2Dopt");
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);

  const std::pair<Json, std::string> moves[] = {
      {{{"extensionName", "x y"}}, "/settings/jobs-history?extension_name=x+y"},
      {Json::object(), "/settings/jobs-history"},
      {{{"extensionName", nullptr}}, "/settings/jobs-history"},
  };
  for (const auto& [args, url] : moves) {
    ASSERT_NO_FATAL_FAILURE(show(kShow, args));
    EXPECT_EQ(window("settings").url, url) << args;
  }
  app_->get_window("settings")->navigate("/settings/general").value();
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"extensionName", "a b&c"}}));
  EXPECT_EQ(window("settings").url, "/settings/jobs-history?extension_name=a+b%26c");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WindowCommandsTest, NewWindowsGetTheQueryEncodedAndATrailingSlashIsDropped) {
  std::get<zodovud::config::WindowConfigDefault>(config_.app_windows.settings).url = "/settings/";
  use_config();
  ASSERT_NO_FATAL_FAILURE(
      show("feature_ext_show_jobs_history_window", {{"extensionName", "a b&c%/\xC3\xA9"}}));
  EXPECT_EQ(window("settings").url, "/settings/jobs-history?extension_name=a%20b%26c%/%C3%A9");
  EXPECT_EQ(window_query_encode(std::string("\x01\"#+=?\x7F~", 8)), "%01%22%23%2B%3D%3F%7F~");
}

TEST_F(WindowCommandsTest, DebugTracesWindowFollowsTheJobId) {
  use_config();
  constexpr char kShow[] = "feature_ext_show_debug_traces_window";
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"jobId", "job 1"}}));
  auto s = window("debug_traces");
  EXPECT_EQ(s.url, "/debug-traces?job_id=job%201");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.focused);
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"jobId", "job-2"}}));
  EXPECT_EQ(window("debug_traces").url, "/debug-traces?job_id=job-2");
  app_->get_window("debug_traces")->hide().value();
  ASSERT_NO_FATAL_FAILURE(show(kShow, {{"jobId", "job-2"}}));
  s = window("debug_traces");
  EXPECT_EQ(s.url, "/debug-traces?job_id=job-2");
  EXPECT_TRUE(s.visible && s.focused);
  // The deep link's way in, without a job.
  ASSERT_TRUE(window_show_debug_traces(app_, std::nullopt));
  running_->drain();
  EXPECT_EQ(window("debug_traces").url, "/debug-traces");
  auto missing = call(kShow, Json::object());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("invalid args `jobId`"));
}

TEST_F(WindowCommandsTest, AFailingCreationIsReportedAfterTheCommandAnsweredNull) {
  // A label the shell refuses makes the creation fail.
  std::get<zodovud::config::WindowConfigDefault>(config_.app_windows.settings).label = "bad label";
  std::get<zodovud::config::WindowConfigDefault>(config_.app_windows.debug_traces).label =
      "bad label";
  use_config();
  ASSERT_NO_FATAL_FAILURE(show("feature_ext_show_jobs_history_window", {{"extensionName", "n"}}));
  ASSERT_NO_FATAL_FAILURE(show("feature_ext_show_jobs_history_window", Json::object()));
  ASSERT_NO_FATAL_FAILURE(show("feature_ext_show_debug_traces_window", {{"jobId", "j"}}));
  ASSERT_TRUE(window_show_debug_traces(app_, std::nullopt));
  running_->drain();
  // Each creation asks first for the title of a label no window of the program has.
  constexpr char kUnknown[] = "window-title-unknown-window-id";
  EXPECT_EQ(reports_.keys(),
            (std::vector<std::string>{kUnknown, "show-jobs-history-error extension_name=n",
                                      kUnknown, "show-jobs-history-error extension_name=all",
                                      kUnknown, "show-debug-traces-error job_id=j", kUnknown,
                                      "show-debug-traces-error job_id=none"}));
  EXPECT_THAT(reports_.reports()[1].causes.back(),
              HasSubstr("window-build-error invalid window label"));
}

TEST_F(WindowCommandsTest, PostingFailsOnceTheMainLoopHasEnded) {
  use_config();
  running_.reset();
  auto traces = window_show_debug_traces(app_, "j");
  ASSERT_FALSE(traces);
  EXPECT_EQ(traces.error().message(), "show-debug-traces main-thread job_id=j");
  auto history = window_show_jobs_history(app_, std::nullopt);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(), "show-jobs-history main-thread extension_name=all");
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::ext::commands
