// run-prepare on a fresh data root and again on the same root: the rows the program's settings
// read decodes, the secret file (0600 in a 0700 folder) holding the secret the automation API's
// bearer check lets through, the same secret on a second run, and no output of the program that
// holds it.
#include "run-prepare/run_prepare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>

#include "features/usersettings/embedded_webserver_store.h"
#include "features/webserver/bearer_auth.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/test_support.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace tw::tools::run_prepare {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace usersettings = features::usersettings;
namespace webserver = features::webserver;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A file that is missing or can't be opened reads as an empty string, the same as an empty file,
// so callers that compare two reads also need a check that the text isn't empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the permission bits without the file type: a regular file with st_mode 0100600 gives
// 0600. A path that can't be read gives 0, which matches none of the modes expected below, so a
// missing file fails the comparison.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each test gets a fresh root from xdg_, runs run_prepare on it and reads the result back through
// stored(). The paths are only names at first: run_ and what lies below it don't exist until a
// test or run_prepare makes them.
class RunPrepareTest : public ::testing::Test {
 protected:
  // What the program would read from the root: its automation settings, its secret and its
  // watch-folder settings.
  struct Stored {
    usersettings::EmbeddedWebserverSettings settings;
    std::string secret;
    bool watching = false;
    std::vector<std::string> watched;
  };
  // Opens the database with the same run_settings_open that run_prepare uses, so both agree on
  // folder, file name and key. It doesn't create the settings table, so a successful run_prepare
  // on data_ has to come first.
  Stored stored() {
    auto opened = run_settings_open(data_, rt_.blocking_executor(), rt_.executor());
    EXPECT_TRUE(opened) << opened.error().full_text();
    const auto& store = opened->store;
    Stored out;
    out.settings = runtime::block_on(
        rt_.executor(), usersettings::storage::usersettings_get_embedded_webserver_settings(store));
    // Read while the database is still open, but checked after the close below.
    auto secret = runtime::block_on(
        rt_.executor(),
        usersettings::storage::usersettings_get_embedded_webserver_api_secret(store));
    out.watching = runtime::block_on(
        rt_.executor(), usersettings::storage::usersettings_get_enable_watch_directories(store));
    out.watched = runtime::block_on(
        rt_.executor(), usersettings::storage::usersettings_get_watch_directories(store));
    // Closed before returning, so the next run_prepare in the same test opens the database afresh
    // and not beside a connection left over from here.
    runtime::block_on(rt_.executor(), service::kv_store::kv_store_close(opened->db));
    EXPECT_TRUE(secret) << secret.error().full_text();
    // A failed read has already been recorded as a test failure; the empty string lets the
    // remaining checks run.
    out.secret = secret.value_or("");
    return out;
  }

  // Leaves clipboard_auto_compression unset, so a run with these options doesn't write that
  // switch.
  RunPrepareOptions options(std::uint16_t port = 47810) const {
    return {.data_home = data_,
            .api_port = port,
            .secret_file = secret_file_,
            .watch_directory = watch_};
  }

  // Has to stay the first member: run_ is built from its root, and the other paths from run_, in
  // declaration order.
  shell::testing::TempXdg xdg_;
  fs::path run_ = xdg_.root() / "run";
  fs::path data_ = run_ / "data";
  // Sits in a folder of its own below run_, so the 0700 seen in the tests is the mode run_prepare
  // gave it.
  fs::path secret_file_ = run_ / "private" / "api-secret";
  fs::path watch_ = run_ / "watch";
  // The run time's own shutdown, not two pools let go one after the other: a connection the
  // store opens in the background still holds the task pool when its blocking work ends.
  runtime::Runtime rt_{{.worker_threads = 1, .blocking_threads = 2}};
};

