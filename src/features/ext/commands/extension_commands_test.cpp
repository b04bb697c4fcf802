// The preferred-extension, delete and variable commands, called through the program's command
// table from a window of the headless shell, over the catalogue's stores and an extensions
// database that are real encrypted files under a temporary XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/deps/test_support.h"
#include "features/ext/management/extensions_list.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/ext/sql/trace_database.h"
#include "features/ext/storage/catalogue_test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/builtin_publisher.h"

namespace tw::features::ext::commands {
namespace {

namespace shell = platform::shell;
using common::MediaType;
using Json = nlohmann::json;
using storage::Extension;
using storage::ExtensionKind;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The default stays raw JSON, so a test can pass a string, null for no default, or a number, which
// the variables list refuses. The same words serve most callers, hence the short standing
// description.
jsbridge::VariableSpec external(Json default_value, std::string description = "d") {
  jsbridge::ExternalVariable v;
  v.default_value.value = std::move(default_value);
  v.description = std::move(description);
  return v;
}
// An embedded variable names a tool of the dependency provider instead of holding a value. It is
// left out of the variables list and shown in the extensions list under
// embedded_dependency_executables.
jsbridge::VariableSpec embedded(std::string dependency, std::string description = "d") {
  return jsbridge::EmbeddedDependencyExecutableVariable{std::move(dependency),
                                                        std::move(description)};
}

// Builds a catalogue record in memory only; nothing is stored until put() gets it. The defaults
// make an external video extension without variables, so a test spells out just what it is about.
Extension record(std::string name, ExtensionKind kind = ExtensionKind::external,
                 MediaType type = MediaType::video, jsbridge::VariableSpecs variables = {}) {
  Extension e;
  e.kind = kind;
  e.supported_media_type = type;
  e.version = 1;
  e.name = std::move(name);
  // Reads e.name and not the parameter, which was moved from one line above; the order of these
  // two lines matters.
  e.description = "about " + e.name;
  e.code_js = "export default {}";
  e.variables = std::move(variables);
  return e;
}

// Holds one complete application per test. Tests seed the stores directly through cat_ and the
// database helpers, run the command with call(), then read the stores back, so that a command is
// never checked only by its own answer.
class ExtensionCommandsTest : public ::testing::Test {
 protected:
  // Builds the application in dependency order: the runtime goes in first, then the app, then the
  // services that the commands look up in it. The database object is made here but not opened;
  // tests that need its tables call open_database().
  ExtensionCommandsTest() {
    shell::set_async_runtime(rt_);
    // The dispatcher is needed to build the app, yet must reach the app once it exists. The
    // binding breaks that circle: it is handed over empty and filled by bind() after the build,
    // before any command can be invoked.
    auto binding = std::make_shared<tw::commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        tw::commands::make_command_dispatcher(tw::commands::build_command_registry(), binding));
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    database_ = std::make_shared<sql::Database>(
        "extensions", (cat_.kv.folder() / "extensions.db").string(),
        sql::extensions_database_migrations(), key_, false, rt_.blocking_executor(), app_);
    // The managed storages are made from the fixture's own handles, so what put(), prefer() or
    // link() write is what the commands read, and the other way round.
    app_->manage(database_);
    app_->manage(std::make_shared<storage::Storage>(cat_.store));
    app_->manage(std::make_shared<storage_variables::Storage>(cat_.variables));
    app_->manage(std::make_shared<deps::Provider>(deps_.provider));
    running_.emplace(app_);
    // The label must stay the same as the window name that call() invokes from.
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  // Tears down in the reverse of the set-up. The pool is closed first, while the executor it is
  // awaited on still runs, and only if it was opened. The global runtime setting is cleared last,
  // before rt_ itself is destroyed with the members.
  ~ExtensionCommandsTest() override {
    if (opened_) runtime::block_on(rt_.executor(), sql::close_pool(*database_));
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  // Opening is a separate step so that a test can also run a command against a database without a
  // pool. A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void open_database() {
    // The key comes from the same key_ object that the database was constructed with, backed by an
    // in-memory credential store, so no keychain of the machine is touched.
    auto key = runtime::block_on(rt_.executor(), service::sql::database_encryption_key(key_));
    ASSERT_TRUE(key);
    auto opened = runtime::block_on(rt_.executor(), sql::init_with_key(*database_, *key));
    ASSERT_TRUE(opened) << opened.error().debug_text();
    // Set only after a successful opening, since the destructor takes it as the sign that there is
    // a pool to close.
    opened_ = true;
  }
  // Runs the work on a connection of the opened pool and blocks the test thread until it is done.
  // It needs open_database() first. For example, names_in() gets its vector back through it, while
  // history() uses it with void.
  template <class T>
  T on_pool(std::function<Result<T>(service::sql::Connection&)> work) {
    auto pool = sql::ext_sql_get_pool(*database_);
    EXPECT_TRUE(pool);
    auto r = runtime::block_on(rt_.executor(), (*pool)->run<T>(std::move(work)));
    EXPECT_TRUE(r) << r.error().debug_text();
    // With void there is no value to move out, and the branch must not even be compiled then,
    // hence if constexpr.
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }
  // Writes a finished job's row straight to the table, past the trace writer's queue. Only the id
  // and the extension name vary; each row a test adds gets its own id, such as h1 and h2.
  void history(const std::string& id, const std::string& extension) {
    sql::JobEntity row{.id = id,
                       .media_presets_global = "{}",
                       .time_started = "2026-01-01 10:00:00.000",
                       .time_finished = "2026-01-01 10:00:01.000",
                       .status = "success",
                       .extension_name = extension,
                       .media_type = "video",
                       .input_file_path = "/in/" + id,
                       .input_file_size_bytes = 100};
    on_pool<void>([row](auto& c) { return sql::jobs_history_upsert_row(c, row); });
  }
  // The insert names no columns, so the six values must stay in the order of the table's columns;
  // the extension name is the fifth.
  void trace(const std::string& id, const std::string& extension) {
    on_pool<void>([=](auto& c) {
      return c.execute_batch("INSERT INTO debug_traces VALUES ('" + id +
                             "', '2026-01-01 10:00:00.000', 'job', '/in/x', '" + extension +
                             "', '{}')");
    });
  }
  // The extension names of the rows left in a table, in name order.
  std::vector<std::string> names_in(const std::string& table) {
    // One entry comes back per row, so duplicates stay visible. The order is by bytes, capitals
    // before small letters: "Sample-ext" comes before "other". The id settles the order of rows
    // with the same name.
    return on_pool<std::vector<std::string>>(
        [table](service::sql::Connection& c) -> Result<std::vector<std::string>> {
          auto rows = TW_TRY(c.fetch_all(service::sql::Query("SELECT extension_name FROM " + table +
                                                             " ORDER BY extension_name, id")));
          std::vector<std::string> out;
          for (const auto& row : rows)
            out.push_back(TW_TRY(row.text(0)));
          return out;
        });
  }

