// The program's main job end to end, in this process: the composition root in a headless shell
// application, its configuration read from the test document with the hosts moved to two
// loopback content servers and a signing key made here, the content that content-builder makes
// from content/ for those servers (Debian's ffmpeg and gs in the tool archives), and a fresh data
// root holding the automation rows run-prepare writes. The first start installs the extensions
// and tools from the servers; the built program, started again with the context menu's switch,
// hands four samples over; the automation API and the MCP endpoint answer on the port the rows
// name. A later start revalidates without fetching any archive, and a manifest changed after
// signing is refused, and a tool update whose archive is refused leaves the installed tool to the
// jobs. The built program on a filled root, a long clip compressing, ends cleanly on SIGTERM and
// on the fourth Ctrl-C, and asks at the first. The built program running on a filled root
// compresses a clip handed in by each door a user has: the automation API, the MCP SDK's client, a
// context-menu or deep-link second launch, a watched folder and a file list another process copies
// onto its clipboard.
#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/init_steps.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content-builder/content_builder.h"
#include "content-server/content_files.h"
#include "content/content_root.h"
#include "content/predefined_samples.h"
#include "e2e/e2e_fixtures.h"
#include "features/about/commands.h"
#include "features/about/storage.h"
#include "features/analytics/report.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/deps/download_metadata.h"
#include "features/deps/provider.h"
#include "features/ext/storage/storage.h"
#include "features/l10n/commands.h"
#include "features/l10n/localiser.h"
#include "features/mcpserver/test_support.h"
#include "features/mediapresets/preset_editor_commands.h"
#include "features/mf/trigger/trigger.h"
#include "features/usersettings/storage.h"
#include "features/webserver/test_support.h"
#include "lib/generated_context.h"
#include "lib/runtime/block_on.h"
#include "platform/clipboard/copy_feed.h"
#include "platform/locale/session_locale.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "run-prepare/run_prepare.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/content_server.h"
#include "support/free_port.h"
#include "support/test_paths.h"
#include "support/wait_until.h"
#include "support/zip_writer.h"
#include "utils/base64.h"
#include "utils/text.h"
#include "zodovud/config/config.h"
#include "zodovud/config/mappings.h"
#include "zodovud/config_change/config_change.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace bootstrap = features::bootstrap;
namespace content = tw::testing::content;
using features::analytics::ScopedRecordingReports;
using features::webserver::testing::curl;
using features::webserver::testing::CurlAnswer;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The program's own steps, with the main window left hidden.
struct HiddenSteps : zodovud::init::InitSteps {
  boost::asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(
      shell::App&) override {
    co_return false;
  }
};

// Every report with its causes, for a failure's message.
std::string described(const ScopedRecordingReports& reports) {
  std::string out;
  for (const auto& r : reports.reports()) {
    out += "\n" + r.key;
    for (const auto& cause : r.causes)
      out += "\n    " + cause;
  }
  return out;
}

// Sends a request for any host but loopback to `origin`, its path kept: the built-in
// configuration's hosts, with the content server standing in for each of them.
class ToLoopback final : public service::http::HttpClient {
 public:
  ToLoopback(std::shared_ptr<service::http::HttpClient> inner, std::string origin)
      : inner_(std::move(inner)), origin_(std::move(origin)) {
    if (origin_.ends_with('/')) origin_.pop_back();
  }
  boost::asio::awaitable<Result<service::http::HttpResponse>> get(
      std::string url, std::vector<service::http::Header> headers) override {
    return inner_->get(moved(std::move(url)), std::move(headers));
  }
  boost::asio::awaitable<Result<service::http::HttpStream>> get_stream(
      std::string url, std::vector<service::http::Header> headers,
      service::http::HttpStreamLimits limits) override {
    return inner_->get_stream(moved(std::move(url)), std::move(headers), limits);
  }
  boost::asio::awaitable<Result<service::http::HttpResponse>> post(
      std::string url, std::vector<service::http::Header> headers, std::string body) override {
    return inner_->post(moved(std::move(url)), std::move(headers), std::move(body));
  }

 private:
  std::string moved(std::string url) const {
    if (url.starts_with("http://127.0.0.1")) return url;
    const auto host = url.find("://");
    const auto path = host == std::string::npos ? host : url.find('/', host + 3);
    return path == std::string::npos ? url : origin_ + url.substr(path);
  }
  std::shared_ptr<service::http::HttpClient> inner_;
  std::string origin_;
};

// One answered request as the servers saw it.
struct Answered {
  std::string target;
  unsigned status;
};

class MainJobTest : public zodovud::init::testing::AppSetupTest {
 protected:
  void SetUp() override {
    // The tool provider runs its checks on the current run time, as in the program.
    rt_.enter();
    auto key = content::write_signing_key(work_ / "signing_key.pem");
    ASSERT_TRUE(key) << key.error().debug_text();
    const std::string content_url = content_.url("");
    const std::string releases_url = releases_.url("");
    auto built =
        tools::content_builder::content_build({.source = source_root() / "content",
                                               .sqlcipher_source = content::sqlcipher_source(),
                                               .output = work_ / "root",
                                               .content_url = content_url,
                                               .releases_url = releases_url,
                                               .signing_key = work_ / "signing_key.pem"});
    ASSERT_TRUE(built) << built.error().debug_text();
    auto files = tools::content_server::content_files_load(work_ / "root");
    ASSERT_TRUE(files) << files.error().debug_text();
    for (const auto& f : *files) {
      content_.serve(f.path, {.body = f.body, .etag = f.etag});
      releases_.serve(f.path, {.body = f.body, .etag = f.etag});
      served_[f.path] = f.body;
    }

    std::string document =
        content::read_file(source_root() / "src/zodovud/config/tarnwhistle.test.toml");
    document = replace_all(document, "http://127.0.0.1:47801", content_url);
    document = replace_all(document, "http://127.0.0.1:47802", releases_url);
    // Analytics goes to the content host, which answers 404.
    document = replace_all(document, "http://127.0.0.1:47803", content_url);
    document = replace_all(document, "@TW_POSTHOG_API_KEY@", "");
    auto raw = zodovud::config::read_config_document(document);
    ASSERT_TRUE(raw) << raw.error().debug_text();
    signing_key_ = base64_encode(*key);
    auto config = zodovud::config::map_config_raw(std::move(*raw), signing_key_);
    ASSERT_TRUE(config) << config.error().debug_text();
    config_ = std::move(*config);

    api_port_ = tw::testing::unclaimed_port();
    auto prepared = tools::run_prepare::run_prepare(
        {.data_home = xdg_.data(), .api_port = api_port_, .secret_file = work_ / "run/api-secret"});
    ASSERT_TRUE(prepared) << prepared.error().debug_text();
    secret_ = content::read_file(work_ / "run/api-secret");
    ASSERT_FALSE(secret_.empty());
  }

  // The application on the current data root, its setup and initialisation run; the single
  // instance plug-in only for the start that a second launch reaches.
  void start(bool single_instance) {
    const std::size_t licences_asked = licence_signature_answers();
    auto roots = shell::PathResolverRoots::from_environment(lib::kAppIdentifier);
    roots.resource_dir = source_root();
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
    if (single_instance)
      b.plugin(std::make_unique<shell::SingleInstancePlugin>(
          &zodovud::init::handle_second_launch,
          shell::SingleInstanceOptions{.directory = xdg_.runtime()}));
    auto app = b.build(shell::testing::test_context(lib::kAppIdentifier));
    ASSERT_TRUE(app) << app.error().full_text();
    app_ = *app;
    auto state_events = std::make_shared<std::atomic<int>>(0);
    app_->listen("l10n-state-changed", [state_events](const Json&) { ++*state_events; });
    zodovud::init::SetupPlatform platform{.start_initialise = false};
    // The default build fetches plain http from nowhere; these servers are on loopback.
    platform.http =
        [this](
            boost::asio::any_io_executor blocking) -> std::shared_ptr<service::http::HttpClient> {
      auto curl = std::make_shared<service::http::CurlHttpClient>(
          std::move(blocking), service::http::CurlHttpClientOptions{.allow_loopback_http = true});
      if (!builtin_hosts_) return curl;
      return std::make_shared<ToLoopback>(std::move(curl), content_.url(""));
    };
    ASSERT_TRUE(zodovud::init::app_setup(*app_, config_, platform));
    runtime::block_on(rt_.executor(),
                      zodovud::init::app_initialise(app_, std::make_shared<HiddenSteps>()));
    auto main = app_->create_window({.label = "main", .visible = false, .focused = false});
    ASSERT_TRUE(main);
    running_.emplace(app_);
    const auto bootstrapper = app_->state<bootstrap::Bootstrapper>();
    ASSERT_TRUE(wait_until([&] { return !bootstrapper->is_running(); }, 180s));
    // The remote translations are in when their task has sent its state event, after the
    // start-up's own.
    ASSERT_TRUE(wait_until([&] { return state_events->load() >= 2; }, 60s));
    // The licence texts' refresh runs detached; its signature request is the last a start makes.
    ASSERT_TRUE(wait_until([&] { return licence_signature_answers() > licences_asked; }, 60s));
  }
  std::size_t licence_signature_answers() const {
    const std::string signature =
        "/" + std::string(tools::content_builder::kLicencesPath) + ".signature";
    return std::ranges::count_if(answered(),
                                 [&](const Answered& a) { return a.target == signature; });
  }
  void stop() {
    if (!app_) return;
    running_.reset();
    zodovud::config_change::config_change_mediator_close(
        *app_->state<zodovud::config_change::Mediator>());
    app_.reset();
  }
  void TearDown() override { stop(); }

  // The next start reads the configuration built into the program, its hosts answered by the
  // content server, so that what it installs is what the built program started on this root
  // finds configured.
  void use_builtin_config() {
    auto raw = zodovud::config::read_config_document(zodovud::config::built_in_config_document());
    ASSERT_TRUE(raw) << raw.error().debug_text();
    auto config = zodovud::config::map_config_raw(std::move(*raw), signing_key_);
    ASSERT_TRUE(config) << config.error().debug_text();
    config_ = std::move(*config);
    builtin_hosts_ = true;
  }

  // Fills this fresh root for the built program: a first start from the configuration built into
  // it, then `settings` (key, JSON text) stored among the user settings as the settings page stores
  // them.
  void fill_root_for_program(
      const std::vector<std::pair<std::string_view, std::string>>& settings = {}) {
    ScopedRecordingReports reports;
    ASSERT_NO_FATAL_FAILURE(use_builtin_config());
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(bootstrap_succeeded()) << described(reports);
    const auto store = app_->state<features::usersettings::storage::Storage>();
    for (const auto& [key, json] : settings) {
      auto stored = runtime::block_on(rt_.executor(), service::kv_store::kv_store_set_text(
                                                          store->table(), std::string(key), json));
      ASSERT_TRUE(stored) << key << ": " << stored.error().debug_text();
    }
    stop();
  }

  // The built program on this data root, with `args` after its name.
  // Its configuration is the one built into it, whose hosts are not loopback: every remote
  // request goes to a loopback stand-in that refuses it.
  tw::testing::ChildOptions program(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), build_path("src/app/tarnwhistle").string());
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (xdg_.root() / "home").string(),
                                 "XDG_DATA_HOME=" + xdg_.data().string(),
                                 "XDG_CONFIG_HOME=" + xdg_.config().string(),
                                 "XDG_RUNTIME_DIR=" + xdg_.runtime().string()};
    std::ranges::copy(remote_.proxy_environment(), std::back_inserter(env));
    return {.args = std::move(args),
            .env = std::move(env),
            .stdin_null = true,
            .cwd = xdg_.root() / "home"};
  }
  // The built program compressing `clip` beside it, as the context menu starts it.
  tw::testing::ChildOptions program_compressing(const fs::path& clip) const {
    return program({"--tarnwhistle-fs-context-menu", "compress-here", "--", clip.string()});
  }

  bool bootstrap_succeeded() const {
    const auto last = app_->state<bootstrap::Bootstrapper>()->last_status();
    return last && std::holds_alternative<bootstrap::status::Success>(*last);
  }
  std::vector<Answered> answered() const {
    std::lock_guard lock(answered_mutex_);
    return answered_;
  }
  void clear_answered() {
    std::lock_guard lock(answered_mutex_);
    answered_.clear();
  }
  static bool is_archive(const std::string& target) { return target.ends_with(".zip"); }

  std::string api(const std::string& path) const {
    return features::webserver::testing::url(api_port_, path);
  }
  std::vector<std::string> with_secret(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-H", "Authorization: Bearer " + secret_});
    return args;
  }

  service::sql::testing::TempDir dir_{"e2e-main-job"};
  fs::path work_ = dir_.path();
  mutable std::mutex answered_mutex_;
  std::vector<Answered> answered_;
  tw::testing::ContentServerOptions record_into(const char*) {
    return {.on_answered = [this](const tw::testing::RecordedRequest& r, unsigned status) {
      std::lock_guard lock(answered_mutex_);
      answered_.push_back({r.target, status});
    }};
  }
  tw::testing::ContentServer content_{record_into("content")};
  tw::testing::ContentServer releases_{record_into("releases")};
  tw::testing::ContentServer remote_;
  std::map<std::string, std::string> served_;
  std::uint16_t api_port_ = 0;
  std::string secret_;
  std::string signing_key_;
  bool builtin_hosts_ = false;
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

