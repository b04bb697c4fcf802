// The start as a whole, watched from outside: each case runs tw_app_start_child as a child
// process with its own temporary HOME and XDG folders.
#include "lib/app_start.h"
#include "support/child_process.h"
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw::lib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

fs::path make_temp_root() {
  std::random_device rd;
  auto root =
      fs::temp_directory_path() / ("tw-start-test-" + std::to_string(rd()) + std::to_string(rd()));
  for (const char* sub : {"home", "data", "config", "runtime", "work"})
    fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all);
  return root;
}

// One child of tw_app_start_child in the given mode, with the root's own HOME and XDG folders;
// its standard error goes into a file of the root.
class Child {
 public:
  Child(const fs::path& root, const std::string& mode, std::vector<std::string> extra_args = {},
        const fs::path& cwd = {})
      : stderr_file_(root / ("stderr-" + std::to_string(counter_++))),
        process_(options(root, mode, std::move(extra_args), cwd, stderr_file_)) {}

  std::string line() { return process_.line(); }
  std::string until(std::string_view prefix) { return process_.until(prefix); }
  std::string rest() { return process_.rest(); }
  int wait() { return process_.wait(); }
  void signal(int sig) { process_.signal(sig); }
  pid_t pid() const { return process_.pid(); }
  std::string err() const {
    std::ifstream in(stderr_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static tw::testing::ChildOptions options(const fs::path& root, const std::string& mode,
                                           std::vector<std::string> extra_args, const fs::path& cwd,
                                           const fs::path& stderr_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      if (s.starts_with("HOME=") || s.starts_with("XDG_") || s.starts_with("TW_CHILD_MODE="))
        continue;
      env.push_back(s);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    env.push_back("TW_CHILD_MODE=" + mode);
    std::vector<std::string> args{tw::testing::build_path("src/lib/tw_app_start_child").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    tw::testing::ChildOptions o{.args = std::move(args),
                                .env = std::move(env),
                                .stderr_file = stderr_file,
                                .stdin_null = true};
    if (!cwd.empty()) o.cwd = cwd;
    return o;
  }

  static inline int counter_ = 0;
  fs::path stderr_file_;
  tw::testing::ChildProcess process_;
};

class AppStartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_ = make_temp_root();
};

// Every way the start can fail before the loop runs ends with 101, says why on standard error
// and reports nothing.
TEST_F(AppStartTest, FailuresBeforeTheLoopEndWith101AndReportNothing) {
  struct Case {
    const char* mode;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"config-fail",
       "failed-reading-app-config: config-read-invalid-app-config: expected `=` at line 3 column "
       "7"},
      {"start-throw", "reader blew up"},
      {"context-panic", "the generated context panicked during creation"},
      {"setup-fail", "init-app-error-service-locator: kv-store-invalid-table-name Bad"},
      {"setup-throw", "setup blew up"},
  };
  for (const auto& c : cases) {
    Child child(root_, c.mode);
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 101) << c.mode;
    EXPECT_THAT(child.err(), HasSubstr(c.stderr_text)) << c.mode;
    EXPECT_THAT(out, Not(HasSubstr("reported:"))) << c.mode;
    EXPECT_THAT(out, Not(HasSubstr("ready"))) << c.mode;
  }
}