TEST_F(RunPrepareTest, StoresTheSwitchesAndPortAndLeavesTheProgramsSecretInAPrivateFile) {
  testing::LogCapture logs;
  // A port other than the default 47810, so the check below can't pass on a default value.
  ASSERT_TRUE(run_prepare(options(47999)));
  // The names bind to the members of Stored in their declared order; reordering the struct changes
  // what they mean here.
  auto [settings, secret, watching, watched] = stored();
  EXPECT_EQ(settings, (usersettings::EmbeddedWebserverSettings{
                          .http_api_enabled = true,
                          .mcp_enabled = true,
                          .port = usersettings::EmbeddedWebserverPortManual{47999}}));
  EXPECT_TRUE(watching);
  EXPECT_EQ(watched, std::vector<std::string>{watch_.string()});
  EXPECT_TRUE(fs::is_directory(watch_));
  // The whole string has to match: the 12 characters of the prefix and 32 more, 44 in all. This
  // also rules out an empty secret, with which the comparison to the file below could pass on a
  // missing file.
  EXPECT_THAT(secret, MatchesRegex("tarnwhistle_[A-Za-z0-9]{32}"));
  EXPECT_EQ(read_file(secret_file_), secret);
  EXPECT_EQ(mode_of(secret_file_), 0600u);
  EXPECT_EQ(mode_of(secret_file_.parent_path()), 0700u);
  EXPECT_EQ(fs::directory_iterator(secret_file_.parent_path())->path(), secret_file_)
      << "no temporary file is left beside it";
  // The capture began before run_prepare, so it covers both the preparation and the reading back
  // in stored().
  EXPECT_THAT(logs.text(), Not(HasSubstr(secret)));

  // A second run keeps the stored secret, takes the new port and puts back a file that changed.
  std::ofstream(secret_file_) << "edited";
  ::chmod(secret_file_.c_str(), 0644);
  // The folder is still 0700, so it passes the folder check, which doesn't look at the file's own
  // mode. The file is then replaced whole and set to 0600, which undoes both the edit and the
  // 0644.
  ASSERT_TRUE(run_prepare(options(47998)));
  auto [again, same, still_watching, still_watched] = stored();
  // Read from the database, where the second run found it; the edited file is never a source for
  // the secret.
  EXPECT_EQ(same, secret);
  EXPECT_EQ(again.port, usersettings::EmbeddedWebserverPortParams(
                            usersettings::EmbeddedWebserverPortManual{47998}));
  EXPECT_EQ(read_file(secret_file_), secret);
  EXPECT_EQ(mode_of(secret_file_), 0600u);
  EXPECT_TRUE(still_watching);
  EXPECT_EQ(still_watched, watched) << "the one folder, not added a second time";
}

// The folder's text is what the watch folders match event paths against: absolute, without a
// trailing separator or dot segments, spelled as given otherwise; a folder that exists is kept.
TEST_F(RunPrepareTest, StoresTheWatchedFolderAsOneAbsoluteEntryAndMakesIt) {
  const fs::path existing = run_ / "my watch";
  fs::create_directories(existing);
  std::ofstream(existing / "already.mp4") << "x";
  struct Case {
    fs::path given;
    fs::path stored;
  };
  // The cases share one data root, so each also shows that the new folder replaces the entry of
  // the case before. In the second, the empty last part leaves a trailing separator, which
  // normalizing keeps and watch_folder then strips. In the third, "x/.." and "." are removed from
  // the text before any folder is made, so "x" need not exist.
  for (const auto& [given, expected] : std::vector<Case>{
           {run_ / "watch", run_ / "watch"},
           {run_ / "deeper" / "watch" / "", run_ / "deeper" / "watch"},
           {run_ / "x" / ".." / "watch" / "." / "in", run_ / "watch" / "in"},
           {existing, existing},
       }) {
    RunPrepareOptions prepare = options();
    prepare.watch_directory = given;
    ASSERT_TRUE(run_prepare(prepare)) << given;
    auto [settings, secret, watching, watched] = stored();
    EXPECT_TRUE(watching) << given;
    EXPECT_EQ(watched, std::vector<std::string>{expected.string()}) << given;
    EXPECT_TRUE(fs::is_directory(expected)) << given;
  }
  // Preparing with a folder that already exists leaves the files in it alone.
  EXPECT_EQ(read_file(existing / "already.mp4"), "x");
}

// The switch the program's start-up reads to start the clipboard monitor: stored as asked, and
// left as it is by a run that does not ask.
TEST_F(RunPrepareTest, SwitchesClipboardAutoCompressionOnlyWhenAsked) {
  // Reads the one switch that Stored doesn't hold, and closes the database again so that the next
  // run can open it.
  auto stored_switch = [&] {
    auto opened = run_settings_open(data_, rt_.blocking_executor(), rt_.executor());
    EXPECT_TRUE(opened) << opened.error().full_text();
    const bool on = runtime::block_on(
        rt_.executor(),
        usersettings::storage::usersettings_get_clipboard_auto_compression_enabled(opened->store));
    runtime::block_on(rt_.executor(), service::kv_store::kv_store_close(opened->db));
    return on;
  };
  ASSERT_TRUE(run_prepare(options()));
  // With the switch never stored, the settings read gives off.
  EXPECT_FALSE(stored_switch());
  // The order matters: the run that doesn't ask comes right after the one that stores true, so a
  // run that wrongly reset the switch would show.
  for (const std::optional<bool> asked :
       {std::optional(true), std::optional<bool>(), std::optional(false)}) {
    RunPrepareOptions prepare = options();
    prepare.clipboard_auto_compression = asked;
    ASSERT_TRUE(run_prepare(prepare));
    // Asked on gives true, not asked gives true, kept from the run before, and asked off gives
    // false.
    EXPECT_EQ(stored_switch(), asked.value_or(true)) << asked.has_value();
  }
}