// A /proc file of a process that may end while it is read: what could be read, "" when it is gone
// (a stream's read error would throw).
std::string read_proc_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A process below `ancestor`, read from /proc.
struct Descendant {
  pid_t pid;
  pid_t group;
  std::string name;
};

std::vector<Descendant> descendants_of(pid_t ancestor) {
  std::map<pid_t, Descendant> all;
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    pid_t group = 0;
    if (!(rest >> state >> ppid >> group) || state == 'Z') continue;
    const pid_t pid = std::stoi(name);
    all[pid] = {pid, group, stat.substr(open + 1, close - open - 1)};
    parent[pid] = ppid;
  }
  std::vector<Descendant> out;
  for (const auto& [pid, d] : all) {
    for (pid_t up = parent[pid]; up > 1; up = parent.contains(up) ? parent[up] : 0)
      if (up == ancestor) {
        out.push_back(d);
        break;
      }
  }
  return out;
}

bool group_gone(pid_t group) {
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

bool still_running(pid_t pid) {
  const std::string stat = read_proc_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Those of `processes` still running, by name: a process orphaned by its parent's end is no
// longer below it, so they are looked up by pid.
std::vector<std::string> left_running(const std::vector<Descendant>& processes) {
  std::vector<std::string> out;
  for (const Descendant& d : processes)
    if (still_running(d.pid)) out.push_back(fmt::format("{} {}", d.pid, d.name));
  return out;
}

// What a job left beside its input: its output or the output's temporary file.
std::vector<std::string> written_beside(const fs::path& input) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(input.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path() != input && !name.starts_with(features::mf::kWriteTestPrefix))
      out.push_back(name);
  }
  return out;
}

// The built program as a child, its output read all the time on a thread of its own so that its
// log never fills the pipe and blocks it.
class LoggedProgram {
 public:
  explicit LoggedProgram(tw::testing::ChildOptions options) : child_(std::move(options)) {
    reader_ = std::thread([this] {
      for (std::string line = child_.line(); !line.empty(); line = child_.line()) {
        std::lock_guard lock(mutex_);
        log_ += line + "\n";
      }
      // An empty line or the end: what is left arrives at once at the end.
      std::string rest = child_.rest();
      std::lock_guard lock(mutex_);
      log_ += rest;
    });
  }
  ~LoggedProgram() {
    if (!ended_) child_.signal(SIGKILL);
    reader_.join();
  }
  LoggedProgram(const LoggedProgram&) = delete;
  LoggedProgram& operator=(const LoggedProgram&) = delete;

  std::string log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool logged(std::string_view text, std::chrono::milliseconds limit = 120s) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, limit);
  }
  // The job's encoding ffmpeg on `input`, once it runs: not the tool check's, nor a probe of the
  // input that comes before the job is busy.
  std::optional<Descendant> wait_for_tool(const fs::path& input) const {
    std::optional<Descendant> tool;
    wait_until(
        [&] {
          for (const Descendant& d : descendants_of(child_.pid())) {
            const std::string args = read_proc_file(fmt::format("/proc/{}/cmdline", d.pid));
            if (d.name == "ffmpeg" && args.find(input.string()) != std::string::npos &&
                args.find("libx264") != std::string::npos)
              tool = d;
          }
          return tool.has_value() || !still_running(child_.pid());
        },
        180s);
    return tool;
  }
  void signal(int sig) const { child_.signal(sig); }
  pid_t pid() const { return child_.pid(); }
  // Every process the program has started that runs now.
  std::vector<Descendant> tree() const { return descendants_of(child_.pid()); }
  bool running() const { return still_running(child_.pid()); }
  // The exit status once the program has ended within `limit`, with the time it took.
  std::optional<int> ended_within(std::chrono::milliseconds limit,
                                  std::chrono::steady_clock::duration* took = nullptr) {
    const auto from = std::chrono::steady_clock::now();
    if (!wait_until([&] { return !running(); }, limit)) return std::nullopt;
    if (took) *took = std::chrono::steady_clock::now() - from;
    ended_ = true;
    return child_.wait();
  }

 private:
  tw::testing::ChildProcess child_;
  mutable std::mutex mutex_;
  std::string log_;
  bool ended_ = false;
  std::thread reader_;
};

// The samples of the four media types, each in a folder of its own.
std::vector<fs::path> make_samples(const fs::path& dir) {
  const std::map<std::string, std::string> tools = {{"ffmpeg", "/usr/bin/ffmpeg"},
                                                    {"ghostscript", "/usr/bin/gs"}};
  std::vector<fs::path> out;
  for (const content::Predefined& p : content::kPredefined) {
    const fs::path folder = dir / p.name;
    fs::create_directories(folder);
    auto sample = content::make_sample(p, folder, tools);
    EXPECT_TRUE(sample) << p.name << ": " << sample.error().debug_text();
    if (sample) out.push_back(*sample);
  }
  return out;
}

// The settled new file beside `input`, if there is one.
std::optional<fs::path> output_beside(const fs::path& input) {
  for (const auto& entry : fs::directory_iterator(input.parent_path())) {
    const std::string name = entry.path().filename().string();
    // Besides the outputs' own temporary files, the probe that checks the folder can be written.
    if (entry.path() == input || name.starts_with(".tarnwhistle-tmp-") ||
        name.starts_with(features::mf::kWriteTestPrefix) || name.ends_with(".ps"))
      continue;
    if (entry.is_regular_file()) return entry.path();
  }
  return std::nullopt;
}

TEST_F(MainJobTest, AFirstStartInstallsEverythingAndASecondLaunchCompressesFourSamples) {
  ScopedRecordingReports reports;
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_TRUE(bootstrap_succeeded()) << described(reports);

  // The published licence document is what the licences page reads.
  const auto about = app_->state<features::about::storage::Storage>();
  const std::string& licences =
      served_.at("/" + std::string(tools::content_builder::kLicencesPath));
  EXPECT_TRUE(wait_until([&] {
    auto text = runtime::block_on(rt_.executor(),
                                  features::about::feature_about_get_licences_markdown(about));
    return text && *text == licences;
  }));

  // The four predefined extensions are stored as such.
  auto installed =
      runtime::block_on(rt_.executor(), features::ext::storage::ext_store_list_extensions(
                                            *app_->state<features::ext::storage::Storage>()));
  ASSERT_TRUE(installed) << installed.error().debug_text();
  std::set<std::string> names;
  for (const auto& [name, extension] : *installed) {
    names.insert(name);
    EXPECT_EQ(extension.kind, features::ext::storage::ExtensionKind::embedded_predefined) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"gif-optimizer", "images-optimizer", "pdf-optimizer",
                                          "video-optimizer"}));
  // Both tools are unpacked with their licences, with the manifest's hashes and runnable.
  const auto provider = *app_->state<features::deps::Provider>();
  for (const char* tool : {"ffmpeg", "ghostscript"}) {
    auto dependency = runtime::block_on(
        rt_.executor(), features::deps::deps_provider_find_dependency(provider, tool));
    ASSERT_TRUE(dependency && *dependency) << tool;
    auto path = features::deps::deps_resolve_executable_path(provider, **dependency);
    ASSERT_TRUE(path) << tool;
    const auto sha =
        runtime::block_on(rt_.executor(), features::deps::deps_file_sha256(rt_, *path));
    ASSERT_TRUE(sha) << tool;
    EXPECT_EQ(*sha, (*dependency)->download_sha256) << tool;
    EXPECT_NE(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::none) << tool;
    auto directory = features::deps::deps_provider_dependency_directory(
        app_, *features::deps::deps_provider_dependencies_directory(provider), tool);
    ASSERT_TRUE(directory);
    EXPECT_TRUE(fs::is_regular_file(fs::path(*directory) / "LICENSES-ALL.md")) << tool;
  }

  // A second launch of the built program hands the four samples over to compress beside them.
  const std::vector<fs::path> samples = make_samples(work_ / "samples");
  ASSERT_EQ(samples.size(), 4u);
  std::vector<std::string> args = {build_path("src/app/tarnwhistle").string(),
                                   "--tarnwhistle-fs-context-menu", "compress-here", "--"};
  for (const auto& s : samples)
    args.push_back(s.string());
  const auto launched = std::chrono::steady_clock::now();
  tw::testing::ChildProcess second(
      {.args = args,
       .env =
           std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + (xdg_.root() / "home").string(),
                                    "XDG_DATA_HOME=" + (xdg_.root() / "second-data").string(),
                                    "XDG_CONFIG_HOME=" + (xdg_.root() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + xdg_.runtime().string()},
       .stdin_null = true,
       .cwd = xdg_.root() / "home"});
  const std::string said = second.rest();
  EXPECT_EQ(second.wait(), 0) << said;
  const auto handed_over = std::chrono::steady_clock::now() - launched;

  std::map<fs::path, fs::path> outputs;
  std::optional<std::chrono::steady_clock::duration> clip_in_place;
  const bool all = wait_until(
      [&] {
        for (const auto& s : samples)
          if (auto out = output_beside(s)) outputs[s] = *out;
        if (!clip_in_place && outputs.contains(samples[0]))
          clip_in_place = std::chrono::steady_clock::now() - launched;
        return outputs.size() == samples.size();
      },
      240s);
  ASSERT_TRUE(all) << described(reports);
  for (const auto& s : samples) {
    const fs::path& out = outputs[s];
    // The default pattern: "{input} {counter}", then the output's extension.
    const std::regex named(s.stem().string() + R"( [0-9]+\.[a-z0-9]+)");
    EXPECT_TRUE(std::regex_match(out.filename().string(), named)) << out;
    ASSERT_TRUE(wait_until([&] {
      std::error_code ec;
      const auto a = fs::file_size(out, ec);
      std::this_thread::sleep_for(200ms);
      return !ec && a > 0 && fs::file_size(out, ec) == a;
    }));
    EXPECT_LT(fs::file_size(out), fs::file_size(s)) << out;
  }
  {
    auto in = probe_duration_seconds(samples[0]);
    auto out = probe_duration_seconds(outputs[samples[0]]);
    ASSERT_TRUE(in && out);
    EXPECT_NEAR(*out, *in, 0.1);
  }
  // The figure: the clip from the launch to its output in place, against the bare command lines
  // the video extension builds for the same clip, run once with the unpacked ffmpeg.
  {
    const content::Predefined& video = content::kPredefined[0];
    const content::BuiltContent built{.root = work_ / "root"};
    auto manifest = content::built_manifest(built);
    ASSERT_TRUE(manifest) << manifest.error().debug_text();
    auto dependency = runtime::block_on(
        rt_.executor(), features::deps::deps_provider_find_dependency(provider, video.tool));
    ASSERT_TRUE(dependency && *dependency);
    const std::string ffmpeg =
        *features::deps::deps_resolve_executable_path(provider, **dependency);
    fs::create_directories(work_ / "bare");
    auto bare_args = content::extension_stage_args(
        video, content::built_module(built, video.name),
        content::job_on(video, samples[0], work_ / "bare", "bare"), ffmpeg,
        (work_ / "bare/bare.mp4").string(), manifest->js_platform);
    ASSERT_TRUE(bare_args) << bare_args.error().debug_text();
    const auto began = std::chrono::steady_clock::now();
    auto bare = content::run_all_ok(ffmpeg, *bare_args);
    const auto bare_took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(bare) << bare.error().debug_text();
    ASSERT_TRUE(clip_in_place);
    const double launch_ms = std::chrono::duration<double, std::milli>(*clip_in_place).count();
    const double bare_ms = std::chrono::duration<double, std::milli>(bare_took).count();
    RecordProperty("clip_launch_to_output_ms", std::to_string(launch_ms));
    RecordProperty("clip_bare_ffmpeg_ms", std::to_string(bare_ms));
    RecordProperty("clip_ratio", std::to_string(launch_ms / bare_ms));
    const double handover_ms = std::chrono::duration<double, std::milli>(handed_over).count();
    std::printf(
        "clip: launch to output %.0f ms (second process done after %.0f ms), bare ffmpeg %.0f ms, "
        "ratio %.3f\n",
        launch_ms, handover_ms, bare_ms, launch_ms / bare_ms);
  }

  // The automation API on the rows' port: a fifth file, posted with the secret, is compressed.
  fs::create_directories(work_ / "fifth");
  auto fifth = make_test_clip(work_ / "fifth");
  ASSERT_TRUE(fifth) << fifth.error().debug_text();
  const Json body = {{"files", {{{"inputFileAbsolutePath", fifth->string()}}}}};
  const CurlAnswer refused = curl({"-X", "POST", "-H", "Content-Type: application/json",
                                   "--data-binary", body.dump(), api("/v1/files")});
  EXPECT_EQ(refused.status, 401) << refused.body;
  const CurlAnswer posted = curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json",
                                              "--data-binary", body.dump(), api("/v1/files")}));
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string id = Json::parse(posted.body).at("files").at(fifth->string()).value("id", "");
  ASSERT_FALSE(id.empty()) << posted.body;
  ASSERT_TRUE(wait_until([&] { return output_beside(*fifth).has_value(); }, 120s));
  const CurlAnswer listed = curl(with_secret({api("/v1/files")}));
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json files = Json::parse(listed.body).at("files");
  ASSERT_TRUE(files.contains(id)) << listed.body;
  EXPECT_EQ(files.at(id).at("fileSource"), Json::parse(R"({"type":"EMBEDDED_WEB_SERVER"})"));

  // The MCP endpoint answers `initialize` with the same secret.
  const Json initialize = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", "2025-11-25"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}};
  const CurlAnswer mcp = curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json",
                                           "-H", "Accept: application/json, text/event-stream",
                                           "--data-binary", initialize.dump(), api("/mcp")}));
  EXPECT_EQ(mcp.status, 200) << mcp.body;
  EXPECT_TRUE(mcp.header("mcp-session-id").has_value()) << mcp.body;

  // A second start on the same root revalidates what it has: 304s and no archive.
  stop();
  clear_answered();
  ASSERT_NO_FATAL_FAILURE(start(false));
  EXPECT_TRUE(bootstrap_succeeded()) << described(reports);
  // Only the signatures are asked again, each with its stored ETag, and each is unchanged.
  std::multiset<std::string> expected = {"/" + std::string(tools::content_builder::kManifestPath) +
                                         ".signature 304"};
  for (const char* name : content::kExtensionNames)
    expected.insert(fmt::format("/{}/{}/v1.mjs.signature 304",
                                tools::content_builder::kExtensionsDirectory, name));
  for (const std::string_view path : {tools::content_builder::kBackendTranslationsPath,
                                      tools::content_builder::kFrontendTranslationsPath})
    expected.insert(fmt::format("/{}.signature 304", path));
  expected.insert(fmt::format("/{}.signature 304", tools::content_builder::kLicencesPath));
  std::multiset<std::string> seen;
  for (const Answered& a : answered())
    seen.insert(a.target + " " + std::to_string(a.status));
  EXPECT_EQ(seen, expected);
}