TEST_F(AppStartTest, CheckpointsRunFromAnAbsoluteEntrypointThroughTheMainWindowShow) {
  const auto spawned_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const auto spawned = std::chrono::steady_clock::now();
  Child child(root_, "exit-at-ready");
  const std::string ready = child.until("ready ");
  const auto spawn_to_ready = std::chrono::steady_clock::now() - spawned;
  ASSERT_FALSE(ready.empty()) << child.err();
  const std::string exit = child.until("exit ");
  ASSERT_FALSE(exit.empty());
  EXPECT_EQ(child.wait(), 0);
  const auto at_ready = nlohmann::json::parse(ready.substr(6));
  const auto cps = nlohmann::json::parse(exit.substr(5));
  const double entry = std::stod(cps.at("entrypoint").get<std::string>());
  std::printf(
      "start-up checkpoints (ms): %s; entrypoint %.0f ms after the spawn; spawn to ready %.1f ms; "
      "%s",
      cps.dump().c_str(), entry - static_cast<double>(spawned_at),
      std::chrono::duration<double, std::milli>(spawn_to_ready).count(), child.err().c_str());
  EXPECT_GT(entry, 1.6e12);
  for (const char* name : {"main-window-before-show", "main-window-after-show"})
    EXPECT_TRUE(cps.contains(name)) << name;
  for (const char* name : {"entrypoint-after-plugins", "app-setup-before-service-locator",
                           "app-setup-after-service-locator"}) {
    ASSERT_TRUE(at_ready.contains(name)) << name;
    EXPECT_LT(std::stod(at_ready.at(name).get<std::string>()), 10000) << name;
  }
  EXPECT_LE(std::stod(cps.at("entrypoint-after-plugins").get<std::string>()),
            std::stod(cps.at("app-setup-before-service-locator").get<std::string>()));
}

// The exit protocol: a request with any other code is refused and, with no work that could need
// confirming, ends in the program's own quit, status 0.
TEST_F(AppStartTest, ARefusedExitRequestEndsThroughTheProgramsOwnQuit) {
  Child child(root_, "refused-exit");
  ASSERT_FALSE(child.until("exit ").empty()) << child.err();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(AppStartTest, SigintAndSigtermQuitCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    Child child(root_, "serve");
    ASSERT_FALSE(child.until("ready ").empty()) << child.err();
    child.signal(sig);
    ASSERT_FALSE(child.until("exit ").empty()) << sig;
    EXPECT_EQ(child.wait(), 0) << sig;
  }
}