  // Stores the record through the catalogue and not through a command, so a test can seed
  // predefined records and unusual defaults freely.
  void put(Extension e) {
    auto r = cat_.run(storage::ext_store_upsert_extension(cat_.store, std::move(e)));
    ASSERT_TRUE(r) << r.error().debug_text();
  }
  // Gives nullopt when no preference is set for the type, which is how the tests tell a removed
  // preference from a replaced one.
  std::optional<std::string> preferred(MediaType type) {
    return cat_.run(
        usersettings::storage::usersettings_get_preferred_extension(cat_.user_settings, type));
  }
  // Writes the name without asking whether such an extension is installed. Tests rely on this to
  // set up preferences that point to nothing, such as "not-installed".
  void prefer(MediaType type, std::string name) {
    ASSERT_TRUE(cat_.run(usersettings::storage::usersettings_set_preferred_extension(
        cat_.user_settings, type, std::move(name))));
  }
  // Stores a publisher and ties the extension to it with the given status. What the list then
  // shows may differ, as the status of a predefined extension is replaced.
  void link(const std::string& extension, storage_publishers::Publisher publisher,
            storage_publishers::VerificationStatus status) {
    ASSERT_TRUE(cat_.run(storage_publishers::ext_publishers_set_extension_publisher(
        cat_.publishers, extension, std::move(publisher), status)));
  }
  // Keeps the order of the answer, which is what the sorting tests compare. On a failed command it
  // records the failure and returns an empty list, so the caller goes on to its own check.
  std::vector<std::string> listed_names() {
    auto r = call("feature_ext_get_extensions_list");
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    if (r) {
      for (const auto& item : (*r)["extensions"])
        out.push_back(item["name"].get<std::string>());
    }
    return out;
  }
  // Reads the raw rows, by key, past the code under test. A key joins the extension and variable
  // names with a dash, as in "sample-ext-level".
  std::map<std::string, std::string> variable_rows() { return cat_.kv.rows(cat_.variables_table); }