// The published German texts reach a German session during its first start; the next start only
// asks whether the two signatures changed.
TEST_F(MainJobTest, AGermanSessionGetsThePublishedGermanTextsAndALaterStartRevalidatesThem) {
  platform::locale::ScopedEnvironmentLookup german(
      std::map<std::string, std::string, std::less<>>{{"LANG", "de_DE.UTF-8"}});
  ScopedRecordingReports reports;
  ASSERT_NO_FATAL_FAILURE(start(false));
  auto localiser = app_->state<features::l10n::Localiser>();
  EXPECT_EQ(
      features::l10n::localiser_format(*localiser, "media_presets_initial_reusable_display_name"),
      "Meine Voreinstellung");
  auto bootstrap = runtime::block_on(
      rt_.executor(), features::l10n::feature_l10n_get_frontend_bootstrap(localiser));
  ASSERT_TRUE(bootstrap) << bootstrap.error().full_text();
  EXPECT_EQ(bootstrap->locale, "de");
  EXPECT_EQ(bootstrap->active_ftl, content::read_file(source_root() / "content/l10n/react/de.ftl"));
  auto l10n_rows = [&] {
    auto rows = runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_entries(
                            app_->state<features::l10n::Localiser>()->handles()->storage.table()));
    EXPECT_TRUE(rows) << rows.error().full_text();
    return rows ? *rows : decltype(rows)::value_type{};
  };
  const auto stored = l10n_rows();
  EXPECT_EQ(stored.size(), 6u);

  localiser.reset();
  stop();
  clear_answered();
  ASSERT_NO_FATAL_FAILURE(start(false));
  std::multiset<std::string> translations;
  for (const Answered& a : answered())
    if (a.target.starts_with("/l10n/"))
      translations.insert(a.target + " " + std::to_string(a.status));
  EXPECT_EQ(translations, (std::multiset<std::string>{"/l10n/react/v1.json.signature 304",
                                                      "/l10n/rust/v1.json.signature 304"}));
  EXPECT_EQ(l10n_rows(), stored);
  EXPECT_EQ(features::l10n::localiser_format(*app_->state<features::l10n::Localiser>(),
                                             "app_window_title_settings"),
            "Einstellungen");
}

TEST_F(MainJobTest, AManifestChangedAfterSigningIsRefusedAndNoArchiveIsFetched) {
  ScopedRecordingReports reports;
  for (const std::string_view path :
       {tools::content_builder::kManifestPath, tools::content_builder::kManifestFallbackPath}) {
    const std::string served = "/" + std::string(path);
    std::string changed = served_.at(served);
    changed[changed.size() / 2] ^= 1;
    content_.set_body(served, changed);
    releases_.set_body(served, changed);
  }
  ASSERT_NO_FATAL_FAILURE(start(false));
  EXPECT_FALSE(bootstrap_succeeded());
  const auto keys = reports.keys();
  const bool refused = std::ranges::find(keys, "remote-config-manifest-fetch-error") != keys.end();
  EXPECT_TRUE(refused) << described(reports);
  // Both copies of the manifest were fetched, and nothing after them.
  std::set<std::string> fetched;
  for (const Answered& a : answered()) {
    EXPECT_FALSE(is_archive(a.target)) << a.target;
    fetched.insert(a.target);
  }
  EXPECT_TRUE(fetched.contains("/" + std::string(tools::content_builder::kManifestPath)));
  EXPECT_TRUE(fetched.contains("/" + std::string(tools::content_builder::kManifestFallbackPath)));
}

// A new manifest names a new ffmpeg, but the archive served for it does not hold that build: the
// next start's update is refused, and a job still runs with the ffmpeg installed before.
TEST_F(MainJobTest, ARefusedToolUpdateLeavesTheInstalledToolToTheJobs) {
  ScopedRecordingReports reports;
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_TRUE(bootstrap_succeeded()) << described(reports);
  const auto provider = *app_->state<features::deps::Provider>();
  auto dependency = runtime::block_on(
      rt_.executor(), features::deps::deps_provider_find_dependency(provider, "ffmpeg"));
  ASSERT_TRUE(dependency && *dependency);
  const std::string ffmpeg = *features::deps::deps_resolve_executable_path(provider, **dependency);
  const auto installed_sha =
      runtime::block_on(rt_.executor(), features::deps::deps_file_sha256(rt_, ffmpeg));
  ASSERT_TRUE(installed_sha);
  const auto record = runtime::block_on(
      rt_.executor(), features::deps::deps_metadata_store_get(provider.metadata(), "ffmpeg"));
  ASSERT_TRUE(record && *record);
  stop();

  // The maker's next content: ffmpeg's entry names another executable (so another checksum); the
  // archive served under its name holds a different file.
  const fs::path source = work_ / "content-next";
  fs::copy(source_root() / "content", source, fs::copy_options::recursive);
  std::string tools = content::read_file(source / "tools.json");
  tools = replace_all(tools, "\"/usr/bin/ffmpeg\"", "\"/usr/bin/ffprobe\"");
  std::ofstream(source / "tools.json", std::ios::trunc) << tools;
  auto built =
      tools::content_builder::content_build({.source = source,
                                             .sqlcipher_source = content::sqlcipher_source(),
                                             .output = work_ / "root-next",
                                             .content_url = content_.url(""),
                                             .releases_url = releases_.url(""),
                                             .signing_key = work_ / "signing_key.pem"});
  ASSERT_TRUE(built) << built.error().debug_text();
  auto files = tools::content_server::content_files_load(work_ / "root-next");
  ASSERT_TRUE(files) << files.error().debug_text();
  const std::string refused = tw::testing::zip_archive(
      {{.name = "bin/ffmpeg", .data = "#!/bin/sh\nexit 1\n", .unix_mode = 0100755},
       {.name = "LICENSES-ALL.md", .data = "# Licences\n"}});
  std::set<std::string> archives;
  for (const auto& f : *files) {
    const bool ffmpeg_archive = is_archive(f.path) && f.path.find("ffmpeg") != std::string::npos;
    if (ffmpeg_archive) archives.insert(f.path);
    const std::string& body = ffmpeg_archive ? refused : f.body;
    content_.serve(f.path, {.body = body, .etag = f.etag});
    releases_.serve(f.path, {.body = body, .etag = f.etag});
  }
  ASSERT_FALSE(archives.empty());

  clear_answered();
  ASSERT_NO_FATAL_FAILURE(start(false));
  // The stored result of the first start reads as a success until this start's run has ended.
  const auto bootstrapper = app_->state<bootstrap::Bootstrapper>();
  const auto refused_reported = [&] {
    const auto keys = reports.keys();
    return std::ranges::find(keys, "downloader-force-download-single-error") != keys.end();
  };
  ASSERT_TRUE(wait_until([&] { return refused_reported() && !bootstrapper->is_running(); }, 180s))
      << described(reports);
  EXPECT_FALSE(bootstrap_succeeded());
  bool fetched = false;
  for (const Answered& a : answered())
    fetched = fetched || (archives.contains(a.target) && a.status == 200);
  EXPECT_TRUE(fetched) << "the new archive was never fetched";

  // The installed ffmpeg, its record and nothing of the refused archive.
  const auto restarted = *app_->state<features::deps::Provider>();
  const auto after =
      runtime::block_on(rt_.executor(), features::deps::deps_file_sha256(rt_, ffmpeg));
  ASSERT_TRUE(after) << after.error().debug_text();
  EXPECT_EQ(*after, *installed_sha);
  const auto kept = runtime::block_on(
      rt_.executor(), features::deps::deps_metadata_store_get(restarted.metadata(), "ffmpeg"));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, **record);
  const auto tools_dir = features::deps::deps_provider_dependencies_directory(restarted);
  ASSERT_TRUE(tools_dir) << tools_dir.error().debug_text();
  // A folder for each tool the content lists, nothing else.
  std::set<std::string> listed;
  for (const Json& tool : Json::parse(content::read_file(source_root() / "content/tools.json")))
    listed.insert(tool.at("name").get<std::string>());
  for (const auto& entry : fs::directory_iterator(*tools_dir))
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();

  // A video handed in through the automation API is compressed with it.
  fs::create_directories(work_ / "after-update");
  auto clip = make_test_clip(work_ / "after-update");
  ASSERT_TRUE(clip) << clip.error().debug_text();
  const Json body = {{"files", {{{"inputFileAbsolutePath", clip->string()}}}}};
  const CurlAnswer posted = curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json",
                                              "--data-binary", body.dump(), api("/v1/files")}));
  ASSERT_EQ(posted.status, 200) << posted.body;
  const bool compressed = wait_until([&] { return output_beside(*clip).has_value(); }, 60s);
  EXPECT_TRUE(compressed) << curl(with_secret({api("/v1/files")})).body;
  if (compressed) {
    auto in = probe_duration_seconds(*clip);
    auto out = probe_duration_seconds(*output_beside(*clip));
    ASSERT_TRUE(in && out);
    EXPECT_NEAR(*out, *in, 0.1);
  }
}