// From the very first moment: the signals wait, blocked, until the loop takes them.
TEST_F(AppStartTest, SigtermRightAfterTheStartStillQuitsCleanly) {
  for (int ms : {5, 10, 20, 40}) {
    Child child(root_, "serve");
    // Between exec and the program's first code only the dynamic loader (and, in the sanitizer
    // build, the sanitizer's start-up) runs, which on a busy machine takes longer than the first
    // offsets and can block nothing: "after the start" counts from that first code.
    ASSERT_TRUE(tw::testing::wait_until_signal_blocked(child.pid(), SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    child.signal(SIGTERM);
    const std::string out = child.rest();
    EXPECT_EQ(child.wait(), 0) << ms << " ms\n" << out << child.err();
  }
}

TEST_F(AppStartTest, ASecondStartForwardsItsArgumentsToTheFirstAndExitsPromptly) {
  Child first(root_, "serve");
  ASSERT_FALSE(first.until("ready ").empty()) << first.err();

  const auto started = std::chrono::steady_clock::now();
  Child second(root_, "serve", {"--tarnwhistle-fs-context-menu", "compress", "/tmp/a b.mp4"},
               root_ / "work");
  const std::string second_out = second.rest();
  EXPECT_EQ(second.wait(), 0) << second.err();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_THAT(second_out, Not(HasSubstr("ready")));  // it never ran a loop of its own

  const std::string got = first.until("second-launch ");
  EXPECT_THAT(got, HasSubstr(R"(,"--tarnwhistle-fs-context-menu","compress","/tmp/a b.mp4"])"));
  EXPECT_THAT(got, HasSubstr((root_ / "work").string()));
  EXPECT_THAT(first.rest(), Not(HasSubstr("reported:")));
  EXPECT_EQ(first.wait(), 0);
}

// Two starts at the same moment: the lock lets exactly one become the instance; the other hands
// its launch to it. (The serving child quits after the first forwarded launch.)
TEST_F(AppStartTest, TwoSimultaneousStartsMakeExactlyOneInstance) {
  for (int round = 0; round < 3; ++round) {
    Child a(root_, "serve", {"from-a"});
    Child b(root_, "serve", {"from-b"});
    const std::string out_a = a.rest();
    const std::string out_b = b.rest();
    EXPECT_EQ(a.wait(), 0) << a.err();
    EXPECT_EQ(b.wait(), 0) << b.err();
    const bool a_won = out_a.find("ready ") != std::string::npos;
    const bool b_won = out_b.find("ready ") != std::string::npos;
    EXPECT_NE(a_won, b_won) << out_a << "\n----\n" << out_b;
    const std::string& winner = a_won ? out_a : out_b;
    EXPECT_THAT(winner, HasSubstr(a_won ? "\"from-b\"" : "\"from-a\""));
  }
}

// Whose record lock is on the start lock file, 0 when nobody's.
pid_t start_lock_holder(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
  ::close(fd);
  return asked && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}

// A stopped instance, and a stopped start that holds the start lock: a later start says which
// process does not answer and ends with 1 within the 5 s it waits, never hangs.
TEST_F(AppStartTest, AStartThatGetsNoAnswerSaysWhoAndEndsWith1) {
  using std::chrono::steady_clock;
  const auto message = [](pid_t pid) {
    return "another instance is running but does not answer (pid " + std::to_string(pid) + ")";
  };
  // The start's own wait for an answer with room for a loaded machine's slow process starts;
  // a start that waited for ever would still fail.
  const auto kGaveUpWithin = std::chrono::seconds(20);
  Child first(root_, "serve");
  ASSERT_FALSE(first.until("ready ").empty()) << first.err();
  first.signal(SIGSTOP);

  auto t0 = steady_clock::now();
  Child second(root_, "serve", {"second"});
  EXPECT_THAT(second.rest(), Not(HasSubstr("ready")));
  EXPECT_EQ(second.wait(), 1);
  EXPECT_LT(steady_clock::now() - t0, kGaveUpWithin);
  EXPECT_THAT(second.err(), HasSubstr(message(first.pid())));

  Child holder(root_, "serve", {"holder"});
  const fs::path lock_file = root_ / "runtime" / "com.tarnwhistle.lock";
  // Its start reaches the lock only after the loader, the sanitizer's start-up and the engines'
  // set-up, which on a loaded machine took longer than 20 s; it then holds the lock for the 5 s
  // it waits for the stopped instance.
  const auto lock_deadline = steady_clock::now() + std::chrono::seconds(90);
  while (steady_clock::now() < lock_deadline && start_lock_holder(lock_file) != holder.pid())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(start_lock_holder(lock_file), holder.pid()) << holder.err();
  holder.signal(SIGSTOP);
  t0 = steady_clock::now();
  Child third(root_, "serve", {"third"});
  EXPECT_THAT(third.rest(), Not(HasSubstr("ready")));
  EXPECT_EQ(third.wait(), 1);
  EXPECT_LT(steady_clock::now() - t0, kGaveUpWithin);
  EXPECT_THAT(third.err(), HasSubstr(message(holder.pid())));

  holder.signal(SIGCONT);
  EXPECT_EQ(holder.wait(), 1);
  first.signal(SIGCONT);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(AppStartTest, ASocketLeftByAKilledInstanceDoesNotBlockTheNextStart) {
  {
    Child crashed(root_, "serve");
    ASSERT_FALSE(crashed.until("ready ").empty()) << crashed.err();
    crashed.signal(SIGKILL);
    crashed.wait();
  }
  ASSERT_TRUE(fs::exists(root_ / "runtime" / "com.tarnwhistle.sock"));
  Child next(root_, "exit-at-ready");
  EXPECT_FALSE(next.until("ready ").empty()) << next.err();
  EXPECT_EQ(next.wait(), 0);
}

}  // namespace
}  // namespace tw::lib