// A caller that names no folder (the end-to-end harness) gets no watching at all, not the working
// folder an empty path would resolve to.
TEST_F(RunPrepareTest, WithoutAWatchedFolderNothingIsWatched) {
  RunPrepareOptions prepare = options();
  // With an empty path run_prepare skips watch_folder and writes neither of the two watch keys.
  prepare.watch_directory.clear();
  ASSERT_TRUE(run_prepare(prepare));
  auto [settings, secret, watching, watched] = stored();
  // Shows that the other settings were stored, so the missing watch settings don't come from a
  // root that was never prepared.
  EXPECT_TRUE(settings.http_api_enabled);
  EXPECT_FALSE(watching);
  EXPECT_TRUE(watched.empty());
}

TEST_F(RunPrepareTest, RefusesAWatchedFolderThatIsAFileBeforeStoringAnything) {
  // Opening an output stream doesn't create folders, so run_ has to exist before the file is put
  // where the watched folder should go.
  fs::create_directories(run_);
  std::ofstream(run_ / "watch") << "a file";
  auto prepared = run_prepare(options());
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error().full_text(),
              HasSubstr("run-prepare-watch-directory path=" + watch_.string()));
  // The watched folder is checked before run_settings_open, which is what would make the data
  // folder.
  EXPECT_FALSE(fs::exists(data_)) << "no database is made";
  EXPECT_FALSE(fs::exists(secret_file_));
}

TEST_F(RunPrepareTest, RefusesASecretFolderOthersCanEnterAndWritesNoFile) {
  // The mode is set explicitly afterwards, as the one a new folder gets depends on the umask. With
  // 0755, the bits for group and others (0755 & 077 = 055) are not zero, so secret_folder refuses
  // it.
  fs::create_directories(secret_file_.parent_path());
  ::chmod(secret_file_.parent_path().c_str(), 0755);
  auto prepared = run_prepare(options());
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error().full_text(),
              HasSubstr("run-prepare-secret-file path=" + secret_file_.string()));
  EXPECT_THAT(prepared.error().full_text(),
              HasSubstr("folder not private to its owner: " + secret_file_.parent_path().string()));
  // The folder is checked after the settings are stored but before the file is written, so this
  // failure leaves a prepared database and no secret file.
  EXPECT_FALSE(fs::exists(secret_file_));
  // A refused folder keeps its mode; run_prepare doesn't tighten it.
  EXPECT_EQ(mode_of(secret_file_.parent_path()), 0755u);
}

// The automation API's own bearer check, over the store of the prepared root.
TEST_F(RunPrepareTest, TheSecretInTheFileIsTheOneTheBearerCheckLetsThrough) {
  ASSERT_TRUE(run_prepare(options()));
  // Taken from the file, as a user would, while the bearer check gets its secret through the store
  // managed by the app.
  const std::string secret = read_file(secret_file_);
  runtime::Runtime rt({.worker_threads = 2});
  shell::set_async_runtime(rt);
  auto opened = run_settings_open(data_, rt_.blocking_executor(), rt_.executor());
  ASSERT_TRUE(opened);
  auto app = *shell::Builder().build(shell::testing::test_context());
  app->manage(std::make_shared<usersettings::storage::Storage>(opened->store));
  webserver::Router router;
  // The handler answers 200 to any request that reaches it, so a 401 below has to come from the
  // bearer layer.
  router.route("/v1/files", webserver::MethodRouter().get(webserver::make_handler(
                                [](webserver::Request&) -> asio::awaitable<webserver::Response> {
                                  co_return webserver::Response::text(200, "text/plain", "in");
                                })));
  router.route_layer(webserver::httpapi_bearer_auth_layer(app));
  // Port 0 lets the system pick a free port; the real one is read from the result before the
  // listener is moved into the server.
  auto bound = webserver::bind_loopback_listener(rt.executor(), 0);
  ASSERT_TRUE(bound);
  const std::uint16_t port = bound->port;
  auto [tx, rx] = make_channel<webserver::Shutdown>(1);
  // Held in an optional so that the sender can be dropped at a chosen point; no Shutdown value is
  // ever sent.
  std::optional<Sender<webserver::Shutdown>> shutdown(std::move(tx));
  auto served =
      asio::co_spawn(rt.executor(),
                     webserver::serve_http(std::move(bound->listener),
                                           std::move(router).into_handler(), std::move(rx), {}),
                     asio::use_future);
  const auto url = webserver::testing::url(port, "/v1/files");
  EXPECT_EQ(webserver::testing::curl({"-H", "Authorization: Bearer " + secret, url}).status, 200);
  EXPECT_EQ(webserver::testing::curl({"-H", "Authorization: Bearer wrong", url}).status, 401);
  EXPECT_EQ(webserver::testing::curl({url}).status, 401);
  // Dropping the sender ends the server. The wait comes before the app and the database are let
  // go, as the server's requests use both.
  shutdown.reset();
  served.wait();
  app.reset();
  runtime::block_on(rt_.executor(), service::kv_store::kv_store_close(opened->db));
  shell::reset_async_runtime_for_tests();
}