// Whether the process `pid` has an inotify watch on the folder `dir`, as its descriptors' /proc
// entries show it. The watch is on before the program lists what the folder holds, which it then
// only remembers: a file saved in between is not new, so a test waits for the program's word that
// it watches rather than for this.
bool watches(pid_t pid, const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const std::string inode = fmt::format(" ino:{:x} ", st.st_ino);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fdinfo", pid), ec)) {
    const std::string info = read_proc_file(entry.path());
    if (info.find("inotify wd:") != std::string::npos && info.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

// The doors a user hands files in by, to the built program running on a filled root.
enum class Door {
  kPost,
  kMcp,
  kContextMenu,
  kWatchedCopy,
  kWatchedFolderMove,
  kDeepLink,
  kClipboard,
};
struct DoorCase {
  const char* name;
  Door door;
  // The source the program records for the files that came in by it.
  const char* source;
};
void PrintTo(const DoorCase& c, std::ostream* out) {
  *out << c.name;
}

class DoorTest : public MainJobTest, public ::testing::WithParamInterface<DoorCase> {};

// A 5 s clip handed to the running program through one door comes out as a smaller file ffprobe
// reads with the same duration, where the preset puts it: beside the input by default, in the
// folder an MCP request names. A folder moved into a watched one keeps its three files as they
// are, and the clip saved into it afterwards is the one compressed. The program then still ends
// cleanly on SIGTERM.
TEST_P(DoorTest, AClipHandedInComesOutSmallerAndReadableWhereItsPresetPutsIt) {
  namespace us = features::usersettings;
  const Door door = GetParam().door;
  const bool watched_door = door == Door::kWatchedCopy || door == Door::kWatchedFolderMove;
  const fs::path watched = work_ / "watched";
  fs::create_directories(watched);
  std::vector<std::pair<std::string_view, std::string>> settings;
  if (watched_door)
    settings = {{us::kWatchDirectoriesKey, Json::array({watched.string()}).dump()},
                {us::kEnableWatchDirectoriesKey, "true"},
                {us::kDropDirectoriesDepthKey, R"({"type":"unlimited"})"}};
  // The clipboard door is switched on as a run switches it on: by run-prepare.
  if (door == Door::kClipboard) {
    auto prepared = tools::run_prepare::run_prepare({.data_home = xdg_.data(),
                                                     .api_port = api_port_,
                                                     .secret_file = work_ / "run/api-secret",
                                                     .clipboard_auto_compression = true});
    ASSERT_TRUE(prepared) << prepared.error().debug_text();
  }
  ASSERT_NO_FATAL_FAILURE(fill_root_for_program(settings));

  const fs::path clips = work_ / (door == Door::kWatchedFolderMove ? "in/batch" : "in");
  fs::create_directories(clips);
  std::vector<fs::path> made;
  for (const char* name : door == Door::kWatchedFolderMove
                              ? std::vector<const char*>{"a.mp4", "b.mp4", "c.mp4"}
                              : std::vector<const char*>{"clip.mp4"}) {
    auto clip = make_test_clip(clips, {.file_name = name});
    ASSERT_TRUE(clip) << clip.error().debug_text();
    made.push_back(*clip);
  }

  LoggedProgram first(program());
  ASSERT_TRUE(first.logged("initialisation task finished")) << first.log();
  // Where the inputs are once handed in, and where their outputs go.
  std::vector<fs::path> inputs = made;
  std::vector<fs::path> left_alone;
  std::optional<fs::path> named_output;
  // Each tracked input's source, as the API lists it while the program tracks the file.
  std::map<std::string, std::string> sources;
  std::string last_listed;
  const auto look = [&] {
    const CurlAnswer listed = curl(with_secret({api("/v1/files")}));
    last_listed = std::to_string(listed.status) + " " + listed.body;
    if (listed.status != 200) return;
    const Json files = Json::parse(listed.body).at("files");
    for (const auto& [id, file] : files.items())
      sources[file.at("inputPath").get<std::string>()] = file.at("fileSource").at("type");
  };
  const auto second_launch = [&](std::vector<std::string> args) {
    tw::testing::ChildProcess second(program(std::move(args)));
    const std::string said = second.rest();
    EXPECT_EQ(second.wait(), 0) << said;
  };
  switch (door) {
    case Door::kPost: {
      const Json body = {{"files", {{{"inputFileAbsolutePath", made[0].string()}}}}};
      const CurlAnswer posted =
          curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                            body.dump(), api("/v1/files")}));
      ASSERT_EQ(posted.status, 200) << posted.body;
      EXPECT_EQ(Json::parse(posted.body).at("files").at(made[0].string()).value("type", ""),
                "Added")
          << posted.body;
      break;
    }
    case Door::kMcp: {
      const fs::path out_dir = work_ / "mcp-out";
      auto run = features::mcpserver::testing::run_node_client(
          "tests/node/mcp_workflow_client.mjs",
          {api("/mcp"), secret_, made[0].string(), out_dir.string()});
      ASSERT_TRUE(run) << run.error().full_text() << first.log();
      const Json& file = (*run)["file"];
      ASSERT_EQ(file["status"]["type"], "completed") << file.dump();
      EXPECT_EQ(file["fileSource"], (Json{{"type", "MCP_SERVER"}}));
      named_output = out_dir / "clip-mcp.mp4";
      break;
    }
    case Door::kContextMenu:
      second_launch({"--tarnwhistle-fs-context-menu", "compress", "--", made[0].string()});
      break;
    case Door::kDeepLink:
      second_launch({"tarnwhistle://desktop/files/compress?file_paths=" + made[0].string()});
      break;
    case Door::kWatchedCopy:
      ASSERT_TRUE(first.logged("folders watched for new files: 1")) << first.log();
      inputs = {watched / "clip.mp4"};
      copy_slowly(made[0], inputs[0]);
      break;
    case Door::kWatchedFolderMove:
      // What the folder holds when it arrives is only remembered; a file saved into it afterwards
      // is new.
      ASSERT_TRUE(first.logged("folders watched for new files: 1")) << first.log();
      fs::rename(clips, watched / "batch");
      for (const fs::path& m : made)
        left_alone.push_back(watched / "batch" / m.filename());
      ASSERT_TRUE(wait_until([&] { return watches(first.pid(), watched / "batch"); }, 60s));
      // The folder is scanned by the settle pass after the one its arrival woke, which nothing
      // outside the program can see: a file saved before that scan is only remembered too. Ten
      // settle intervals leave it time on a loaded machine.
      std::this_thread::sleep_for(1500ms);
      inputs = {watched / "batch" / "later.mp4"};
      fs::copy_file(left_alone[0], inputs[0]);
      break;
    case Door::kClipboard: {
      const fs::path feed =
          xdg_.runtime() / platform::clipboard::copy_feed_socket_name(lib::kAppIdentifier);
      auto copied = platform::clipboard::copy_from_outside(
          feed, {.file_list = std::vector<std::string>{made[0].string()}});
      ASSERT_TRUE(copied) << copied.error().debug_text() << first.log();
      break;
    }
  }

  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    // The default pattern: "{input} {counter}", then the output's extension.
    const std::regex named(input.stem().string() + R"( [0-9]+\.mp4)");
    const auto output = [&]() -> std::optional<fs::path> {
      if (named_output) return fs::exists(*named_output) ? named_output : std::nullopt;
      for (const auto& entry : fs::directory_iterator(input.parent_path()))
        if (std::regex_match(entry.path().filename().string(), named)) return entry.path();
      return std::nullopt;
    };
    std::optional<fs::path> out;
    const auto settled = [&] {
      look();
      std::error_code ec;
      if (!(out = output())) return false;
      const auto a = fs::file_size(*out, ec);
      std::this_thread::sleep_for(200ms);
      return !ec && a > 0 && fs::file_size(*out, ec) == a;
    };
    ASSERT_TRUE(wait_until(settled, 180s))
        << entries_below(input.parent_path()).size() << " entries beside; " << first.log();
    EXPECT_LT(fs::file_size(*out), fs::file_size(input));
    auto in_seconds = probe_duration_seconds(input);
    auto out_seconds = probe_duration_seconds(*out);
    ASSERT_TRUE(in_seconds && out_seconds) << *out;
    EXPECT_NEAR(*out_seconds, *in_seconds, 0.1);
  }
  // The inputs came in by this door, and nothing else was tracked.
  std::map<std::string, std::string> expected;
  for (const fs::path& input : inputs)
    expected[input.string()] = GetParam().source;
  EXPECT_EQ(sources, expected) << last_listed;
  // Nor is anything written for the files a moved folder brought.
  for (const fs::path& input : left_alone) {
    const std::regex named(input.stem().string() + R"( [0-9]+\..*)");
    for (const auto& entry : fs::directory_iterator(input.parent_path()))
      EXPECT_FALSE(std::regex_match(entry.path().filename().string(), named)) << entry.path();
  }
  EXPECT_TRUE(first.running()) << first.log();
  first.signal(SIGTERM);
  EXPECT_EQ(first.ended_within(5s), std::optional<int>(0)) << first.log();
}

INSTANTIATE_TEST_SUITE_P(
    TheBuiltProgram, DoorTest,
    ::testing::Values(
        DoorCase{"PostV1Files", Door::kPost, "EMBEDDED_WEB_SERVER"},
        DoorCase{"McpSdkClient", Door::kMcp, "MCP_SERVER"},
        DoorCase{"ContextMenuSecondLaunch", Door::kContextMenu, "FS_CONTEXT_MENU_COMPRESS"},
        DoorCase{"WatchedFolderSlowCopy", Door::kWatchedCopy, "WATCH_DIRECTORIES"},
        DoorCase{"WatchedFolderThreeFilesMovedIn", Door::kWatchedFolderMove, "WATCH_DIRECTORIES"},
        DoorCase{"DeepLinkSecondLaunch", Door::kDeepLink, "DEEPLINK_COMPRESS_FILES"},
        DoorCase{"ClipboardFileListAutoCompressed", Door::kClipboard, "CLIPBOARD_MONITOR"}),
    [](const ::testing::TestParamInfo<DoorCase>& info) { return std::string(info.param.name); });

// --- the video extension's presets, end to end -------------------------------------------------

// What ffprobe reads of a media file: its streams and format as JSON, or null when it cannot.
Json probed(const fs::path& file) {
  tw::testing::ChildProcess probe({.args = {"/usr/bin/ffprobe", "-v", "error", "-show_streams",
                                            "-show_format", "-of", "json", file.string()},
                                   .stdin_null = true});
  const std::string out = probe.rest();
  if (probe.wait() != 0) return nullptr;
  return Json::parse(out, nullptr, false);
}

// The first stream of a kind ("video", "audio"), or null.
Json stream_of(const Json& probe, std::string_view kind) {
  for (const Json& s : probe.value("streams", Json::array()))
    if (s.value("codec_type", "") == kind &&
        s.value("disposition", Json::object()).value("attached_pic", 0) == 0)
      return s;
  return nullptr;
}

double frame_rate_of(const Json& video) {
  const std::string rate = video.value("avg_frame_rate", "0/1");
  const auto slash = rate.find('/');
  const double den = std::stod(rate.substr(slash + 1));
  return den == 0 ? 0 : std::stod(rate.substr(0, slash)) / den;
}

// One job of the table: the input it copies, its presets, and what its output must be.
struct PresetCase {
  const char* name;
  const char* input;  // one of the sources made below
  Json presets;
  const char* extension = "mp4";  // empty: the job fails
  const char* video = "h264";     // "": no video stream
  const char* audio = "aac";      // "": no audio stream
  int width = 640;
  int height = 360;
  double fps = 30;
  double seconds = 2;
  // In the job's error text when it fails.
  std::vector<std::string> error = {};
};

Json preset(const char* type) {
  return Json{{"type", type}};
}

