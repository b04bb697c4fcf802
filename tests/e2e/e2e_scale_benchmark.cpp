// Ten thousand small files handed to the built program, measured from outside as a user of it
// would: the run build's program (build-run/, as scripts/run builds it) started as a process of its
// own on a data root its first start filled from the content served on loopback, its HTTP API
// driven over a socket, its resident size and disk writes read from /proc. Every figure is a ratio
// against a baseline of the same run, each the median of the rounds, which alternate: the program
// with the count, the same tools' command lines run bare, the program with a tenth of the count.
//
// - post_ratio: POST "/v1/files" of the count's small PNGs (16x16, 251 bytes), from the request
//   to the answer, against a stat-open-read walk of the same paths just before it.
// - rss_answer_kb: VmRSS at the answer minus VmRSS idle before the POST, per tracked file;
//   rss_done_kb: VmRSS when the last file completed minus idle, per completed file.
// - batch_ratio: from the POST to the last file completed (watched with GET "/v1/files"), against
//   the command lines the program ran for one file (its jobs' and its preview's, read with strace
//   from a calibration run) run bare for every file, four files at a time, each file's lines in
//   turn; the image jobs are set to four at a time.
// - per_file_ratio: batch time per file with the count tracked against with a tenth of it.
// - disk_kb: /proc/PID/io write_bytes of the program (its tools' writes are added to it as it
//   reaps them) from the POST to the last completion, minus the outputs' and previews' sizes, per
//   file.
// - get_ratio: GET "/v1/files" with the count tracked, one keep-alive client, against a bare
//   loopback server sending the same bytes, requests alternated, median of 20 each.
//
// The program needs the fixed loopback ports of the run build's configuration: the benchmark moves
// itself into a network namespace of its own first (so it runs as root), where those ports are
// free whatever else runs on the machine. TW_SCALE_FILES (10000) and TW_SCALE_ROUNDS (3) set the
// count and the rounds; TW_SCALE_DIR the scratch folder (a fresh one below the temporary folder).
// TW_SCALE_ANSWER_ONLY=1 ends each round at the POST's answer and runs only the program's rounds
// at the count, with no calibration: post_ratio and rss_answer_kb in a minute or two a round
// instead of half an hour. ASAN_OPTIONS and UBSAN_OPTIONS, when set, go on to the program, for a
// run build configured with TW_SANITIZE.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_bare_baselines.h"
#include "e2e/e2e_http_client.h"
#include "e2e/e2e_tiny_pngs.h"
#include "features/common/media_type.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "run-prepare/run_prepare.h"
#include "service/kv_store/kv_table.h"
#include "support/free_port.h"
#include "support/test_paths.h"
#include "utils/text.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The run build's configuration names these for its content and releases hosts.
constexpr int kContentPort = 47801;
constexpr int kReleasesPort = 47802;
constexpr int kParallel = 4;
constexpr int kGetRepeats = 20;
constexpr char kPreviews[] = "previews-media";

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One field of a /proc file of `pid` in bytes ("VmRSS:" in kB, "write_bytes:" in bytes); 0 when
// the process is gone.
std::uint64_t proc_field(pid_t pid, const char* file, std::string_view field, std::uint64_t unit) {
  std::istringstream in(read_file(fmt::format("/proc/{}/{}", pid, file)));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * unit;
  return 0;
}
std::uint64_t resident(pid_t pid) {
  return proc_field(pid, "status", "VmRSS:", 1024);
}
std::uint64_t written(pid_t pid) {
  return proc_field(pid, "io", "write_bytes:", 1);
}