// The built program, run twice on one root: its output names the port, the file and the watched
// folder, never the secret, and a bad port, a missing data root or a missing option is a usage
// error.
TEST_F(RunPrepareTest, TheProgramPrintsWhereTheSecretIsAndNeverTheSecret) {
  const std::string program = testing::build_path("tools/run-prepare/run-prepare").string();
  const fs::path errors = run_ / "stderr.txt";
  // The folder has to exist before the first child starts, because its standard error goes to a
  // file in it.
  fs::create_directories(run_);
  std::vector<std::string> env = {"XDG_DATA_HOME=" + data_.string(), "TW_RUN_API_PORT=47811",
                                  "HOME=" + (xdg_.root() / "home").string()};
  std::string output;
  const std::vector<std::string> args = {program, "--secret-file", secret_file_.string(),
                                         "--watch-directory", watch_.string()};
  // Output and errors of both runs are gathered in one string, so the checks for the secret cover
  // the run that makes it and the run that finds it stored.
  for (int i = 0; i < 2; ++i) {
    testing::ChildProcess child(
        {.args = args, .env = env, .stderr_file = errors, .stdin_null = true});
    output += child.rest();
    EXPECT_EQ(child.wait(), 0) << read_file(errors);
    output += read_file(errors);
  }
  const std::string secret = read_file(secret_file_);
  // An assertion and not an expectation: an empty secret would be found in any output, and
  // substr(12) below throws on a text shorter than 12 characters.
  ASSERT_THAT(secret, MatchesRegex("tarnwhistle_[A-Za-z0-9]{32}"));
  EXPECT_THAT(output, HasSubstr("run-prepare: automation API and MCP on 127.0.0.1:47811; the API "
                                "secret is in " +
                                secret_file_.string() + "\n"));
  EXPECT_THAT(output, HasSubstr("run-prepare: watching " + watch_.string() + "\n"));
  // Neither of the two runs gave the clipboard option, so no line about it may appear.
  EXPECT_THAT(output, Not(HasSubstr("clipboard")));
  {
    std::vector<std::string> with_clipboard = args;
    with_clipboard.insert(with_clipboard.end(), {"--clipboard-auto-compression", "on"});
    testing::ChildProcess child(
        {.args = with_clipboard, .env = env, .stderr_file = errors, .stdin_null = true});
    EXPECT_THAT(child.rest(), HasSubstr("run-prepare: clipboard auto-compression on\n"));
    EXPECT_EQ(child.wait(), 0) << read_file(errors);
  }
  EXPECT_THAT(output, Not(HasSubstr(secret)));
  // Without its 12-character prefix, so that printing the distinctive part alone is caught too.
  EXPECT_THAT(output, Not(HasSubstr(secret.substr(12))));

  const std::string data_env = "XDG_DATA_HOME=" + data_.string();
  const std::vector<std::string> secret_only = {program, "--secret-file", secret_file_.string()};
  const std::vector<std::string> watch_empty = {program, "--secret-file", secret_file_.string(),
                                                "--watch-directory", ""};
  std::vector<std::string> clipboard_maybe = args;
  clipboard_maybe.insert(clipboard_maybe.end(), {"--clipboard-auto-compression", "yes"});
  struct Bad {
    std::vector<std::string> env;
    std::vector<std::string> args;
  };
  // One fault per case: port 0, a port one above the 16-bit maximum of 65535, a port with trailing
  // text, no data root, no watched folder, an empty one, and a clipboard word other than on or
  // off. That word leaves the option unset, so main expects two options, counts three and refuses.
  // The last three name no port, so the default applies and the arguments are what fails.
  for (const auto& [bad_env, bad_args] : std::vector<Bad>{
           {{"TW_RUN_API_PORT=0", data_env}, args},
           {{"TW_RUN_API_PORT=65536", data_env}, args},
           {{"TW_RUN_API_PORT=80x", data_env}, args},
           {{"TW_RUN_API_PORT=47811"}, args},
           {{data_env}, secret_only},
           {{data_env}, watch_empty},
           {{data_env}, clipboard_maybe},
       }) {
    testing::ChildProcess child(
        {.args = bad_args, .env = bad_env, .stderr_file = errors, .stdin_null = true});
    // Status 2 sets a usage error apart from a failed preparation, which exits with 1.
    EXPECT_EQ(child.wait(), 2) << bad_env.front() << " " << bad_args.size();
    EXPECT_THAT(read_file(errors), HasSubstr("usage: ")) << bad_env.front();
  }
}

}  // namespace
}  // namespace tw::tools::run_prepare