// The cases of the table; the clip is 2 s of 640x360 at 30 fps with AAC sound and a title.
std::vector<PresetCase> preset_cases() {
  const Json trim = {{"type", "start-end"}, {"start", "00:00:00.500"}, {"end", "00:00:01.500"}};
  const std::string resolution_ids =
      R"(offered for video: "1x", "0.75x", "0.5x", "0.33x", "480p", "720p", "1080p", "4K", )"
      R"("custom")";
  std::vector<PresetCase> cases;
  for (const char* q : {"original", "balanced", "high", "medium", "low"})
    cases.push_back({q, "clip", {{"quality", preset(q)}}});
  cases.push_back({"target",
                   "clip",
                   {{"quality", {{"type", "target_file_size"}, {"target_file_size", 400000}}}}});
  for (const auto& [codec, name] :
       std::vector<std::pair<const char*, const char*>>{{"best", "hevc"},
                                                        {"default", "h264"},
                                                        {"x264", "h264"},
                                                        {"x265", "hevc"},
                                                        {"av1", "av1"},
                                                        {"vp9", "vp9"}})
    cases.push_back({codec, "clip", {{"codec", preset(codec)}}, "mp4", name});
  cases.push_back({"vp8-webm",
                   "clip",
                   {{"codec", preset("vp8")}, {"outputFormat", preset("webm")}},
                   "webm",
                   "vp8",
                   "opus"});
  cases.push_back({"custom-codec",
                   "clip",
                   {{"codec", {{"type", "custom"}, {"codec", "libsvtav1"}}}},
                   "mp4",
                   "av1"});
  cases.push_back({"format-original", "clip", {{"outputFormat", preset("original")}}});
  cases.push_back({"format-mp4", "clip", {{"outputFormat", preset("mp4")}}});
  cases.push_back(
      {"format-webm", "clip", {{"outputFormat", preset("webm")}}, "webm", "vp9", "opus"});
  cases.push_back({"format-gif", "clip", {{"outputFormat", preset("gif")}}, "gif", "gif", ""});
  for (const auto& [ext, video, audio] :
       std::vector<std::tuple<const char*, const char*, const char*>>{{"mkv", "h264", "aac"},
                                                                      {"mov", "h264", "aac"},
                                                                      {"m4a", "", "aac"},
                                                                      {"mp3", "", "mp3"},
                                                                      {"opus", "", "opus"},
                                                                      {"ogg", "", "vorbis"},
                                                                      {"flac", "", "flac"},
                                                                      {"wav", "", "pcm_s16le"}})
    cases.push_back({ext,
                     "clip",
                     {{"outputFormat", {{"type", "custom"}, {"fileExtension", ext}}}},
                     ext,
                     video,
                     audio});
  for (const auto& [id, w, h] : std::vector<std::tuple<const char*, int, int>>{{"1x", 640, 360},
                                                                               {"0.75x", 480, 270},
                                                                               {"0.5x", 320, 180},
                                                                               {"0.33x", 212, 120},
                                                                               {"480p", 640, 360},
                                                                               {"720p", 640, 360},
                                                                               {"1080p", 640, 360},
                                                                               {"4K", 640, 360}}) {
    PresetCase c{id, "clip", {{"resolution", preset(id)}}};
    c.width = w;
    c.height = h;
    cases.push_back(c);
  }
  {
    PresetCase c{"custom-width", "clip", {{"resolution", {{"type", "custom"}, {"width", 320}}}}};
    c.width = 320;
    c.height = 180;
    cases.push_back(c);
    c = {"custom-box",
         "clip",
         {{"resolution", {{"type", "custom"}, {"width", 200}, {"height", 200}}}}};
    c.width = c.height = 200;
    cases.push_back(c);
    // Odd sides come out even.
    c = {"odd-1x", "odd", {{"resolution", preset("1x")}}, "mp4", "h264", ""};
    c.seconds = 1;
    cases.push_back(c);
    c = {"odd-half", "odd", {{"resolution", preset("0.5x")}}, "mp4", "h264", ""};
    c.width = 320;
    c.height = 180;
    c.seconds = 1;
    cases.push_back(c);
  }
  for (const auto& [id, fps] : std::vector<std::pair<const char*, double>>{
           {"original", 30}, {"60", 30}, {"30", 30}, {"24", 24}, {"15", 15}, {"10", 10}}) {
    PresetCase c{"fps-", "clip", {{"framerate", preset(id)}}};
    c.name = id == std::string("original") ? "fps-original" : id;
    c.fps = fps;
    cases.push_back(c);
  }
  {
    PresetCase c{"fps-custom", "clip", {{"framerate", {{"type", "custom"}, {"fps", 12}}}}};
    c.fps = 12;
    cases.push_back(c);
  }
  cases.push_back({"audio-original", "clip", {{"audio", preset("original")}}});
  cases.push_back({"audio-remove", "clip", {{"audio", preset("remove")}}, "mp4", "h264", ""});
  cases.push_back({"audio-aac", "clip", {{"audio", preset("aac")}}});
  cases.push_back({"audio-opus", "clip", {{"audio", preset("opus")}}, "mp4", "h264", "opus"});
  cases.push_back({"audio-vorbis",
                   "clip",
                   {{"audio", preset("vorbis")},
                    {"outputFormat", {{"type", "custom"}, {"fileExtension", "mkv"}}}},
                   "mkv",
                   "h264",
                   "vorbis"});
  cases.push_back({"audio-custom",
                   "clip",
                   {{"audio", {{"type", "custom"}, {"codec", "libmp3lame"}}}},
                   "mp4",
                   "h264",
                   "mp3"});
  {
    PresetCase c{"trim", "clip", {{"trim", trim}}};
    c.seconds = 1;
    cases.push_back(c);
    c = {"trim-past-end",
         "clip",
         {{"trim", {{"type", "start-end"}, {"start", "00:00:00.500"}, {"end", "00:00:09.000"}}}}};
    c.seconds = 1.5;
    cases.push_back(c);
  }
  cases.push_back({"metadata-original", "clip", {{"metadata", preset("original")}}});
  cases.push_back({"metadata-removed", "clip", {{"metadata", preset("removed")}}});
  {
    PresetCase c{"six-keys",
                 "clip",
                 {{"resolution", preset("0.5x")},
                  {"outputFormat", preset("webm")},
                  {"framerate", preset("10")},
                  {"audio", preset("remove")},
                  {"quality", preset("low")},
                  {"trim", trim}},
                 "webm",
                 "vp9",
                 ""};
    c.width = 320;
    c.height = 180;
    c.fps = 10;
    c.seconds = 1;
    cases.push_back(c);
  }
  // Audio files: their own family by default, audio only.
  cases.push_back({"mp3-file", "mp3", Json::object(), "mp3", "", "mp3"});
  cases.push_back({"wav-file", "wav", Json::object(), "m4a", "", "aac"});
  cases.push_back(
      {"wav-file-original", "wav", {{"quality", preset("original")}}, "flac", "", "flac"});
  cases.push_back({"flac-file", "flac", Json::object(), "m4a", "", "aac"});
  {
    PresetCase c{"mp3-file-to-opus-trimmed",
                 "mp3",
                 {{"audio", preset("opus")},
                  {"outputFormat", {{"type", "custom"}, {"fileExtension", "opus"}}},
                  {"trim", trim}},
                 "opus",
                 "",
                 "opus"};
    c.seconds = 1;
    cases.push_back(c);
  }
  // Refusals: the job fails with a text that names the key and what is offered.
  cases.push_back({"refused-id",
                   "clip",
                   {{"resolution", preset("2x")}},
                   "",
                   "",
                   "",
                   0,
                   0,
                   0,
                   0,
                   {R"(preset "resolution" has no option "2x"; )" + resolution_ids}});
  cases.push_back(
      {"refused-shape",
       "clip",
       {{"quality", {{"type", "target_file_size"}, {"target_file_size", "400000"}}}},
       "",
       "",
       "",
       0,
       0,
       0,
       0,
       {R"(preset "quality" option "target_file_size": "target_file_size" must be an integer)"}});
  cases.push_back({"refused-codec-in-webm",
                   "clip",
                   {{"codec", preset("x265")}, {"outputFormat", preset("webm")}},
                   "",
                   "",
                   "",
                   0,
                   0,
                   0,
                   0,
                   {R"(preset "codec" "x265" cannot go into a webm file; codec ids for webm: )"
                    R"("best", "default", "av1", "vp9", "vp8", "custom")"}});
  cases.push_back(
      {"refused-trim",
       "clip",
       {{"trim", {{"type", "start-end"}, {"start", "00:00:01.500"}, {"end", "00:00:00.500"}}}},
       "",
       "",
       "",
       0,
       0,
       0,
       0,
       {R"(preset "trim" option "start-end": "end")"}});
  return cases;
}

// The problems of one case's output, empty when it is as asked.
std::vector<std::string> preset_case_problems(const PresetCase& c, const fs::path& output) {
  std::vector<std::string> problems;
  const Json probe = probed(output);
  if (!probe.is_object()) return {"ffprobe cannot read " + output.string()};
  const Json video = stream_of(probe, "video");
  const Json audio = stream_of(probe, "audio");
  const auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  expect(output.extension() == std::string(".") + c.extension, "extension " + output.string());
  expect(std::string(c.video).empty() ? video.is_null()
                                      : video.is_object() && video["codec_name"] == c.video,
         "video " + (video.is_object() ? video["codec_name"].dump() : "none"));
  expect(std::string(c.audio).empty() ? audio.is_null()
                                      : audio.is_object() && audio["codec_name"] == c.audio,
         "audio " + (audio.is_object() ? audio["codec_name"].dump() : "none"));
  if (video.is_object()) {
    expect(video["width"] == c.width && video["height"] == c.height,
           "size " + video["width"].dump() + "x" + video["height"].dump());
    if (std::string(c.video) != "gif")
      expect(std::abs(frame_rate_of(video) - c.fps) < 0.1,
             "frame rate " + std::to_string(frame_rate_of(video)));
  }
  const double seconds = std::stod(probe["format"].value("duration", "0"));
  expect(std::abs(seconds - c.seconds) < 0.1, "duration " + std::to_string(seconds));
  return problems;
}

// Every video preset id the catalogue offers, carried out by the built program on clips posted
// to the automation API with the presets: each output read back with ffprobe (container, codecs,
// size, frame rate, duration), audio files taken and kept audio only, and the refusals failing
// their job with a text that names the key and the ids offered. The same six keys at once
// through the MCP SDK's client; the presets-options command answers the catalogue.
TEST_F(MainJobTest, EveryVideoPresetIdComesOutAsAskedThroughTheApiAndMcp) {
  namespace us = features::usersettings;
  ScopedRecordingReports reports;
  ASSERT_NO_FATAL_FAILURE(use_builtin_config());
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_TRUE(bootstrap_succeeded()) << described(reports);
  {
    auto options = runtime::block_on(
        rt_.executor(), features::mediapresets::feature_mediapresets_get_media_presets_options(
                            app_->state<features::mediapresets::PresetsOptionsStorage>()));
    ASSERT_TRUE(options) << options.error().debug_text();
    const Json source = Json::parse(
        content::read_file(source_root() / "content/manifest/manifest.json5"), nullptr, true, true);
    EXPECT_EQ(Json::parse(*options).at("video"), source.at("presets_options").at("video"));
    const auto store = app_->state<us::storage::Storage>();
    auto stored = runtime::block_on(
        rt_.executor(),
        service::kv_store::kv_store_set_text(
            store->table(), us::concurrent_jobs_key(features::common::MediaType::video), "4"));
    ASSERT_TRUE(stored) << stored.error().debug_text();
  }
  stop();

  // The sources: a clip with sound and a title, one of odd sides, and three audio files.
  const fs::path sources = work_ / "sources";
  fs::create_directories(sources);
  const auto make = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-y", "-hide_banner", "-nostdin", "-loglevel", "error"});
    ASSERT_TRUE(content::run_ok("/usr/bin/ffmpeg", std::move(args)));
  };
  const std::map<std::string, fs::path> source = {{"clip", sources / "clip.mp4"},
                                                  {"odd", sources / "odd.mp4"},
                                                  {"mp3", sources / "tone.mp3"},
                                                  {"wav", sources / "tone.wav"},
                                                  {"flac", sources / "tone.flac"}};
  ASSERT_NO_FATAL_FAILURE(make({"-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=640x360:rate=30:duration=2",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=48000:duration=2",
                                "-ac",
                                "2",
                                "-c:v",
                                "mpeg4",
                                "-q:v",
                                "2",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "192k",
                                "-metadata",
                                "title=Tarnwhistle sample",
                                source.at("clip").string()}));
  ASSERT_NO_FATAL_FAILURE(make({"-f", "lavfi", "-i", "testsrc2=size=641x361:rate=30:duration=1",
                                "-c:v", "mpeg4", "-q:v", "2", source.at("odd").string()}));
  for (const char* kind : {"mp3", "wav", "flac"}) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2"};
    if (std::string(kind) == "mp3") args.insert(args.end(), {"-b:a", "192k"});
    args.push_back(source.at(kind).string());
    ASSERT_NO_FATAL_FAILURE(make(args));
  }
  ASSERT_GT(fs::file_size(source.at("clip")), 400000u);

  LoggedProgram first(program());
  ASSERT_TRUE(first.logged("initialisation task finished")) << first.log();

  // Each case on its own copy of its source, its output named after it in one folder.
  const std::vector<PresetCase> cases = preset_cases();
  const fs::path out_dir = work_ / "preset-outputs";
  fs::create_directories(out_dir);
  Json files = Json::array();
  std::map<std::string, const PresetCase*> by_input;
  for (const PresetCase& c : cases) {
    const fs::path folder = work_ / "preset-inputs" / c.name;
    fs::create_directories(folder);
    const fs::path from = source.at(c.input);
    const fs::path input = folder / from.filename();
    fs::copy_file(from, input);
    by_input[input.string()] = &c;
    files.push_back({{"inputFileAbsolutePath", input.string()},
                     {"outputDirectory", {{"type", "CustomDirectory"}, {"absolutePath", out_dir}}},
                     {"outputFileName", {{"type", "CustomName"}, {"name", c.name}}},
                     {"presets", c.presets}});
  }
  const CurlAnswer posted =
      curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                        Json{{"files", files}}.dump(), api("/v1/files")}));
  ASSERT_EQ(posted.status, 200) << posted.body;
  for (const auto& [input, c] : by_input)
    EXPECT_EQ(Json::parse(posted.body).at("files").at(input).value("type", ""), "Added") << input;

  // Every file done, completed or failed.
  Json listed;
  ASSERT_TRUE(wait_until(
      [&] {
        const CurlAnswer answer = curl(with_secret({api("/v1/files")}));
        if (answer.status != 200) return false;
        listed = Json::parse(answer.body).at("files");
        std::size_t done = 0;
        for (const auto& [id, file] : listed.items()) {
          const std::string type = file.at("status").value("type", "");
          done += type == "completed" || type == "error";
        }
        return done == cases.size();
      },
      240s))
      << listed.dump() << first.log();

  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& [id, file] : listed.items()) {
    const PresetCase& c = *by_input.at(file.at("inputPath").get<std::string>());
    SCOPED_TRACE(c.name);
    const Json& status = file.at("status");
    if (!c.error.empty()) {
      ASSERT_EQ(status.value("type", ""), "error") << file.dump();
      for (const std::string& text : c.error) {
        const std::string escaped = Json(text).dump();
        EXPECT_THAT(status.dump(), ::testing::HasSubstr(escaped.substr(1, escaped.size() - 2)));
      }
      continue;
    }
    ASSERT_EQ(status.value("type", ""), "completed") << file.dump();
    const fs::path output = out_dir / (std::string(c.name) + "." + c.extension);
    ASSERT_TRUE(fs::exists(output)) << output;
    sizes[c.name] = fs::file_size(output);
    for (const std::string& problem : preset_case_problems(c, output))
      ADD_FAILURE() << c.name << ": " << problem;
  }
  // The qualities order the sizes; the target size is met, and not by far.
  EXPECT_GT(sizes["original"], sizes["high"]);
  EXPECT_GT(sizes["high"], sizes["balanced"]);
  EXPECT_GT(sizes["balanced"], sizes["medium"]);
  EXPECT_GT(sizes["medium"], sizes["low"]);
  EXPECT_LE(sizes["target"], 400000u);
  EXPECT_GE(sizes["target"], 340000u);
  // An audio file's bit rate is not raised; the title goes only where the metadata is removed.
  EXPECT_LE(sizes["mp3-file"], fs::file_size(source.at("mp3")));
  const auto title = [&](const char* name) {
    return probed(out_dir / (std::string(name) + ".mp4"))["format"]
        .value("tags", Json::object())
        .value("title", "");
  };
  EXPECT_EQ(title("metadata-original"), "Tarnwhistle sample");
  EXPECT_EQ(title("metadata-removed"), "");

  // The six keys at once through the MCP SDK's client.
  const fs::path mcp_input = work_ / "mcp-input" / "clip.mp4";
  fs::create_directories(mcp_input.parent_path());
  fs::copy_file(source.at("clip"), mcp_input);
  const PresetCase& six = *std::find_if(cases.begin(), cases.end(), [](const PresetCase& c) {
    return std::string(c.name) == "six-keys";
  });
  auto run = features::mcpserver::testing::run_node_client(
      "tests/node/mcp_workflow_client.mjs",
      {api("/mcp"), secret_, mcp_input.string(), (work_ / "mcp-out").string(), "six-keys",
       six.presets.dump()});
  ASSERT_TRUE(run) << run.error().full_text() << first.log();
  ASSERT_EQ((*run)["file"]["status"]["type"], "completed") << (*run)["file"].dump();
  for (const std::string& problem : preset_case_problems(six, work_ / "mcp-out" / "six-keys.webm"))
    ADD_FAILURE() << "mcp: " << problem;

  first.signal(SIGTERM);
  EXPECT_EQ(first.ended_within(5s), std::optional<int>(0)) << first.log();
}