// A child process whose output goes to a log file; killed and reaped if still running at the end.
class Spawned {
 public:
  Spawned(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const fs::path& log) {
    std::vector<char*> argv, envp;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                                   env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  // Its children go first: strace, ended, lets the program it traces run on.
  ~Spawned() {
    if (pid_ <= 0 || status_) return;
    std::istringstream children(read_file(fmt::format("/proc/{0}/task/{0}/children", pid_)));
    for (pid_t child = 0; children >> child;)
      ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    (void)wait();
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return pid_; }
  bool running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  int wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }
  // SIGTERM, then SIGKILL when it has not ended within `limit`.
  void stop(std::chrono::seconds limit = 30s) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + limit;
    while (running() && Clock::now() < until)
      std::this_thread::sleep_for(50ms);
    if (running()) ::kill(pid_, SIGKILL);
    (void)wait();
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit,
              std::chrono::milliseconds every = 200ms) {
  const auto until = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

std::uint64_t size_below(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  return total;
}

// A program's whole home for one round: its data root (the XDG data folder), configuration,
// cache and runtime folders.
struct Home {
  fs::path root;
  fs::path data() const { return root / "data"; }
  fs::path config() const { return root / "config"; }
  fs::path cache() const { return root / "cache"; }
  fs::path runtime() const { return root / "runtime"; }
  std::vector<std::string> env() const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + (root / "home").string(),
                                 "XDG_DATA_HOME=" + data().string(),
                                 "XDG_CONFIG_HOME=" + config().string(),
                                 "XDG_CACHE_HOME=" + cache().string(),
                                 "XDG_RUNTIME_DIR=" + runtime().string()};
    // A run build made with the sanitizers reports into the program's log, which goes with its
    // round: their log_path has the reports kept where the caller wants them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
    return env;
  }
  // A copy of `filled`'s folders but the runtime folder, made fresh (a socket is not copied).
  void copy_of(const Home& filled) const {
    fs::create_directories(root);
    for (const char* folder : {"data", "config", "cache", "home"})
      fs::copy(filled.root / folder, root / folder,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    make_folders();
  }
  void make_folders() const {
    for (const fs::path& p : {data(), config(), cache(), runtime(), root / "home"})
      fs::create_directories(p);
    fs::permissions(runtime(), fs::perms::owner_all);
  }
};

// The loopback device of a fresh network namespace is down.
void loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &req) != 0) throw std::runtime_error("no loopback");
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s, SIOCSIFFLAGS, &req) != 0) throw std::runtime_error("loopback stays down");
  ::close(s);
}

// strace's quoted string at `at` (just past the opening quote), C escapes undone.
std::string unquote(const std::string& text, std::size_t& at) {
  std::string out;
  while (at < text.size() && text[at] != '"') {
    char c = text[at++];
    if (c == '\\' && at < text.size()) {
      c = text[at++];
      switch (c) {
        case 'n':
          c = '\n';
          break;
        case 't':
          c = '\t';
          break;
        case 'x':
          c = static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16));
          at += 2;
          break;
        default:
          if (c >= '0' && c <= '7') {
            int v = c - '0';
            for (int k = 0; k < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++k)
              v = v * 8 + (text[at++] - '0');
            c = static_cast<char>(v);
          }
      }
    }
    out += c;
  }
  ++at;
  return out;
}

struct Exec {
  double at = 0;  // seconds since the epoch
  std::vector<std::string> args;
};

// The successful execve calls of an `strace -f -ttt -e trace=execve` log.
std::vector<Exec> execs_in(const fs::path& log) {
  std::vector<Exec> out;
  std::istringstream in(read_file(log));
  const std::regex line_re(R"(^\d+ +(\d+\.\d+) execve\(")");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re) || !line.ends_with(" = 0")) continue;
    Exec e{.at = std::stod(m[1])};
    std::size_t at = static_cast<std::size_t>(m.position(0) + m.length(0));
    (void)unquote(line, at);
    at = line.find('[', at);
    if (at == std::string::npos) continue;
    ++at;
    while (at < line.size() && line[at] == '"') {
      ++at;
      e.args.push_back(unquote(line, at));
      if (line.compare(at, 2, ", ") == 0) at += 2;
    }
    out.push_back(std::move(e));
  }
  return out;
}

double epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct ProgramRound {
  double walk_ms = 0;
  double post_ms = 0;
  double batch_ms = 0;
  double idle_rss = 0;
  double answer_rss = 0;
  double done_rss = 0;
  double written = 0;
  double outputs = 0;
  double previews = 0;
  double completed = 0;
  double failed = 0;
  double get_ms = 0;
  double bare_get_ms = 0;
  double get_bytes = 0;
};

class ScaleRun {
 public:
  ScaleRun() {
    work_ = std::getenv("TW_SCALE_DIR") && *std::getenv("TW_SCALE_DIR")
                ? fs::path(std::getenv("TW_SCALE_DIR"))
                : fs::temp_directory_path() / fmt::format("tw-scale-bench-{}", ::getpid());
    fs::remove_all(work_);
    fs::create_directories(work_);
    run_build_ = source_root() / "build-run";
    program_ = run_build_ / "src/app/tarnwhistle";
    if (!fs::exists(program_))
      throw std::runtime_error(program_.string() +
                               " is missing: scripts/build --run tarnwhistle tw_content_builder "
                               "tw_content_server tw_run_prepare");
    make_content();
    fill_root();
    if (!answer_only()) calibrate();
  }
  static bool answer_only() { return env_int("TW_SCALE_ANSWER_ONLY", 0) != 0; }
  ~ScaleRun() {
    if (server_) server_->stop();
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // The program on a fresh copy of the filled root with `count` new PNGs handed in by one POST.
  ProgramRound program_round(int count, const std::string& name) {
    ProgramRound r;
    const Home home{work_ / name};
    home.copy_of(template_);
    const auto paths = write_tiny_pngs(home.root / "in", count, "img-", kSmallPng);
    Spawned program({program_.string()}, home.env(), home.root / "program.log");
    if (!started(program, home.root / "program.log"))
      throw std::runtime_error("no start: " + (home.root / "program.log").string());
    std::this_thread::sleep_for(2s);
    const auto post = api_request(http::verb::post, "/v1/files", files_body(paths), secret_);
    const auto list = api_request(http::verb::get, "/v1/files", "", secret_);
    LoopbackClient client(api_port_);
    (void)bare_stat_open_read(paths);
    r.walk_ms = bare_stat_open_read(paths);
    r.idle_rss = static_cast<double>(resident(program.pid()));
    const double written_before = static_cast<double>(written(program.pid()));
    const auto began = Clock::now();
    auto answer = client.send(post);
    r.post_ms = millis_since(began);
    r.answer_rss = static_cast<double>(resident(program.pid()));
    if (answer.result_int() != 200)
      throw std::runtime_error("POST: " + answer.body().substr(0, 300));
    if (answer_only()) {
      program.stop();
      fs::remove_all(home.root);
      return r;
    }

    // Ended: completed or failed, as GET "/v1/files" says; polled often enough that its
    // granularity stays small against the batch.
    const auto every = count > 2000 ? 1000ms : 250ms;
    std::string body;
    const bool ended = wait_for(
        [&] {
          auto res = client.send(list);
          if (res.result_int() != 200) return false;
          body = std::move(res.body());
          std::size_t completed = 0, failed = 0;
          const Json files = Json::parse(body).at("files");
          for (const auto& [id, file] : files.items()) {
            const std::string type = file.at("status").value("type", "");
            completed += type == "completed" ? 1 : 0;
            failed += type == "error" ? 1 : 0;
          }
          r.completed = static_cast<double>(completed);
          r.failed = static_cast<double>(failed);
          return completed + failed >= paths.size();
        },
        7200s, every);
    r.batch_ms = millis_since(began);
    r.done_rss = static_cast<double>(resident(program.pid()));
    r.written = static_cast<double>(written(program.pid())) - written_before;
    if (!ended) throw std::runtime_error("the batch did not end");

    std::set<std::string> inputs(paths.begin(), paths.end());
    for (const auto& entry : fs::directory_iterator(home.root / "in"))
      if (!inputs.contains(entry.path().string()))
        r.outputs += static_cast<double>(entry.file_size());
    r.previews = static_cast<double>(size_below(home.data() / "com.tarnwhistle" / kPreviews));

    // The list with every file tracked against the same bytes from a bare server, alternated.
    r.get_bytes = static_cast<double>(body.size());
    {
      BareServer bare(body, "application/json");
      LoopbackClient bare_client(bare.port());
      std::string failure;
      const auto alternated = alternated_medians(client, bare_client, list, kGetRepeats, failure);
      if (!alternated) throw std::runtime_error("GET " + failure);
      r.get_ms = alternated->ours_ms;
      r.bare_get_ms = alternated->bare_ms;
    }
    program.stop();
    fs::remove_all(home.root);
    return r;
  }

  // The calibrated command lines for `count` files, each file in a folder of its own, run bare.
  // `tools_written`: what the tools wrote to disk, from this process's /proc/self/io, which adds
  // each child's writes as it is reaped.
  double bare_round(int count, const std::string& name, std::size_t* failed,
                    double* tools_written = nullptr) {
    const fs::path root = work_ / name;
    std::vector<std::vector<std::vector<std::string>>> jobs;
    for (int i = 0; i < count; ++i) {
      const fs::path mine = root / fmt::format("{:05}", i);
      std::vector<std::vector<std::string>> lines;
      for (const auto& line : lines_) {
        std::vector<std::string> args = line;
        for (std::size_t a = 1; a < args.size(); ++a) {
          args[a] = replace_all(args[a], calibration_root_.string(), mine.string());
          if (args[a].starts_with(mine.string()))
            fs::create_directories(fs::path(args[a]).parent_path());
        }
        lines.push_back(std::move(args));
      }
      fs::create_directories(mine / "in");
      std::ofstream(mine / calibration_input_rel_, std::ios::binary)
          .write(reinterpret_cast<const char*>(kSmallPng), sizeof kSmallPng);
      jobs.push_back(std::move(lines));
    }
    const auto written_before = written(::getpid());
    const double took = run_bare(jobs, kParallel, failed);
    if (tools_written)
      *tools_written =
          static_cast<double>(written(::getpid())) - static_cast<double>(written_before);
    fs::remove_all(root);
    return took;
  }

  const std::vector<std::vector<std::string>>& lines() const { return lines_; }

 private:
  // Its start has finished, as its log says.
  static bool started(Spawned& program, const fs::path& log) {
    return wait_for(
        [&] {
          if (!program.running()) throw std::runtime_error("the program ended: " + read_file(log));
          return read_file(log).find("initialisation task finished") != std::string::npos;
        },
        180s);
  }

  void make_content() {
    const std::string cache = read_file(run_build_ / "CMakeCache.txt");
    std::smatch m;
    std::string sqlcipher;
    if (std::regex_search(cache, m, std::regex("TW_SQLCIPHER_SOURCE_DIR:INTERNAL=([^\n]*)")))
      sqlcipher = m[1];
    const std::string lists = read_file(source_root() / "CMakeLists.txt");
    std::string version;
    if (std::regex_search(lists, m, std::regex(R"(project\(tarnwhistle VERSION ([0-9.]*))")))
      version = m[1];
    content_ = work_ / "content-root";
    Spawned builder({(run_build_ / "tools/content-builder/content-builder").string(), "--source",
                     (source_root() / "content").string(), "--output", content_.string(),
                     "--content-url", fmt::format("http://127.0.0.1:{}", kContentPort),
                     "--releases-url", fmt::format("http://127.0.0.1:{}", kReleasesPort), "--key",
                     (run_build_ / "src/zodovud/config/test_signing_private_key.pem").string(),
                     "--sqlcipher-source", sqlcipher, "--media-extensions",
                     (work_ / "media-extensions.txt").string(), "--release-version", version},
                    {}, work_ / "content-builder.log");
    if (builder.wait() != 0)
      throw std::runtime_error("content-builder: " + read_file(work_ / "content-builder.log"));
    server_.emplace(
        std::vector<std::string>{(run_build_ / "tools/content-server/content-server").string(),
                                 "--root", content_.string(), "--content-port",
                                 std::to_string(kContentPort), "--releases-port",
                                 std::to_string(kReleasesPort)},
        std::vector<std::string>{}, work_ / "content-server.log");
    if (!wait_for(
            [&] {
              return read_file(work_ / "content-server.log").find(" files") != std::string::npos;
            },
            60s))
      throw std::runtime_error("content-server: " + read_file(work_ / "content-server.log"));
  }

  // Every tool of the manifest unpacked under the data root, as the first start leaves them.
  bool tools_unpacked(const Home& home) const {
    const Json manifest = Json::parse(read_file(content_ / "remote-config/manifest/v1.json"));
    for (const auto& tool :
         manifest.at("dependencies_sideloaded").at("linux-x64").at("executables")) {
      const fs::path path = home.data() / "com.tarnwhistle/dependencies_executable" /
                            tool.at("name").get<std::string>() /
                            tool.at("archive_path").get<std::string>();
      if (::access(path.c_str(), X_OK) != 0) return false;
      std::string sum;
      if (FILE* p = ::popen(fmt::format("sha256sum '{}'", path.string()).c_str(), "r")) {
        char buffer[128] = {};
        if (std::fgets(buffer, sizeof buffer, p)) sum = buffer;
        ::pclose(p);
      }
      if (!sum.starts_with(tool.at("download_sha256").get<std::string>())) return false;
    }
    return true;
  }

  // The data root a first start fills, with the automation API on, its secret, and the image
  // jobs four at a time; each round starts on a copy of it.
  void fill_root() {
    template_ = Home{work_ / "template"};
    template_.make_folders();
    api_port_ = unclaimed_port();
    {
      auto prepared =
          tools::run_prepare::run_prepare({.data_home = template_.data(),
                                           .api_port = api_port_,
                                           .secret_file = work_ / "secret/api-secret",
                                           .watch_directory = template_.root / "watch"});
      if (!prepared) throw std::runtime_error(prepared.error().debug_text());
      secret_ = read_file(work_ / "secret/api-secret");
      boost::asio::thread_pool blocking(2);
      boost::asio::thread_pool tasks(1);
      auto settings = tools::run_prepare::run_settings_open(
          template_.data(), blocking.get_executor(), tasks.get_executor());
      if (!settings) throw std::runtime_error(settings.error().debug_text());
      auto stored = runtime::block_on(
          tasks.get_executor(),
          service::kv_store::kv_store_set<std::uint64_t>(
              settings->store.table(),
              features::usersettings::concurrent_jobs_key(features::common::MediaType::image),
              kParallel));
      if (!stored) throw std::runtime_error(stored.error().debug_text());
      runtime::block_on(tasks.get_executor(), service::kv_store::kv_store_close(settings->db));
    }
    Spawned first({program_.string()}, template_.env(), work_ / "first-start.log");
    if (!started(first, work_ / "first-start.log") ||
        !wait_for([&] { return tools_unpacked(template_); }, 180s, 1000ms))
      throw std::runtime_error("the first start did not install its tools: " +
                               read_file(work_ / "first-start.log"));
    first.stop();
  }

  // One file through the program under strace: every command line it ran after the POST, which
  // names paths below this round's folder; the bare rounds replace that folder with one per file.
  void calibrate() {
    const Home home{work_ / "calibration"};
    home.copy_of(template_);
    calibration_root_ = home.root;
    const auto paths = write_tiny_pngs(home.root / "in", 1, "cal-", kSmallPng);
    calibration_input_rel_ = fs::relative(paths[0], home.root);
    std::vector<std::string> args{"/usr/bin/strace",
                                  "-f",
                                  "-qq",
                                  "-ttt",
                                  "--seccomp-bpf",
                                  "-e",
                                  "trace=execve",
                                  "-e",
                                  "signal=none",
                                  "-s",
                                  "65536",
                                  "-o",
                                  (work_ / "calibration.strace").string(),
                                  program_.string()};
    Spawned program(args, home.env(), home.root / "program.log");
    if (!started(program, home.root / "program.log"))
      throw std::runtime_error("no start under strace");
    std::this_thread::sleep_for(2s);
    LoopbackClient client(api_port_);
    const double posted = epoch_seconds();
    auto answer =
        client.send(api_request(http::verb::post, "/v1/files", files_body(paths), secret_));
    if (answer.result_int() != 200) throw std::runtime_error("POST: " + answer.body());
    const auto list = api_request(http::verb::get, "/v1/files", "", secret_);
    std::string type, listed;
    wait_for(
        [&] {
          listed = client.send(list).body();
          const Json files = Json::parse(listed).at("files");
          for (const auto& [id, file] : files.items())
            type = file.at("status").value("type", "");
          return type == "completed" || type == "error";
        },
        120s);
    if (type != "completed")
      throw std::runtime_error("the calibration file: " + listed.substr(0, 1000));
    // The preview may come after the job's end.
    std::this_thread::sleep_for(3s);
    // The program is ended, and strace with it.
    std::istringstream children(
        read_file(fmt::format("/proc/{0}/task/{0}/children", program.pid())));
    for (pid_t child = 0; children >> child;)
      ::kill(child, SIGTERM);
    if (!wait_for([&] { return !program.running(); }, 30s)) program.stop();
    for (Exec& e : execs_in(work_ / "calibration.strace")) {
      if (e.at < posted || e.args.empty()) continue;
      // The tool itself from the filled root, which every round's copy has too.
      e.args[0] = replace_all(e.args[0], home.root.string(), template_.root.string());
      lines_.push_back(std::move(e.args));
    }
    if (lines_.empty()) throw std::runtime_error("the calibration ran no tool");
    std::size_t failed = 0;
    (void)bare_round(1, "calibration-bare", &failed);
    if (failed != 0) throw std::runtime_error("the calibrated command lines fail run bare");
  }

  fs::path work_;
  fs::path run_build_;
  fs::path program_;
  fs::path content_;
  Home template_;
  fs::path calibration_root_;
  fs::path calibration_input_rel_;
  std::optional<Spawned> server_;
  std::uint16_t api_port_ = 0;
  std::string secret_;
  std::vector<std::vector<std::string>> lines_;
};

void BM_BuiltProgramAtScale(benchmark::State& state) {
  const int count = env_int("TW_SCALE_FILES", 10'000);
  const int rounds = env_int("TW_SCALE_ROUNDS", 3);
  const int tenth = std::max(1, count / 10);
  for (auto _ : state) {
    try {
      ScaleRun run;
      for (const auto& line : run.lines())
        std::printf("calibrated: %s\n", fmt::format("{}", fmt::join(line, " ")).c_str());
      std::vector<ProgramRound> big, small;
      std::vector<double> bare_ms, bare_written;
      for (int r = 0; r < rounds; ++r) {
        big.push_back(run.program_round(count, fmt::format("program-{}", r)));
        if (ScaleRun::answer_only()) {
          const ProgramRound& b = big.back();
          std::printf("round %d: post %.1f ms walk %.2f ms; idle %.1f MB answer %.1f MB\n", r,
                      b.post_ms, b.walk_ms, b.idle_rss / 1e6, b.answer_rss / 1e6);
          std::fflush(stdout);
          continue;
        }
        std::size_t failed = 0;
        double tools_written = 0;
        bare_ms.push_back(
            run.bare_round(count, fmt::format("bare-{}", r), &failed, &tools_written));
        bare_written.push_back(tools_written);
        if (failed) state.SkipWithError(fmt::format("{} bare lines failed", failed).c_str());
        small.push_back(run.program_round(tenth, fmt::format("program-tenth-{}", r)));
        const ProgramRound& b = big.back();
        std::printf(
            "round %d: post %.1f ms walk %.2f ms; idle %.1f MB answer %.1f MB done %.1f MB; "
            "batch %.1f s bare %.1f s tenth %.1f s; written %.1f MB (bare tools %.1f MB) outputs "
            "%.0f previews %.0f bytes; get %.2f ms bare %.2f ms (%.0f bytes); completed %.0f "
            "failed %.0f\n",
            r, b.post_ms, b.walk_ms, b.idle_rss / 1e6, b.answer_rss / 1e6, b.done_rss / 1e6,
            b.batch_ms / 1e3, bare_ms.back() / 1e3, small.back().batch_ms / 1e3, b.written / 1e6,
            bare_written.back() / 1e6, b.outputs, b.previews, b.get_ms, b.bare_get_ms, b.get_bytes,
            b.completed, b.failed);
        std::fflush(stdout);
      }
      const auto med = [&](auto field) {
        std::vector<double> v;
        for (std::size_t r = 0; r < big.size(); ++r)
          v.push_back(field(r));
        return median(std::move(v));
      };
      const double n = count;
      state.counters["files"] = n;
      state.counters["rounds"] = rounds;
      state.counters["post_ms"] = med([&](auto r) { return big[r].post_ms; });
      state.counters["walk_ms"] = med([&](auto r) { return big[r].walk_ms; });
      state.counters["post_ratio"] = med([&](auto r) { return big[r].post_ms / big[r].walk_ms; });
      state.counters["rss_answer_kb"] =
          med([&](auto r) { return (big[r].answer_rss - big[r].idle_rss) / n / 1024; });
      if (ScaleRun::answer_only()) continue;
      state.counters["rss_done_kb"] = med([&](auto r) {
        return (big[r].done_rss - big[r].idle_rss) / std::max(1.0, big[r].completed) / 1024;
      });
      state.counters["batch_s"] = med([&](auto r) { return big[r].batch_ms / 1e3; });
      state.counters["bare_s"] = med([&](auto r) { return bare_ms[r] / 1e3; });
      state.counters["batch_ratio"] = med([&](auto r) { return big[r].batch_ms / bare_ms[r]; });
      state.counters["per_file_ratio"] =
          med([&](auto r) { return (big[r].batch_ms / n) / (small[r].batch_ms / tenth); });
      state.counters["disk_kb"] = med(
          [&](auto r) { return (big[r].written - big[r].outputs - big[r].previews) / n / 1024; });
      // Not a target: what the same tools write run bare, and the program's writes beyond that.
      state.counters["bare_tools_kb"] = med([&](auto r) { return bare_written[r] / n / 1024; });
      state.counters["beyond_tools_kb"] =
          med([&](auto r) { return (big[r].written - bare_written[r]) / n / 1024; });
      state.counters["get_ms"] = med([&](auto r) { return big[r].get_ms; });
      state.counters["bare_get_ms"] = med([&](auto r) { return big[r].bare_get_ms; });
      state.counters["get_ratio"] = med([&](auto r) { return big[r].get_ms / big[r].bare_get_ms; });
      state.counters["failed"] = med([&](auto r) { return big[r].failed; });
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_BuiltProgramAtScale)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tw::testing::e2e

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread: every thread and child made later is in the namespace too.
  if (::unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "a network namespace of its own needs root: %s\n", std::strerror(errno));
    return 1;
  }
  tw::testing::e2e::loopback_up();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