  // Sends the command by name from the main window, with arguments under their camelCase names, so
  // decoding of arguments is covered too. A command's failure is returned and not counted as a
  // test failure, because many tests expect one; the caller has to check it.
  Result<Json> call(const std::string& command, Json args = Json::object()) {
    auto f = app_->invoke("main", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }

  // Members are destroyed from the bottom up, so this order is part of the design: the catalogue's
  // folder holds the database file and has to outlive it, and the runtime has to outlive the app
  // and the database that use its executor.
  storage::testing::CatalogueFixture cat_;
  deps::testing::DepsFixture deps_;
  // Records the keys of reported errors for the length of the test. An empty key list therefore
  // proves that a command reported nothing, and one key that it reported once.
  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 4}};
  service::sql::DatabaseEncryptionKey key_{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<sql::Database> database_;
  std::optional<shell::RunningApp> running_;
  bool opened_ = false;
};

// --- extensions list ---------------------------------------------------------------------------

TEST_F(ExtensionCommandsTest, TheListComesPredefinedFirstThenByMediaTypeAndLoweredName) {
  // With nothing installed the answer is still an object holding an empty array, not null.
  EXPECT_EQ(call("feature_ext_get_extensions_list")->dump(), R"({"extensions":[]})");
  put(record("beta"));
  put(record("Alpha"));
  // The predefined records go in as video, pdf, image, gif, the exact reverse of the expected
  // order, so an answer in order of insertion would fail. "a-gif" sorts before "g" by name but is
  // listed after "v", which shows that the kind outweighs both the media type and the name.
  put(record("v", ExtensionKind::embedded_predefined, MediaType::video));
  put(record("p", ExtensionKind::embedded_predefined, MediaType::pdf));
  put(record("i", ExtensionKind::embedded_predefined, MediaType::image));
  put(record("g", ExtensionKind::embedded_predefined, MediaType::gif));
  put(record("a-gif", ExtensionKind::external, MediaType::gif));
  EXPECT_THAT(listed_names(), ElementsAre("g", "i", "p", "v", "a-gif", "Alpha", "beta"));
}

TEST_F(ExtensionCommandsTest, NamesThatLowerAlikeAreOrderedByTheirBytes) {
  // By bytes alone "Video-x" would lead, as V is 0x56 and v is 0x76. Lowered names are compared
  // first, so "video-w" leads, and bytes only settle the tie between "Video-x" and "video-x".
  put(record("video-x"));
  put(record("Video-x"));
  put(record("video-w"));
  EXPECT_THAT(listed_names(), ElementsAre("video-w", "Video-x", "video-x"));
}

TEST_F(ExtensionCommandsTest, AnItemIsWrittenInItsMemberOrderWithAbsentMembersLeftOut) {
  auto full = record("full", ExtensionKind::external, MediaType::image);
  // This is the largest unsigned 64-bit number, 2^64 - 1. It would change if the version passed
  // through a signed integer or a double on its way to the answer.
  full.version = 18446744073709551615u;
  full.url = "https://ext.example/full";
  full.import_source = storage::ImportSource::url;
  put(full);
  put(record("bare", ExtensionKind::external, MediaType::pdf));
  prefer(MediaType::image, "full");
  // A preference for an extension that is not installed is no error; "bare" is simply not
  // preferred, although it is the only pdf extension.
  prefer(MediaType::pdf, "not-installed");

  // The IPC answer is a parsed value; the member order shows in the written text.
  const std::string expected =
      R"({"extensions":[)"
      R"({"name":"full","description":"about full","version":18446744073709551615,)"
      R"("media_type":"image","url":"https://ext.example/full","import_source":"url",)"
      R"("is_preferred":true,"is_predefined":false,)"
      R"("publisher":{"id":"local","name":"Local file","verification_status":"unknown"},)"
      R"("embedded_dependency_executables":[]},)"
      R"({"name":"bare","description":"about bare","version":1,"media_type":"pdf",)"
      R"("is_preferred":false,"is_predefined":false,)"
      R"("publisher":{"id":"local","name":"Local file","verification_status":"unknown"},)"
      R"("embedded_dependency_executables":[]}]})";
  auto r = call("feature_ext_get_extensions_list");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Json::parse(expected));
  // Calls the function behind the command directly to get the typed answer, because nlohmann::json
  // sorts object keys and so loses the order being tested. Absent members, such as the url of
  // "bare", must be missing altogether and not written as null.
  auto written =
      cat_.run(management::ext_management_get_extensions_list(cat_.store, deps_.provider));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(wire::write_json(*written), expected);
}

TEST_F(ExtensionCommandsTest, PublishersFollowTheRecordKindAndTheLink) {
  using storage_publishers::Publisher;
  using storage_publishers::VerificationStatus;
  // A predefined extension without a link gets the builtin publisher. With a link it keeps the
  // linked id and name, but its status is official whatever was stored, and its url falls back to
  // the builtin one if the linked url is blank or the id is "local".
  const std::string builtin_url(zodovud::config::kBuiltinPublisherUrl);
  const Json builtin = {{"id", "com.tarnwhistle"},
                        {"name", std::string(zodovud::config::kBuiltinPublisherName)},
                        {"url", builtin_url},
                        {"verification_status", "official"}};
  // An external extension without a link is shown as the local file with status unknown. A link to
  // "local" changes only the status: the stored name "Mine" and its url are not shown. Other
  // publishers are shown as stored, minus a blank url. Blankness ignores spaces and tabs, yet a
  // url that is not blank keeps its surrounding spaces, as "pre-linked" shows.
  struct Case {
    const char* name;
    ExtensionKind kind;
    std::optional<Publisher> publisher;
    VerificationStatus status;
    Json expected;
  } cases[] = {
      {"pre-bare", ExtensionKind::embedded_predefined, std::nullopt, VerificationStatus::unknown,
       builtin},
      {"pre-linked",
       ExtensionKind::embedded_predefined,
       Publisher{"acme", "Acme", " https://acme.example ", "k"},
       VerificationStatus::unknown,
       {{"id", "acme"},
        {"name", "Acme"},
        {"url", " https://acme.example "},
        {"verification_status", "official"}}},
      {"pre-blank",
       ExtensionKind::embedded_predefined,
       Publisher{"blank", "Blank", " \t ", "k"},
       VerificationStatus::verified,
       {{"id", "blank"},
        {"name", "Blank"},
        {"url", builtin_url},
        {"verification_status", "official"}}},
      {"pre-local",
       ExtensionKind::embedded_predefined,
       Publisher{"local", "Mine", "https://mine.example", "k"},
       VerificationStatus::verified,
       {{"id", "local"},
        {"name", "Mine"},
        {"url", builtin_url},
        {"verification_status", "official"}}},
      {"imp-bare",
       ExtensionKind::external,
       std::nullopt,
       VerificationStatus::unknown,
       {{"id", "local"}, {"name", "Local file"}, {"verification_status", "unknown"}}},
      {"imp-local",
       ExtensionKind::external,
       Publisher{"local", "Mine", "https://mine.example", "k"},
       VerificationStatus::verified,
       {{"id", "local"}, {"name", "Local file"}, {"verification_status", "verified"}}},
      {"imp-other",
       ExtensionKind::external,
       Publisher{"acme2", "Acme", "https://acme.example", "k"},
       VerificationStatus::verified,
       {{"id", "acme2"},
        {"name", "Acme"},
        {"url", "https://acme.example"},
        {"verification_status", "verified"}}},
      {"imp-blank",
       ExtensionKind::external,
       Publisher{"blank2", "Blank", "  ", "k"},
       VerificationStatus::unknown,
       {{"id", "blank2"}, {"name", "Blank"}, {"verification_status", "unknown"}}},
  };
  for (const auto& c : cases) {
    put(record(c.name, c.kind));
    if (c.publisher) link(c.name, *c.publisher, c.status);
  }
  auto r = call("feature_ext_get_extensions_list");
  ASSERT_TRUE(r) << r.error().message();
  // The answer is sorted by kind, type and name, unlike the case table, so publishers are looked
  // up by extension name.
  std::map<std::string, Json> shown;
  for (const auto& item : (*r)["extensions"])
    shown[item["name"].get<std::string>()] = item["publisher"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides sort their keys, so equal text means equal members; a url that should be absent
    // shows up as a difference.
    EXPECT_EQ(shown[c.name].dump(), c.expected.dump());
  }
}

TEST_F(ExtensionCommandsTest, EmbeddedToolsCarryTheProvidersDescriptionAndPathWhenItHasThem) {
  // The second tool's path climbs out of its own folder. It gets no executable_path in the answer,
  // but its description is still used.
  deps_.store_tools(deps::testing::platform_tools(
      deps::testing::tool_json5("ffmpeg", "bin/ffmpeg", "Converts media") + "," +
      deps::testing::tool_json5("escaper", "../../outside", "Escapes")));
  // Entries are expected by dependency name and then by variable name: aaa-missing, escaper, then
  // ffmpeg with a-var before z-var. The declared order differs on purpose. "level" is external and
  // must not appear at all.
  put(record("tools", ExtensionKind::external, MediaType::video,
             {{"z-var", embedded("ffmpeg", "main")},
              {"a-var", embedded("ffmpeg", "second")},
              {"unknown", embedded("aaa-missing", "own words")},
              {"bad", embedded("escaper", "unresolvable")},
              {"level", external("3")}}));

  auto r = call("feature_ext_get_extensions_list");
  ASSERT_TRUE(r) << r.error().message();
  // The path is the data folder, the tools folder, the tool's name and then its relative path, so
  // "bin/ffmpeg" ends in ffmpeg/bin/ffmpeg. A description is the variable's own words, a blank
  // line and the tool's words; for a tool unknown to the provider the own words stand alone.
  const std::string ffmpeg = deps_.data_dir() + "/dependencies_executable/ffmpeg/bin/ffmpeg";
  EXPECT_EQ((*r)["extensions"][0]["embedded_dependency_executables"], Json::parse(R"([
    {"variable_name":"unknown","dependency_name":"aaa-missing","description":"own words"},
    {"variable_name":"bad","dependency_name":"escaper","description":"unresolvable\n\nEscapes"},
    {"variable_name":"a-var","dependency_name":"ffmpeg","description":"second\n\nConverts media",
     "executable_path":")" + ffmpeg + R"("},
    {"variable_name":"z-var","dependency_name":"ffmpeg","description":"main\n\nConverts media",
     "executable_path":")" + ffmpeg + R"("}])"));
}

TEST_F(ExtensionCommandsTest, AMissingToolListFailsOnlyAListWithEmbeddedTools) {
  // Takes the tool list away. A catalogue that has only external variables must still list without
  // an error or a report, as it has no tool to look up.
  deps_.store_tools(std::nullopt);
  put(record("plain", ExtensionKind::external, MediaType::video, {{"level", external("3")}}));
  EXPECT_THAT(listed_names(), ElementsAre("plain"));
  EXPECT_TRUE(reports_.keys().empty());

  // A single embedded variable is enough to fail the entire answer, "plain" included; no partial
  // list is returned.
  put(record("tools", ExtensionKind::external, MediaType::video, {{"t", embedded("ffmpeg")}}));
  auto r = call("feature_ext_get_extensions_list");
  ASSERT_FALSE(r);
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-get-extensions-list-error"));
}

TEST_F(ExtensionCommandsTest, ALinkNamingAnotherExtensionFailsTheList) {
  put(record("sample-ext"));
  // Makes a valid link first, so that the publisher exists and the row overwritten below is the
  // only thing wrong.
  link("sample-ext", {"acme", "Acme", "https://acme.example", "k"},
       storage_publishers::VerificationStatus::verified);
  // The row's key says sample-ext while its content says other. The list must refuse such a row
  // instead of trusting either name or falling back to the local publisher.
  cat_.kv.put_sql(cat_.publishers_table, "extension:sample-ext",
                  R"({"type":"extensionLink","extension_name":"other","publisher_id":"acme"})");
  auto r = call("feature_ext_get_extensions_list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "store-cli-extensions-publishers-extension-link-id-mismatch");
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-get-extensions-list-error"));
}

// --- preferred extension ------------------------------------------------------------------------

TEST_F(ExtensionCommandsTest, PreferringReplacesOnlyThePreferenceOfTheRecordsMediaType) {
  put(record("img-a", ExtensionKind::external, MediaType::image));
  put(record("img-b", ExtensionKind::external, MediaType::image));
  put(record("gif-pre", ExtensionKind::embedded_predefined, MediaType::gif));
  prefer(MediaType::image, "img-a");
  // No extension named "vid" is stored. The value is only a marker in another media type, there to
  // show that setting the image preference leaves it alone.
  prefer(MediaType::video, "vid");

  auto r = call("feature_ext_set_preferred_extension", {{"extensionName", "img-b"}});
  ASSERT_TRUE(r) << r.error().message();
  // The command has nothing to return, which arrives as JSON null.
  EXPECT_EQ(*r, Json());
  EXPECT_EQ(preferred(MediaType::image), "img-b");
  EXPECT_EQ(preferred(MediaType::video), "vid");
  // An installed predefined extension is not preferred by itself; the gif preference stays empty
  // until it is set below.
  EXPECT_EQ(preferred(MediaType::gif), std::nullopt);

  ASSERT_TRUE(call("feature_ext_set_preferred_extension", {{"extensionName", "gif-pre"}}));
  EXPECT_EQ(preferred(MediaType::gif), "gif-pre");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ExtensionCommandsTest, PreferringAnUnknownNameFailsAndChangesNothing) {
  put(record("img-a", ExtensionKind::external, MediaType::image));
  // Gives the image type a preference that must survive the failed command.
  prefer(MediaType::image, "img-a");
  // A name differing only in case is another name.
  auto r = call("feature_ext_set_preferred_extension", {{"extensionName", "Img-a"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cli-extensions-store-extension-not-found Img-a");
  EXPECT_EQ(preferred(MediaType::image), "img-a");
  // The failure is reported exactly once, under the key of this command.
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-set-preferred-extension-error"));
}

// --- delete
// ---------------------------------------------------------------------------------------

TEST_F(ExtensionCommandsTest, DeletingAPredefinedExtensionIsRefusedAndRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  // Puts something in every place a delete would clear: the record, a variable, the preference, a
  // history row and a trace row. Each is checked afterwards, so a refusal that came after the
  // first removal would be noticed.
  put(record("vid-pre", ExtensionKind::embedded_predefined, MediaType::video,
             {{"level", external("3")}}));
  prefer(MediaType::video, "vid-pre");
  history("h1", "vid-pre");
  trace("t1", "vid-pre");

  auto r = call("feature_ext_delete_extension", {{"extensionName", "vid-pre"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ext-management-delete-predefined-extension-forbidden");
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-delete-extension-error"));
  EXPECT_TRUE(cat_.run(storage::ext_store_get_extension(cat_.store, "vid-pre")));
  EXPECT_EQ(preferred(MediaType::video), "vid-pre");
  // No step of this test upserts a value, so the one row counted comes from storing the record
  // with its variable.
  EXPECT_EQ(variable_rows().size(), 1u);
  EXPECT_THAT(names_in("jobs_history"), ElementsAre("vid-pre"));
  EXPECT_THAT(names_in("debug_traces"), ElementsAre("vid-pre"));
}

TEST_F(ExtensionCommandsTest, DeletingAnImportedExtensionRemovesItsEntriesAndExactlyItsRows) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  put(record("sample-ext", ExtensionKind::external, MediaType::image, {{"level", external("3")}}));
  put(record("other", ExtensionKind::external, MediaType::image));
  prefer(MediaType::image, "sample-ext");
  int n = 0;
  // Makes four rows in each table, h1 to h4 and t1 to t4. Numbers 1 and 3 belong to the deleted
  // name, so more than one row has to go; number 2 differs only in case and number 4 is another
  // extension, so both have to stay.
  for (const char* name : {"sample-ext", "Sample-ext", "sample-ext", "other"}) {
    history("h" + std::to_string(++n), name);
    trace("t" + std::to_string(n), name);
  }

  auto r = call("feature_ext_delete_extension", {{"extensionName", "sample-ext"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Json());
  EXPECT_FALSE(cat_.run(storage::ext_store_get_extension(cat_.store, "sample-ext")));
  EXPECT_TRUE(cat_.run(storage::ext_store_get_extension(cat_.store, "other")));
  EXPECT_EQ(preferred(MediaType::image), std::nullopt);
  // "other" declares no variables, so the table has to be empty once those of the deleted
  // extension are gone.
  EXPECT_TRUE(variable_rows().empty());
  EXPECT_THAT(names_in("jobs_history"), ElementsAre("Sample-ext", "other"));
  EXPECT_THAT(names_in("debug_traces"), ElementsAre("Sample-ext", "other"));

  // Gone now: a second delete is the store's not-found and leaves the rows of the name alone.
  history("h9", "sample-ext");
  // The catalogue lookup comes before the database work, so a name that is not installed never
  // reaches the tables and row h9 stays.
  auto again = call("feature_ext_delete_extension", {{"extensionName", "sample-ext"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "cli-extensions-store-extension-not-found sample-ext");
  EXPECT_THAT(names_in("jobs_history"), ElementsAre("Sample-ext", "other", "sample-ext"));
  // The single key belongs to the second delete, since the successful one reports nothing.
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-delete-extension-error"));
}

TEST_F(ExtensionCommandsTest, DeletingTakesTheRowsStillQueuedInTheTraceWriter) {
  ASSERT_NO_FATAL_FAILURE(open_database());
  put(record("sample-ext", ExtensionKind::external, MediaType::image));
  put(record("other", ExtensionKind::external, MediaType::image));
  // Handed over as a finished job's are, so that they wait for the writer's next commit.
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(*database_);
  // The handle comes from the same database object the command uses, so both share one writer.
  // Each name gets a trace and a history row, handed over but not committed by any step here, and
  // the delete follows without a flush in between.
  for (const char* name : {"sample-ext", "other"}) {
    const std::string job = std::string("job-") + name;
    std::vector<Result<engine::DebugTrace>> batch;
    batch.push_back(engine::debug_trace_new("/in/" + job, job, std::string(name),
                                            engine::event::JobFinished{true, std::nullopt}));
    runtime::block_on(rt_.executor(), engine::debug_trace_insert(traces, std::move(batch)));
    sql::JobEntity row{.id = job,
                       .media_presets_global = "{}",
                       .time_started = "2026-01-01 10:00:00.000",
                       .time_finished = "2026-01-01 10:00:01.000",
                       .status = "success",
                       .extension_name = name,
                       .media_type = "image",
                       .input_file_path = "/in/" + job};
    runtime::block_on(rt_.executor(), traces.writer->hand_over_history(std::move(row)));
  }

  auto r = call("feature_ext_delete_extension", {{"extensionName", "sample-ext"}});
  ASSERT_TRUE(r) << r.error().message();
  // Commits whatever is still queued before the tables are read. Without it the test could pass
  // merely because a row of the deleted extension was waiting to be written later. The rows of
  // "other" show that queued work of other extensions is kept.
  runtime::block_on(rt_.executor(), engine::debug_trace_flush(traces));
  EXPECT_THAT(names_in("jobs_history"), ElementsAre("other"));
  EXPECT_THAT(names_in("debug_traces"), ElementsAre("other"));
}

TEST_F(ExtensionCommandsTest, DeletingBeforeTheDatabaseIsOpenFailsAfterTheCatalogueEntriesAreGone) {
  // open_database() is left out on purpose, so the database object exists but has no pool.
  put(record("sample-ext"));
  auto r = call("feature_ext_delete_extension", {{"extensionName", "sample-ext"}});
  ASSERT_FALSE(r);
  // The message is the whole chain of causes, outermost first. Only its beginning is compared, so
  // further causes after the missing pool do not matter here.
  EXPECT_THAT(r.error().message(),
              StartsWith("ext-management-delete-extension-jobs-history\n\nCaused by:\n    0: "
                         "jobs-history-delete-by-extension-id\n    1: "
                         "sql-database-pool-not-initialized"));
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-delete-extension-error"));
  // The catalogue entries are removed before the rows, and the later failure does not bring them
  // back. A repeated delete would thus fail with the store's not-found error.
  EXPECT_FALSE(cat_.run(storage::ext_store_get_extension(cat_.store, "sample-ext")));
}

// --- variables
// ------------------------------------------------------------------------------------

TEST_F(ExtensionCommandsTest, VariablesAreListedWithTheirValueAndDefaultAndEditedThroughTheUpsert) {
  // Three kinds of variable: one with a default, one whose default is null, and an embedded one
  // that must not be listed.
  put(record("sample-ext", ExtensionKind::external, MediaType::video,
             {{"level", external("3", "how hard")},
              {"key", external(nullptr, "api key")},
              {"ffmpeg", embedded("ffmpeg")}}));
  auto list = [&] {
    auto r = call("feature_ext_get_extension_variables_list");
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  };
  // Builds one expected entry. The value and the default are separate members, each null when
  // there is none; the default is never copied into the value.
  auto item = [](const char* var, const char* description, Json value, Json def) {
    return Json{{"extension_name", "sample-ext"},
                {"variable_name", var},
                {"description", description},
                {"value", {{"type", "string"}, {"value", value}, {"default_value", def}}}};
  };
  // "key" comes before "level" although it is declared after it. The inner braces become an array,
  // since nlohmann::json makes an object only of pairs that start with a string.
  EXPECT_EQ(
      list().dump(),
      Json({{"variables",
             {item("key", "api key", nullptr, nullptr), item("level", "how hard", nullptr, "3")}}})
          .dump());

  // An empty string is a value like any other: it is stored and listed as "" and does not clear
  // the variable or bring back the default.
  auto set = call("feature_ext_upsert_extension_variable_value",
                  {{"extensionName", "sample-ext"},
                   {"variableName", "level"},
                   {"value", {{"type", "string"}, {"value", ""}}}});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*set, Json());
  EXPECT_EQ(list()["variables"][1], item("level", "how hard", "", "3"));

  // A null value and an absent one both clear the row; clearing without a row succeeds.
  for (Json args :
       {Json{{"extensionName", "sample-ext"}, {"variableName", "level"}, {"value", nullptr}},
        Json{{"extensionName", "sample-ext"}, {"variableName", "level"}}}) {
    // Stores "7" anew in each round, so that each form of clearing has a row to remove.
    ASSERT_TRUE(call("feature_ext_upsert_extension_variable_value",
                     {{"extensionName", "sample-ext"},
                      {"variableName", "level"},
                      {"value", {{"type", "string"}, {"value", "7"}}}}));
    EXPECT_EQ(list()["variables"][1], item("level", "how hard", "7", "3"));
    ASSERT_TRUE(call("feature_ext_upsert_extension_variable_value", args));
    EXPECT_EQ(variable_rows().count("sample-ext-level"), 0u);
    // The same clearing once more, now that the row is gone.
    ASSERT_TRUE(call("feature_ext_upsert_extension_variable_value", args));
  }

  // The stored form's tag is no input tag.
  const auto before = variable_rows();
  // The type must be written "string" here. The mistake is caught while the arguments are decoded,
  // before the command's own code, so nothing is written and the check at the end finds no report.
  auto wrong = call("feature_ext_upsert_extension_variable_value",
                    {{"extensionName", "sample-ext"},
                     {"variableName", "level"},
                     {"value", {{"type", "String"}, {"value", "9"}}}});
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message(), StartsWith("invalid args `value` for command "
                                                  "`feature_ext_upsert_extension_variable_value`"));
  EXPECT_EQ(variable_rows(), before);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ExtensionCommandsTest, UpsertRefusalsComeInOrderAndWriteNothing) {
  // The checks are expected in this order: the extension exists, the variable is declared with
  // exactly this name, and it is not embedded. A case that breaks two rules shows which is met
  // first: "nope" with "undeclared" names the missing extension. Null values are included because
  // clearing is refused just like setting.
  put(record("sample-ext", ExtensionKind::external, MediaType::video,
             {{"level", external("3")}, {"ffmpeg", embedded("ffmpeg")}}));
  const Json text = {{"type", "string"}, {"value", "x"}};
  struct Case {
    const char* extension;
    const char* variable;
    Json value;
    const char* message;
  } cases[] = {
      {"nope", "undeclared", text, "cli-extensions-store-extension-not-found nope"},
      {"nope", "ffmpeg", nullptr, "cli-extensions-store-extension-not-found nope"},
      {"sample-ext", "Level", text, "ext-management-upsert-variable-not-found"},
      {"sample-ext", "undeclared", nullptr, "ext-management-upsert-variable-not-found"},
      {"sample-ext", "ffmpeg", text,
       "ext-management-upsert-variable-embedded-dependency-forbidden"},
      {"sample-ext", "ffmpeg", nullptr,
       "ext-management-upsert-variable-embedded-dependency-forbidden"},
  };
  const auto before = variable_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + "/" + c.variable);
    // Empties the recorder for each case, otherwise the keys of earlier cases would add up and the
    // check for a single key would fail.
    reports_.sink().clear();
    auto r =
        call("feature_ext_upsert_extension_variable_value",
             {{"extensionName", c.extension}, {"variableName", c.variable}, {"value", c.value}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_THAT(reports_.keys(), ElementsAre("ext-upsert-extension-variable-value-error"));
    EXPECT_EQ(variable_rows(), before);
  }
}

TEST_F(ExtensionCommandsTest, VariablesSortByLoweredNameThenNameAndSkipUndeclaredValues) {
  // Stored out of order, with "b" declared before "a". Lowered names give alpha, beta, beta,
  // beta-x; the tie goes to "Beta" by bytes, and "beta" comes before "beta-x" because it is a
  // prefix of it. By bytes alone "Beta" would come before "alpha".
  for (const char* name : {"beta-x", "Beta", "alpha", "beta"})
    put(record(name, ExtensionKind::external, MediaType::video,
               {{"b", external(nullptr)}, {"a", external(nullptr)}}));
  // A value of a variable no record declares any more.
  ASSERT_TRUE(cat_.run(storage_variables::ext_variables_upsert(
      cat_.variables, {"alpha", "gone", storage_variables::VariableEntityString{"v"}})));

  // The list is led by what the records declare, so the stored value of "gone" is passed over
  // without an error.
  auto r = call("feature_ext_get_extension_variables_list");
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> order;
  for (const auto& item : (*r)["variables"])
    order.push_back(item["extension_name"].get<std::string>() + "/" +
                    item["variable_name"].get<std::string>());
  EXPECT_THAT(order, ElementsAre("alpha/a", "alpha/b", "Beta/a", "Beta/b", "beta/a", "beta/b",
                                 "beta-x/a", "beta-x/b"));
}

TEST_F(ExtensionCommandsTest, ANumericDefaultInAnyExtensionFailsTheVariablesList) {
  // The string "1" is a supported default, the number 3 below is not. The catalogue stores both;
  // the refusal comes only when the variables are listed, and then "fine" is not listed either.
  put(record("fine", ExtensionKind::external, MediaType::video, {{"a", external("1")}}));
  put(record("numeric", ExtensionKind::external, MediaType::image, {{"n", external(3)}}));
  auto r = call("feature_ext_get_extension_variables_list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ext-management-variable-default-value-not-supported");
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-get-extension-variables-list-error"));
}

}  // namespace
}  // namespace tw::features::ext::commands