// --- every image, GIF and PDF preset of the catalogue, from the built program -------------------

namespace media_presets {

// What a program prints on standard output, or "" when it does not exit with 0.
std::string printed(std::vector<std::string> args) {
  tw::testing::ChildProcess child({.args = std::move(args), .stdin_null = true});
  std::string out = child.rest();
  if (child.wait() != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}
// exiftool's tags of a file, by group and name ("File:FileType", "EXIF:Orientation").
Json tags_of(const fs::path& file) {
  const std::string text = printed({"/usr/bin/exiftool", "-j", "-G", file.string()});
  const Json read = Json::parse(text, nullptr, false);
  return read.is_array() && !read.empty() ? read[0] : Json::object();
}
std::string tag(const fs::path& file, const char* name) {
  const Json all = tags_of(file);
  if (!all.contains(name)) return "";
  const Json& v = all.at(name);
  return v.is_string() ? v.get<std::string>() : v.dump();
}
// ffprobe's values of the first video stream, "key=value" a line, frames counted.
std::string probed(const fs::path& file) {
  return printed(
      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
       "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,nb_read_frames:stream_tags=alpha_mode", "-of",
       "default=noprint_wrappers=1", file.string()});
}
// The value after "key=" in ffprobe's lines, or after "Key:" in pdfinfo's; "" when absent.
std::string field_of(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    if (line.starts_with(key + ":")) {
      const auto at = line.find_first_not_of(' ', key.size() + 1);
      return at == std::string::npos ? "" : line.substr(at);
    }
  }
  return "";
}
// pdfimages' listing of a document's images: "enc x-ppi" of each, in order.
std::vector<std::string> pdf_images(const fs::path& file) {
  std::istringstream lines(printed({"/usr/bin/pdfimages", "-list", file.string()}));
  std::vector<std::string> out;
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    const std::vector<std::string> c{std::istream_iterator<std::string>(cells), {}};
    if (c.size() >= 13) out.push_back(c[8] + " " + c[12]);
  }
  return out;
}

using Check = std::function<std::string(const fs::path& input, const fs::path& output)>;
// One file of a media type's table: its input (a fixture's name), the presets posted with it,
// and what its output must be ("" when it is, else what is wrong). A case with a `refusal` must
// end in an error whose text holds it.
struct PresetCase {
  const char* name;
  const char* fixture;
  const char* presets;
  Check check;
  const char* refusal = nullptr;
};

std::string expect_eq(const std::string& what, const std::string& got, const std::string& want) {
  return got == want ? "" : what + ": got \"" + got + "\", want \"" + want + "\"";
}
std::string not_larger(const fs::path& input, const fs::path& output) {
  return fs::file_size(output) <= fs::file_size(input)
             ? ""
             : fmt::format("{} bytes from {}", fs::file_size(output), fs::file_size(input));
}
// The first problem of several checks.
std::string first_of(std::initializer_list<std::string> problems) {
  for (const std::string& p : problems)
    if (!p.empty()) return p;
  return "";
}
// The file type and size exiftool reads, as "jpg 240x320" (the type by its usual extension).
Check type_size(std::string want) {
  return [want](const fs::path&, const fs::path& out) {
    return expect_eq("type and size",
                     tag(out, "File:FileTypeExtension") + " " + tag(out, "Composite:ImageSize"),
                     want);
  };
}
// ffprobe's codec, size, frame rate and frame count, as "gif 160x120 25/1 50".
Check video(std::string want) {
  return [want](const fs::path& in, const fs::path& out) {
    const std::string p = probed(out);
    return expect_eq("stream",
                     fmt::format("{} {}x{} {} {}", field_of(p, "codec_name"), field_of(p, "width"),
                                 field_of(p, "height"), field_of(p, "r_frame_rate"),
                                 field_of(p, "nb_read_frames")),
                     want);
  };
}
// pdfinfo's version and page count, and each image's encoding and resolution.
Check pdf(std::string version, std::vector<std::string> images) {
  return [version, images](const fs::path&, const fs::path& out) {
    const std::string info = printed({"/usr/bin/pdfinfo", out.string()});
    const std::vector<std::string> got = pdf_images(out);
    return first_of({expect_eq("version", field_of(info, "PDF version"), version),
                     expect_eq("pages", field_of(info, "Pages"), "2"),
                     got == images ? "" : "images: " + ::testing::PrintToString(got)});
  };
}
// Each page drawn at 9 dpi in grey by pdftoppm, its pixels in order; empty when it fails.
std::vector<std::vector<unsigned char>> drawn_pages(const fs::path& file, const fs::path& root) {
  printed({"/usr/bin/pdftoppm", "-r", "9", "-gray", file.string(), root.string()});
  std::vector<std::vector<unsigned char>> pages;
  for (int page = 1; fs::exists(fmt::format("{}-{}.pgm", root.string(), page)); ++page) {
    std::ifstream in(fmt::format("{}-{}.pgm", root.string(), page), std::ios::binary);
    std::string magic;
    int width = 0, height = 0, top = 0;
    in >> magic >> width >> height >> top;
    in.get();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (magic != "P5" || !in) return {};
    pages.push_back(std::move(pixels));
  }
  return pages;
}
// Every page of the output draws, and looks like the input's page: a mean difference of at
// most 6 grey levels at 9 dpi, where an image decoded as noise or as black is 20 or more away.
std::string draws_like_input(const fs::path& in, const fs::path& out) {
  const auto want = drawn_pages(in, out.parent_path() / "drawn-in");
  const auto got = drawn_pages(out, out.parent_path() / "drawn-out");
  if (got.size() != want.size() || got.empty())
    return fmt::format("{} pages drawn from the output, {} from the input", got.size(),
                       want.size());
  for (std::size_t page = 0; page < got.size(); ++page) {
    if (got[page].size() != want[page].size()) return fmt::format("page {} size", page + 1);
    double sum = 0;
    for (std::size_t i = 0; i < got[page].size(); ++i)
      sum += std::abs(int(got[page][i]) - int(want[page][i]));
    const double mean = sum / static_cast<double>(got[page].size());
    if (mean > 6) return fmt::format("page {} differs by {:.1f} grey levels", page + 1, mean);
  }
  return "";
}
Check both(Check a, Check b) {
  return [a, b](const fs::path& in, const fs::path& out) {
    return first_of({a(in, out), b(in, out)});
  };
}

// The fixtures, small so that the tables stay quick: a 320x240 JPEG with an Adobe RGB profile
// whose EXIF orientation turns it (shown 240x320), a 200x150 PNG with an alpha gradient, a 16x16
// PNG already small, a noisy 160x120 GIF of 50 frames at 25 fps, a GIF of two 8x8 frames, and two
// pages of 2 by 2 inches, each a 600 by 600 picture at 300 dpi, with a title.
Result<void> make_preset_fixtures(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string ffmpeg = TW_TRY(find_executable("ffmpeg"));
  const auto run = [](std::vector<std::string> args) -> Result<void> {
    const std::string program = args.front();
    tw::testing::ChildProcess child({.args = std::move(args), .stdin_null = true});
    child.rest();
    if (child.wait() != 0) return fail("fixture command failed: " + program);
    return {};
  };
  const auto at = [&](const char* name) { return (dir / name).string(); };
  TW_TRY(run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240",
              "-frames:v", "1", "-q:v", "1", at("plain.jpg")}));
  TW_TRY(run({"/usr/bin/convert", at("plain.jpg"), "-profile",
              "/usr/share/color/icc/ghostscript/a98.icc", "-quality", "97", at("photo.jpg")}));
  TW_TRY(run(
      {"/usr/bin/exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", at("photo.jpg")}));
  TW_TRY(run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=200x150,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'",
              "-frames:v", "1", at("alpha.png")}));
  TW_TRY(run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v",
              "1", at("tiny.png")}));
  TW_TRY(run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=160x120:rate=25:duration=2", "-filter_complex",
              "[0:v]noise=alls=12:allf=t,split[a][b];[a]palettegen[p];"
              "[b][p]paletteuse=dither=sierra2_4a",
              at("anim.gif")}));
  TW_TRY(run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=8x8:rate=2:duration=1", at("tiny.gif")}));
  std::ofstream(dir / "doc.ps")
      << "%!PS\n[ /Title (Quarterly figures) /Author (A. Writer) /DOCINFO pdfmark\n"
         "<< /PageSize [144 144] >> setpagedevice\n"
         "/page { gsave 144 144 scale /row 1800 string def 600 600 8 [600 0 0 -600 0 600]\n"
         "{ 0 1 1799 { row exch dup 3 idiv 600 mod 64 mul 600 idiv rand 32 mod add put } for row "
         "}\n"
         "false 3 colorimage grestore showpage } def\npage page\n";
  TW_TRY(run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
              "-dPDFSETTINGS=/prepress", "-sOutputFile=" + at("doc.pdf"), at("doc.ps")}));
  return {};
}

std::vector<PresetCase> image_cases() {
  return {
      // Turned as its orientation says, then the orientation, the EXIF and the profile gone.
      {"jpg-default", "photo.jpg", "{}",
       both(type_size("jpg 240x320"),
            [](const fs::path& in, const fs::path& out) {
              return first_of({expect_eq("orientation", tag(out, "EXIF:Orientation"), ""),
                               expect_eq("profile", tag(out, "ICC_Profile:ProfileDescription"), ""),
                               not_larger(in, out)});
            })},
      {"quality-original", "photo.jpg", R"({"quality":{"type":"original"}})",
       type_size("jpg 240x320")},
      {"quality-balanced", "photo.jpg", R"({"quality":{"type":"balanced"}})",
       type_size("jpg 240x320")},
      {"quality-high", "photo.jpg", R"({"quality":{"type":"high"}})", type_size("jpg 240x320")},
      {"quality-low", "photo.jpg", R"({"quality":{"type":"low"}})", type_size("jpg 240x320")},
      // Kept as it was, orientation and all: the copied orientation still turns it.
      {"metadata-original", "photo.jpg", R"({"metadata":{"type":"original"}})",
       both(type_size("jpg 320x240"),
            [](const fs::path& in, const fs::path& out) {
              return first_of(
                  {expect_eq("orientation", tag(out, "EXIF:Orientation"), "Rotate 90 CW"),
                   not_larger(in, out)});
            })},
      {"color-profile-kept", "photo.jpg", R"({"colorProfile":{"type":"keep"}})",
       [](const fs::path&, const fs::path& out) {
         return first_of({expect_eq("orientation", tag(out, "EXIF:Orientation"), ""),
                          expect_eq("profile", tag(out, "ICC_Profile:ProfileDescription"),
                                    "Artifex Software A98 ICC Profile ")});
       }},
      {"color-profile-kept-in-png", "photo.jpg",
       R"({"colorProfile":{"type":"keep"},"outputFormat":{"type":"png"}})",
       [](const fs::path&, const fs::path& out) {
         return expect_eq("profile", tag(out, "ICC_Profile:ProfileDescription"),
                          "Artifex Software A98 ICC Profile ");
       }},
      {"to-png", "photo.jpg", R"({"outputFormat":{"type":"png"}})", type_size("png 240x320")},
      {"to-webp", "photo.jpg", R"({"outputFormat":{"type":"webp"}})", type_size("webp 240x320")},
      {"to-avif", "photo.jpg", R"({"outputFormat":{"type":"avif"}})", type_size("avif 240x320")},
      {"to-tiff", "photo.jpg", R"({"outputFormat":{"type":"tiff"}})", type_size("tif 240x320")},
      {"to-custom-tif", "alpha.png", R"({"outputFormat":{"type":"custom","fileExtension":"tif"}})",
       [](const fs::path&, const fs::path& out) {
         return first_of({expect_eq("extension", out.extension().string(), ".tif"),
                          expect_eq("type", tag(out, "File:FileType"), "TIFF")});
       }},
      {"to-jpg", "alpha.png", R"({"outputFormat":{"type":"jpg"}})", type_size("jpg 200x150")},
      {"half", "alpha.png", R"({"resolution":{"type":"0.5x"}})", type_size("png 100x75")},
      {"three-quarters", "alpha.png", R"({"resolution":{"type":"0.75x"}})",
       type_size("png 150x113")},
      {"third", "alpha.png", R"({"resolution":{"type":"0.33x"}})", type_size("png 67x50")},
      {"480p-not-upscaled", "alpha.png", R"({"resolution":{"type":"480p"}})",
       type_size("png 200x150")},
      {"4k-not-upscaled", "alpha.png", R"({"resolution":{"type":"4K"}})", type_size("png 200x150")},
      {"custom-width", "alpha.png", R"({"resolution":{"type":"custom","width":50}})",
       type_size("png 50x38")},
      {"png-on-a-palette", "alpha.png", "{}",
       [](const fs::path& in, const fs::path& out) {
         return first_of(
             {expect_eq("colour type", tag(out, "PNG:ColorType"), "Palette"), not_larger(in, out)});
       }},
      {"transparency-enhanced", "alpha.png", R"({"transparency":{"type":"enhanced"}})",
       [](const fs::path&, const fs::path& out) {
         return expect_eq("colour type", tag(out, "PNG:ColorType"), "RGB with Alpha");
       }},
      {"tiny-png-not-larger", "tiny.png", "{}", not_larger},
      // An output format of the option table that images do not offer.
      {"refused-id", "photo.jpg", R"({"outputFormat":{"type":"mp4"}})", nullptr,
       R"(preset "outputFormat" has no option "mp4"; offered for image: "original", "jpg", )"
       R"("png", "webp", "avif", "tiff", "custom")"},
      {"refused-shape", "alpha.png", R"({"resolution":{"type":"custom","width":"wide"}})", nullptr,
       R"(preset "resolution" option "custom": "width" must be an integer)"},
  };
}

std::vector<PresetCase> gif_cases() {
  const auto colours_at_most = [](int n) {
    return [n](const fs::path&, const fs::path& out) {
      const std::string k = printed({"/usr/bin/identify", "-format", "%k", out.string() + "[0]"});
      return !k.empty() && std::stoi(k) <= n ? "" : "colours of the first frame: " + k;
    };
  };
  return {
      {"default", "anim.gif", "{}",
       both(video("gif 160x120 25/1 50"),
            [&](const fs::path& in, const fs::path& out) {
              return first_of({colours_at_most(64)(in, out), not_larger(in, out)});
            })},
      {"quality-original", "anim.gif", R"({"quality":{"type":"original"}})",
       video("gif 160x120 25/1 50")},
      {"quality-balanced", "anim.gif", R"({"quality":{"type":"balanced"}})",
       video("gif 160x120 25/1 50")},
      {"quality-high", "anim.gif", R"({"quality":{"type":"high"}})", video("gif 160x120 25/1 50")},
      {"quality-low", "anim.gif", R"({"quality":{"type":"low"}})",
       both(video("gif 160x120 25/1 50"), colours_at_most(64))},
      {"palette-enhanced", "anim.gif", R"({"gifPalette":{"type":"enhanced"}})",
       video("gif 160x120 25/1 50")},
      {"half", "anim.gif", R"({"resolution":{"type":"0.5x"}})", video("gif 80x60 25/1 50")},
      {"custom-width", "anim.gif", R"({"resolution":{"type":"custom","width":40}})",
       video("gif 40x30 25/1 50")},
      {"1080p-not-upscaled", "anim.gif", R"({"resolution":{"type":"1080p"}})",
       video("gif 160x120 25/1 50")},
      {"15-fps", "anim.gif", R"({"framerate":{"type":"15"}})", video("gif 160x120 15/1 30")},
      {"60-fps-not-raised", "anim.gif", R"({"framerate":{"type":"60"}})",
       video("gif 160x120 25/1 50")},
      {"custom-fps", "anim.gif", R"({"framerate":{"type":"custom","fps":5}})",
       video("gif 160x120 5/1 10")},
      {"trim-frames", "anim.gif", R"({"trim":{"type":"start-end-frames","start":"10","end":"40"}})",
       video("gif 160x120 25/1 31")},
      {"trim-time", "anim.gif",
       R"({"trim":{"type":"start-end-time","start":"00:00:00.500","end":"00:00:01.500"}})",
       video("gif 160x120 25/1 25")},
      {"to-gif", "anim.gif", R"({"outputFormat":{"type":"gif"}})", video("gif 160x120 25/1 50")},
      {"to-mp4", "anim.gif", R"({"outputFormat":{"type":"mp4"}})", video("h264 160x120 25/1 50")},
      {"to-webm", "anim.gif", R"({"outputFormat":{"type":"webm"}})",
       both(video("vp9 160x120 25/1 50"),
            [](const fs::path&, const fs::path& out) {
              return expect_eq("alpha", field_of(probed(out), "TAG:alpha_mode"), "");
            })},
      {"to-webm-transparency-enhanced", "anim.gif",
       R"({"outputFormat":{"type":"webm"},"transparency":{"type":"enhanced"}})",
       [](const fs::path&, const fs::path& out) {
         return expect_eq("alpha", field_of(probed(out), "TAG:alpha_mode"), "1");
       }},
      {"to-webp", "anim.gif", R"({"outputFormat":{"type":"webp"}})",
       [](const fs::path&, const fs::path& out) {
         const std::string frames =
             printed({"/usr/bin/identify", "-format", "%m %wx%h\n", out.string()});
         return expect_eq("frames",
                          std::to_string(std::ranges::count(frames, '\n') + 1) + " " +
                              frames.substr(0, frames.find('\n')),
                          "50 WEBP 160x120");
       }},
      // The guide's example: 0.5x, WebM, 15 fps, the enhanced palette.
      {"guide-example", "anim.gif",
       R"({"quality":{"type":"medium"},"resolution":{"type":"0.5x"},"outputFormat":{"type":"webm"},)"
       R"("framerate":{"type":"15"},"gifPalette":{"type":"enhanced"}})",
       video("vp9 80x60 15/1 30")},
      {"tiny-gif-not-larger", "tiny.gif", "{}", not_larger},
      {"refused-id", "anim.gif", R"({"framerate":{"type":"12"}})", nullptr,
       R"(preset "framerate" has no option "12"; offered for gif: "original", "60", "30", "24", )"
       R"("15", "10", "custom")"},
      {"refused-shape", "anim.gif",
       R"({"trim":{"type":"start-end-frames","start":"ten","end":"40"}})", nullptr,
       R"(preset "trim" option "start-end-frames": "start" must be a text of decimal digits)"},
  };
}

std::vector<PresetCase> pdf_cases() {
  const auto title = [](std::string want) {
    return [want](const fs::path&, const fs::path& out) {
      return expect_eq("title", field_of(printed({"/usr/bin/pdfinfo", out.string()}), "Title"),
                       want);
    };
  };
  return {
      {"default", "doc.pdf", "{}",
       both(pdf("1.5", {"image 150", "jpeg 150"}), title("Quarterly figures"))},
      {"quality-original", "doc.pdf", R"({"quality":{"type":"original"}})",
       both(pdf("1.7", {"jpeg 300", "jpeg 300"}), not_larger)},
      // At 300 dpi the images stay as large as they came, the document comes out larger, and the
      // retry's next quality, balanced, writes it.
      {"quality-high", "doc.pdf", R"({"quality":{"type":"high"}})",
       pdf("1.5", {"image 200", "jpeg 200"})},
      {"quality-balanced", "doc.pdf", R"({"quality":{"type":"balanced"}})",
       pdf("1.5", {"image 200", "jpeg 200"})},
      {"quality-low", "doc.pdf", R"({"quality":{"type":"low"}})",
       pdf("1.5", {"image 96", "jpeg 96"})},
      {"pdf-1.4", "doc.pdf", R"({"compatibility":{"type":"1.4"}})",
       pdf("1.4", {"image 150", "jpeg 150"})},
      {"pdf-1.5", "doc.pdf", R"({"compatibility":{"type":"1.5"}})",
       pdf("1.5", {"image 150", "jpeg 150"})},
      {"pdf-2.0", "doc.pdf", R"({"compatibility":{"type":"2.0"}})",
       pdf("2.0", {"image 150", "jpeg 150"})},
      {"pdf-custom", "doc.pdf", R"({"compatibility":{"type":"custom","version":"1.6"}})",
       pdf("1.6", {"image 150", "jpeg 150"})},
      {"images-jpg", "doc.pdf", R"({"imagesFormat":{"type":"jpg"}})",
       pdf("1.5", {"jpeg 150", "jpeg 150"})},
      {"images-compatible", "doc.pdf", R"({"imagesFormat":{"type":"compatible"}})",
       pdf("1.5", {"image 150", "jpeg 150"})},
      {"images-untouched", "doc.pdf",
       R"({"imagesFormat":{"type":"untouched"},"imagesResize":{"type":"original"}})",
       pdf("1.5", {"jpeg 300", "jpeg 300"})},
      {"images-original-size", "doc.pdf", R"({"imagesResize":{"type":"original"}})",
       pdf("1.5", {"jpeg 300", "jpeg 300"})},
      {"metadata-removed", "doc.pdf", R"({"metadata":{"type":"removed"}})", title("")},
      // The guide's example: PDF 1.4, JPEG images rescaled, metadata removed.
      {"guide-example", "doc.pdf",
       R"({"quality":{"type":"medium"},"imagesFormat":{"type":"jpg"},"imagesResize":{"type":"rescaled"},)"
       R"("metadata":{"type":"removed"},"compatibility":{"type":"1.4"}})",
       both(pdf("1.4", {"jpeg 150", "jpeg 150"}), title(""))},
      {"refused-webp", "doc.pdf", R"({"imagesFormat":{"type":"webp"}})", nullptr,
       R"(preset "imagesFormat" option "webp": no PDF version holds WebP images)"},
      // JPEG 2000 at every version that holds it: each image, drawn as it was.
      {"images-jp2", "doc.pdf", R"({"imagesFormat":{"type":"jp2"}})",
       both(pdf("1.5", {"jpx 150", "jpx 150"}), draws_like_input)},
      {"images-jp2-1.5", "doc.pdf",
       R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"1.5"},"quality":{"type":"low"}})",
       both(pdf("1.5", {"jpx 96", "jpx 96"}), draws_like_input)},
      {"images-jp2-2.0", "doc.pdf",
       R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"2.0"},)"
       R"("imagesResize":{"type":"original"}})",
       both(pdf("2.0", {"jpx 300", "jpx 300"}), draws_like_input)},
      {"images-jp2-custom", "doc.pdf",
       R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"custom","version":"1.6"},)"
       R"("metadata":{"type":"removed"}})",
       both(pdf("1.6", {"jpx 150", "jpx 150"}), title(""))},
      {"refused-jp2-in-1.4", "doc.pdf",
       R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"1.4"}})", nullptr,
       R"(preset "imagesFormat" option "jp2": PDF 1.4 holds no JPEG 2000 images)"},
      {"refused-shape", "doc.pdf", R"({"compatibility":{"type":"custom","version":"3.0"}})",
       nullptr,
       R"(preset "compatibility" option "custom": "version" must be one of "1.3", "1.4", "1.5", )"
       R"("1.6", "1.7", "2.0")"},
  };
}

struct MediaTable {
  const char* name;
  std::vector<PresetCase> (*cases)();
};
void PrintTo(const MediaTable& t, std::ostream* out) {
  *out << t.name;
}

class MediaPresetsTest : public MainJobTest, public ::testing::WithParamInterface<MediaTable> {};

// Every case of a media type's table posted to POST /v1/files of the running built program at
// once, each file in a folder of its own: each output is what its presets ask for, read back by
// exiftool, ffprobe, identify, pdfinfo and pdfimages; a kept format never comes out larger than
// its input where the table says so; each refusal ends its file in an error naming the key and
// the ids offered, with nothing written.
TEST_P(MediaPresetsTest, EachPresetOfTheTableMakesWhatItAsks) {
  ASSERT_NO_FATAL_FAILURE(fill_root_for_program());
  const fs::path fixtures = work_ / "fixtures";
  auto made = make_preset_fixtures(fixtures);
  ASSERT_TRUE(made) << made.error().debug_text();
  const std::vector<PresetCase> cases = GetParam().cases();
  Json files = Json::array();
  std::map<std::string, const PresetCase*> by_input;
  for (const PresetCase& c : cases) {
    const fs::path folder = work_ / "cases" / c.name;
    fs::create_directories(folder);
    const fs::path input = folder / (std::string("in") + fs::path(c.fixture).extension().string());
    fs::copy_file(fixtures / c.fixture, input);
    files.push_back(
        {{"inputFileAbsolutePath", input.string()}, {"presets", Json::parse(c.presets)}});
    by_input[input.string()] = &c;
  }

  LoggedProgram program_run(program());
  ASSERT_TRUE(program_run.logged("initialisation task finished")) << program_run.log();
  const CurlAnswer posted =
      curl(with_secret({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                        Json{{"files", files}}.dump(), api("/v1/files")}));
  ASSERT_EQ(posted.status, 200) << posted.body;

  // Each file's status once every file has finished: "completed", or the error's text.
  std::map<std::string, std::string> ended;
  std::string last_listed;
  const bool finished = wait_until(
      [&] {
        const CurlAnswer listed = curl(with_secret({api("/v1/files")}));
        last_listed = listed.body;
        if (listed.status != 200) return false;
        ended.clear();
        const Json tracked = Json::parse(listed.body).at("files");
        for (const auto& [id, file] : tracked.items()) {
          const Json& status = file.at("status");
          const std::string type = status.value("type", "");
          if (type == "completed") ended[file.at("inputPath")] = "completed";
          if (type == "error") ended[file.at("inputPath")] = status.value("error", "error");
        }
        if (ended.size() == cases.size()) return true;
        std::this_thread::sleep_for(250ms);
        return false;
      },
      180s);
  ASSERT_TRUE(finished) << ended.size() << " of " << cases.size() << " ended: " << last_listed;

  for (const auto& [input, c] : by_input) {
    SCOPED_TRACE(c->name);
    const std::string& status = ended.at(input);
    const std::optional<fs::path> out = output_beside(fs::path(input));
    if (c->refusal != nullptr) {
      EXPECT_THAT(status, ::testing::HasSubstr(c->refusal));
      EXPECT_FALSE(out.has_value()) << *out;
      continue;
    }
    ASSERT_EQ(status, "completed");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(c->check(input, *out), "") << *out;
  }
  EXPECT_TRUE(program_run.running()) << program_run.log();
  program_run.signal(SIGTERM);
  EXPECT_EQ(program_run.ended_within(5s), std::optional<int>(0)) << program_run.log();
}

INSTANTIATE_TEST_SUITE_P(TheBuiltProgram, MediaPresetsTest,
                         ::testing::Values(MediaTable{"Images", &image_cases},
                                           MediaTable{"Gif", &gif_cases},
                                           MediaTable{"Pdf", &pdf_cases}),
                         [](const ::testing::TestParamInfo<MediaTable>& info) {
                           return std::string(info.param.name);
                         });

// The guide's GIF example through MCP `tarnwhistle_process_files` with the MCP SDK's client:
// the WebM it names, at half the size, 15 frames a second.
TEST_F(MainJobTest, TheGuidesGifExampleThroughMcpComesOutAsTheWebmItNames) {
  ASSERT_NO_FATAL_FAILURE(fill_root_for_program());
  const fs::path fixtures = work_ / "fixtures";
  auto made = make_preset_fixtures(fixtures);
  ASSERT_TRUE(made) << made.error().debug_text();
  LoggedProgram program_run(program());
  ASSERT_TRUE(program_run.logged("initialisation task finished")) << program_run.log();
  const fs::path out_dir = work_ / "mcp-out";
  auto run = features::mcpserver::testing::run_node_client(
      "tests/node/mcp_workflow_client.mjs",
      {api("/mcp"), secret_, (fixtures / "anim.gif").string(), out_dir.string(), "animation-small",
       R"({"quality":{"type":"medium"},"resolution":{"type":"0.5x"},"outputFormat":{"type":"webm"},)"
       R"("framerate":{"type":"15"},"gifPalette":{"type":"enhanced"}})"});
  ASSERT_TRUE(run) << run.error().full_text() << program_run.log();
  ASSERT_EQ((*run)["file"]["status"]["type"], "completed") << (*run)["file"].dump();
  EXPECT_EQ(video("vp9 80x60 15/1 30")(fixtures / "anim.gif", out_dir / "animation-small.webm"),
            "");
  EXPECT_TRUE(program_run.running()) << program_run.log();
  program_run.signal(SIGTERM);
  EXPECT_EQ(program_run.ended_within(5s), std::optional<int>(0)) << program_run.log();
}

}  // namespace media_presets

// The built program killed with SIGKILL while it compresses a clip saved into its watched folder,
// its tool killed with it: the next start on the same root lists the clip among what the folder
// already holds, and still processes it, once, from the store's word that it was handed over and
// not done. Its output, beside it in the watched folder, is never taken as an input.
TEST_F(MainJobTest, AWatchedClipWhoseJobAKilledProgramLeftIsProcessedOnceAfterTheRestart) {
  namespace us = features::usersettings;
  const fs::path watched = work_ / "watched";
  fs::create_directories(watched);
  ASSERT_NO_FATAL_FAILURE(
      fill_root_for_program({{us::kWatchDirectoriesKey, Json::array({watched.string()}).dump()},
                             {us::kEnableWatchDirectoriesKey, "true"},
                             {us::kDropDirectoriesDepthKey, R"({"type":"unlimited"})"}}));
  fs::create_directories(work_ / "in");
  auto clip = make_test_clip(work_ / "in", {.seconds = 40});
  ASSERT_TRUE(clip) << clip.error().debug_text();
  const fs::path input = watched / "clip.mp4";
  {
    LoggedProgram first(program());
    ASSERT_TRUE(first.logged("folders watched for new files: 1")) << first.log();
    fs::copy_file(*clip, input);
    const auto tool = first.wait_for_tool(input);
    ASSERT_TRUE(tool) << first.log();
    first.signal(SIGKILL);
    ::kill(-tool->group, SIGKILL);
    ASSERT_TRUE(first.ended_within(5s)) << first.log();
    ASSERT_TRUE(wait_until([&] { return group_gone(tool->group); }, 5s));
  }
  const std::regex named(R"(clip [0-9]+\.mp4)");
  const auto outputs = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(watched))
      if (std::regex_match(entry.path().filename().string(), named)) out.push_back(entry.path());
    return out;
  };
  ASSERT_EQ(outputs(), std::vector<fs::path>{});

  LoggedProgram second(program());
  ASSERT_TRUE(
      second.logged("watched files handed over again, not done when the program last "
                    "ended: 1"))
      << second.log();
  std::map<std::string, std::string> sources;
  std::string last_listed;
  const auto done = [&] {
    const CurlAnswer listed = curl(with_secret({api("/v1/files")}));
    last_listed = std::to_string(listed.status) + " " + listed.body;
    if (listed.status != 200) return false;
    sources.clear();
    bool completed = false;
    const Json files = Json::parse(listed.body).at("files");
    for (const auto& [id, file] : files.items()) {
      sources[file.at("inputPath").get<std::string>()] = file.at("fileSource").at("type");
      completed = completed || file.at("status").at("type").get<std::string>() == "completed";
    }
    return completed;
  };
  ASSERT_TRUE(wait_until(done, 180s)) << last_listed << second.log();
  // Time for a second hand-over or a taken output to show.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(wait_until(done, 10s));
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{input.string(), "WATCH_DIRECTORIES"}}));
  ASSERT_EQ(outputs().size(), 1u) << fmt::format("{}", fmt::join(written_beside(input), ", "));
  EXPECT_LT(fs::file_size(outputs().front()), fs::file_size(input));
  auto in_seconds = probe_duration_seconds(input);
  auto out_seconds = probe_duration_seconds(outputs().front());
  ASSERT_TRUE(in_seconds && out_seconds);
  EXPECT_NEAR(*out_seconds, *in_seconds, 0.1);
  second.signal(SIGTERM);
  EXPECT_EQ(second.ended_within(5s), std::optional<int>(0)) << second.log();

  // Done: a third start hands nothing over again.
  LoggedProgram third(program());
  ASSERT_TRUE(third.logged("folders watched for new files: 1")) << third.log();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(third.log().find("handed over again"), std::string::npos) << third.log();
  third.signal(SIGTERM);
  EXPECT_EQ(third.ended_within(5s), std::optional<int>(0)) << third.log();
}

// The built program on a data root a first start has filled, with a long clip compressing: a
// signal that cannot be answered cancels the job and ends the program at once, every process it
// started gone and no output, run folder or temporary output left; Ctrl-C asks, and the fourth
// within ten seconds cancels and quits, leaving as little. The next start on the same root then
// compresses a clip as on a fresh one. The program's own hosts are not reachable here, so it works
// with what the first start installed from the same configuration.
TEST_F(MainJobTest, TheBuiltProgramAnswersSigtermAndSigintWhileALongClipCompresses) {
  ASSERT_NO_FATAL_FAILURE(fill_root_for_program());
  fs::create_directories(work_ / "long");
  auto clip = make_test_clip(work_ / "long", {.seconds = 300});
  ASSERT_TRUE(clip) << clip.error().debug_text();
  const auto clip_size = fs::file_size(*clip);
  // The input as it was and nothing written beside it.
  const auto untouched = [&] {
    EXPECT_EQ(fs::file_size(*clip), clip_size);
    EXPECT_EQ(written_beside(*clip), std::vector<std::string>{});
  };
  // What a job left anywhere on the root: a temporary output, a run folder.
  const auto job_leftovers = [&] {
    std::vector<std::string> out;
    for (const std::string& path : entries_below(xdg_.root())) {
      if (path.find(".tarnwhistle-tmp-") != std::string::npos ||
          path.find("temporary-jsext/") != std::string::npos)
        out.push_back(path);
    }
    return out;
  };

  {
    SCOPED_TRACE("SIGINT idle");
    LoggedProgram idle(program());
    ASSERT_TRUE(idle.logged("initialisation task finished")) << idle.log();
    idle.signal(SIGINT);
    EXPECT_EQ(idle.ended_within(5s), std::optional<int>(0)) << idle.log();
  }
  {
    SCOPED_TRACE("SIGTERM busy");
    LoggedProgram busy(program_compressing(*clip));
    const auto tool = busy.wait_for_tool(*clip);
    ASSERT_TRUE(tool) << busy.log();
    const auto started = busy.tree();
    busy.signal(SIGTERM);
    EXPECT_EQ(busy.ended_within(5s), std::optional<int>(0)) << busy.log();
    // The exit waited for the cancelled job's own clean-up.
    EXPECT_EQ(job_leftovers(), std::vector<std::string>{}) << busy.log();
    EXPECT_TRUE(wait_until([&] { return group_gone(tool->group); }, 2s));
    EXPECT_TRUE(wait_until([&] { return left_running(started).empty(); }, 2s))
        << fmt::format("{}", fmt::join(left_running(started), ", "));
    untouched();
  }
  {
    SCOPED_TRACE("SIGINT busy, then three more");
    LoggedProgram busy(program_compressing(*clip));
    const auto tool = busy.wait_for_tool(*clip);
    ASSERT_TRUE(tool) << busy.log();
    busy.signal(SIGINT);
    ASSERT_TRUE(busy.logged("a fourth exit request within ten seconds cancels the work and quits"))
        << busy.log();
    ASSERT_TRUE(busy.logged("Files are still being processed.", 10s)) << busy.log();
    EXPECT_TRUE(busy.running());
    EXPECT_FALSE(group_gone(tool->group));
    const auto started = busy.tree();
    // Two signals of one kind close together can merge into one pending signal: they are spaced.
    for (int sent = 2; sent <= 4; ++sent) {
      std::this_thread::sleep_for(300ms);
      if (sent < 4) {
        EXPECT_TRUE(busy.running()) << sent;
      }
      busy.signal(SIGINT);
    }
    EXPECT_EQ(busy.ended_within(5s), std::optional<int>(0)) << busy.log();
    EXPECT_EQ(job_leftovers(), std::vector<std::string>{}) << busy.log();
    EXPECT_TRUE(wait_until([&] { return group_gone(tool->group); }, 2s));
    EXPECT_TRUE(wait_until([&] { return left_running(started).empty(); }, 2s))
        << fmt::format("{}", fmt::join(left_running(started), ", "));
    untouched();
  }
  {
    SCOPED_TRACE("the next start");
    fs::create_directories(work_ / "next");
    auto short_clip = make_test_clip(work_ / "next");
    ASSERT_TRUE(short_clip) << short_clip.error().debug_text();
    LoggedProgram next(program_compressing(*short_clip));
    ASSERT_TRUE(wait_until(
        [&] {
          const auto out = output_beside(*short_clip);
          return out && probe_duration_seconds(*out).has_value();
        },
        120s))
        << next.log();
    const fs::path out = *output_beside(*short_clip);
    EXPECT_LT(fs::file_size(out), fs::file_size(*short_clip));
    EXPECT_NEAR(*probe_duration_seconds(out), *probe_duration_seconds(*short_clip), 0.1);
    EXPECT_EQ(job_leftovers(), std::vector<std::string>{}) << next.log();
    untouched();
    next.signal(SIGTERM);
    EXPECT_EQ(next.ended_within(5s), std::optional<int>(0)) << next.log();
  }
}

// The figure: SIGTERM to the end of the process with a job running, against the same program
// idle, alternating in one run.
TEST_F(MainJobTest, SigtermEndsTheBuiltProgramAsSoonWithAJobRunningAsIdle) {
  ASSERT_NO_FATAL_FAILURE(fill_root_for_program());
  fs::create_directories(work_ / "long");
  auto clip = make_test_clip(work_ / "long", {.seconds = 300});
  ASSERT_TRUE(clip) << clip.error().debug_text();

  std::vector<double> idle_ms;
  std::vector<double> busy_ms;
  for (int run = 0; run < 20; ++run) {
    const bool busy = run % 2 == 1;
    SCOPED_TRACE(fmt::format("run {} {}", run, busy ? "busy" : "idle"));
    LoggedProgram program(busy ? program_compressing(*clip) : this->program());
    if (busy)
      ASSERT_TRUE(program.wait_for_tool(*clip)) << program.log();
    else
      ASSERT_TRUE(program.logged("initialisation task finished")) << program.log();
    std::chrono::steady_clock::duration took{};
    const auto started = program.tree();
    program.signal(SIGTERM);
    ASSERT_EQ(program.ended_within(5s, &took), std::optional<int>(0)) << program.log();
    EXPECT_TRUE(wait_until([&] { return left_running(started).empty(); }, 2s))
        << fmt::format("{}", fmt::join(left_running(started), ", "));
    (busy ? busy_ms : idle_ms).push_back(std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(written_beside(*clip), std::vector<std::string>{});
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double idle = median(idle_ms);
  const double busy = median(busy_ms);
  RecordProperty("sigterm_idle_median_ms", std::to_string(idle));
  RecordProperty("sigterm_busy_median_ms", std::to_string(busy));
  std::printf(
      "SIGTERM to process end: busy median %.1f ms (longest %.1f), idle median %.1f ms "
      "(longest %.1f), difference %.1f ms\n",
      busy, std::ranges::max(busy_ms), idle, std::ranges::max(idle_ms), busy - idle);
}

}  // namespace
}  // namespace tw::testing::e2e
