/*
 * Checks tool validation on a small shell script installed as the executable, with a matching
 * metadata record in a real store. install() writes the script, the licence file and the record
 * together, and a test then disturbs one of them before validating. Tests that replace the script
 * afterwards have to hash it again and store the new checksum, or validation stops before the
 * health check. The tests of all tools together also read the status channel, and one abandons the
 * call half-way.
 */
#include "features/deps/download_metadata.h"

#include "features/deps/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>

namespace tw::features::deps {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An independent reference for the hash: runs the system's sha256sum and keeps the first 64
// characters, which drops the file name printed after the digest.
std::string sha256sum(const fs::path& p) {
  std::string command = "sha256sum '" + p.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[128] = {0};
  std::string out;
  while (std::fgets(buffer, sizeof buffer, pipe))
    out += buffer;
  ::pclose(pipe);
  return out.substr(0, 64);
}

std::string text_of(const ValidationStatus& s) {
  return wire::write_json(s);
}

class ValidationTest : public ::testing::Test {
 public:
  ValidationTest() {
    tool_.name = "ffmpeg";
    tool_.description = "FFmpeg";
    tool_.download_url = "https://a.example/F.zip";
    tool_.download_fallback_url = "https://b.example/F.zip";
    // Not a real digest. Validation compares it with the record and hashes no archive, so any text
    // will do as long as install() stores the same.
    tool_.download_sha256 = "abcdef";
    tool_.archive_path = "bin/ffmpeg";
    tool_.healthcheck.args = {"-version"};
    tool_.healthcheck.exit_code.value = 0;
    testing::DepsFixture::check(f_.run(deps_metadata_store_init_table(f_.metadata)));
  }

  fs::path tool_dir(const std::string& name = "ffmpeg") const {
    return fs::path(f_.data_dir()) / "dependencies_executable" / name;
  }
  fs::path executable() const { return tool_dir() / "bin" / "ffmpeg"; }

  // A tool whose health check prints `out` and `err` and exits with `code`, with its licences
  // and the record a download would have written.
  void install(const std::string& out = "ffmpeg version 7\n", const std::string& err = "",
               int code = 0) {
    fs::create_directories(executable().parent_path());
    // The texts are placed inside single quotes in the script, so they must not contain one.
    // printf '%s' adds no line feed of its own, which the tests on exact output rely on.
    std::ofstream(executable()) << "#!/bin/sh\nprintf '%s' '" << out << "'\nprintf '%s' '" << err
                                << "' >&2\nexit " << code << "\n";
    fs::permissions(executable(), fs::perms(0755));
    std::ofstream(tool_dir() / kLicencesFileName) << "# Licences\n";
    auto sha = f_.run(deps_file_sha256(f_.rt, executable().string()));
    ASSERT_TRUE(sha) << sha.error().full_text();
    // Replaces the whole record, so a layout number or health-check members set by an earlier step
    // are gone after each install.
    record_ = {.download_url = "https://a.example/F.zip",
               .download_sha256 = "abcdef",
               .app_managed_executable_sha256 = *sha};
    ASSERT_TRUE(f_.run(deps_metadata_store_set(f_.metadata, "ffmpeg", record_)));
  }
  std::optional<DependencyMetadataRecord> stored() {
    auto r = f_.run(deps_metadata_store_get(f_.metadata, "ffmpeg"));
    // Throws because gtest's fatal assertions work only in functions returning void.
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }
  Result<ValidationStatus> validate(const Provider& provider) {
    return f_.run(deps_provider_validate_dependency(provider, tool_));
  }
  Result<ValidationStatus> validate() { return validate(f_.provider); }

  testing::DepsFixture f_;
  ExecutableDependency tool_;
  DependencyMetadataRecord record_;
};

TEST_F(ValidationTest, TheFileChecksumIsSha256sumsAndNeedsBytes) {
  const fs::path file = f_.xdg.root() / "f.bin";
  // 200,004 bytes take more than three full 65,536-byte buffers, leaving 3,396 for another, so the
  // hash has to carry on across reads.
  std::ofstream(file, std::ios::binary) << std::string(200000, 'x') << "tail";
  auto sha = f_.run(deps_file_sha256(f_.rt, file.string()));
  ASSERT_TRUE(sha) << sha.error().full_text();
  EXPECT_EQ(*sha, sha256sum(file));

  // Opening with trunc cuts the same file to zero bytes.
  std::ofstream(file, std::ios::trunc).flush();
  auto empty = f_.run(deps_file_sha256(f_.rt, file.string()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "deps-checksum-file-empty path=" + file.string());

  // A directory where the executable belongs passes the existence test, not the hashing.
  install();
  fs::remove(executable());
  fs::create_directory(executable());
  auto dir = validate();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "deps-provider-validation-checksum name=ffmpeg path=" + executable().string());
  EXPECT_THAT(dir.error().chain()[1], StartsWith("deps-checksum-read path="));
}

TEST_F(ValidationTest, EachCheckFailsWithItsOwnStatus) {
  struct Row {
    const char* what;
    std::function<void(ValidationTest&)> change;
    // Takes three forms: "not-found" stands for the full not-found status with the executable's
    // path, text starting with "{" must match the whole JSON, and anything else must occur in it.
    std::string status;
  };
  const Row rows[] = {
      {"a healthy tool", [](ValidationTest&) {}, R"({"type":"SUCCESS"})"},
      {"blanks around the manifest's address and capitals in its checksum",
       [](ValidationTest& t) {
         t.tool_.download_url = " https://a.example/F.zip\n";
         t.tool_.download_sha256 = "\tABCDEF ";
       },
       R"({"type":"SUCCESS"})"},
      {"a missing executable", [](ValidationTest& t) { fs::remove(t.executable()); }, "not-found"},
      {"no execute bit",
       [](ValidationTest& t) { fs::permissions(t.executable(), fs::perms(0644)); }, "not-found"},
      {"no record",
       [](ValidationTest& t) {
         // Deletes straight from the table, so the files stay installed and just the record is
         // missing.
         testing::DepsFixture::check(
             t.f_.run(service::kv_store::kv_store_delete(t.f_.metadata.table(), "ffmpeg")));
       },
       R"({"type":"ERROR","message":"deps-provider-validation-metadata-not-found",)"
       R"("details":"name: ffmpeg"})"},
      {"another record layout",
       [](ValidationTest& t) {
         t.record_.schema_version = 2;
         ASSERT_TRUE(t.f_.run(deps_metadata_store_set(t.f_.metadata, "ffmpeg", t.record_)));
       },
       R"({"type":"ERROR","message":"deps-provider-validation-metadata-schema-mismatch",)"
       R"("details":"name: ffmpeg, schema_version: 2"})"},
      {"a changed executable",
       [](ValidationTest& t) { std::ofstream(t.executable(), std::ios::app) << "# changed\n"; },
       "deps-provider-validation-metadata-executable-checksum-mismatch"},
      {"an address differing in letter case",
       [](ValidationTest& t) { t.tool_.download_url = "https://a.example/f.zip"; },
       R"({"type":"ERROR","message":"deps-provider-validation-metadata-download-url-mismatch",)"
       R"("details":"name: ffmpeg, expected: https://a.example/f.zip, actual: https://a.example/F.zip"})"},
      {"another archive checksum", [](ValidationTest& t) { t.tool_.download_sha256 = "abcdee"; },
       R"({"type":"ERROR","message":"deps-provider-validation-metadata-download-checksum-mismatch",)"
       R"("details":"name: ffmpeg, expected: abcdee, actual: abcdef"})"},
      {"an unexpected exit code", [](ValidationTest& t) { t.install("out", "err", 1); },
       R"({"type":"ERROR","message":"deps-provider-validation-executable-healthcheck-failed",)"
       R"("details":"code: 1, expected: 0, stdout: 'out', stderr: 'err'"})"},
      {"a pattern that finds nothing",
       [](ValidationTest& t) { t.tool_.healthcheck.combined_output_regex = "^nothing"; },
       R"({"type":"ERROR","message":"deps-provider-validation-executable-healthcheck-regex-error",)"
       R"("details":"regex: ^nothing"})"},
      {"a pattern that does not compile",
       [](ValidationTest& t) { t.tool_.healthcheck.combined_output_regex = "(a)\\1"; },
       R"({"type":"ERROR","message":"deps-provider-validation-executable-healthcheck-regex-error",)"
       R"("details":"regex: (a)\\1"})"},
      {"a start anchor on the standard error",
       [](ValidationTest& t) {
         // Reinstalls, so the record matches the new script and validation gets as far as the
         // pattern. The searched text is "x\nffmpeg", where "^" does not match after the line
         // feed.
         t.install("x", "ffmpeg");
         t.tool_.healthcheck.combined_output_regex = "^ffmpeg";
       },
       "regex-error"},
      {"no output: the text searched is one line feed",
       [](ValidationTest& t) {
         // With both outputs empty the text is "" + "\n" + "", and the pattern matches exactly
         // that.
         t.install("", "");
         t.tool_.healthcheck.combined_output_regex = "^\n$";
       },
       R"({"type":"SUCCESS"})"},
      {"a pattern matching the standard error",
       [](ValidationTest& t) {
         t.install("", "ffmpeg version 7");
         // The leading line feed in the pattern is the one joined between the two outputs, since
         // stdout is empty.
         t.tool_.healthcheck.combined_output_regex = "\nffmpeg version [0-9]+$";
       },
       R"({"type":"SUCCESS"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The files, the record and the manifest values are all put back first, because the rows share
    // one fixture and a change would otherwise carry over into the next row.
    install();
    tool_.download_url = "https://a.example/F.zip";
    tool_.download_sha256 = "abcdef";
    tool_.healthcheck.combined_output_regex.reset();
    row.change(*this);
    // Read after the change, because some rows rewrite or delete the record themselves; the
    // comparison below should see what validation did and nothing else.
    const auto before = stored();
    auto got = validate();
    ASSERT_TRUE(got) << got.error().full_text();
    if (row.status == "not-found") {
      EXPECT_EQ(text_of(*got), R"({"type":"ERROR","message":"deps-provider-validation-executable-)"
                               R"(not-found","details":"path: )" +
                                   executable().string() + "\"}");
    } else if (row.status.starts_with("{")) {
      EXPECT_EQ(text_of(*got), row.status);
    } else {
      EXPECT_THAT(text_of(*got), HasSubstr(row.status));
    }
    if (std::holds_alternative<status::Success>(*got)) {
      // The three members of a passing check, the four of the download kept.
      auto after = stored();
      ASSERT_TRUE(after && before);
      auto expected = *before;
      // The checksum goes into two members: the executable that last passed, and the executable
      // the licence text belongs to.
      expected.last_successful_healthcheck_sha256 = before->app_managed_executable_sha256;
      expected.licences_executable_sha256 = before->app_managed_executable_sha256;
      expected.licences_markdown = "# Licences\n";
      EXPECT_EQ(*after, expected);
    } else {
      // A failed check must not write, even when the health check itself ran.
      EXPECT_EQ(stored(), before);
    }
  }
}

TEST_F(ValidationTest, ChecksThatCannotRunAreErrorValues) {
  install();
  // The other checks still pass, so the failure comes from the last step, after the health check,
  // and the record must stay as installed.
  fs::remove(tool_dir() / kLicencesFileName);
  auto no_licences = validate();
  ASSERT_FALSE(no_licences);
  EXPECT_EQ(no_licences.error().message(),
            "deps-provider-validation-read-licences name=ffmpeg path=" +
                (tool_dir() / kLicencesFileName).string());
  EXPECT_EQ(stored(), record_);

  install("", "", 0);
  // Truncating keeps the file's mode, so the script stays executable. With exec, sleep replaces
  // the shell and the process to stop at the time-out is the one started.
  std::ofstream(executable(), std::ios::trunc) << "#!/bin/sh\nexec sleep 60\n";
  auto sha = f_.run(deps_file_sha256(f_.rt, executable().string()));
  // Without the new checksum the changed script would fail on the mismatch and never be run.
  record_.app_managed_executable_sha256 = *sha;
  ASSERT_TRUE(f_.run(deps_metadata_store_set(f_.metadata, "ffmpeg", record_)));
  Provider quick(f_.app, f_.provider.storage(), f_.metadata, f_.provider.config(),
                 {.runtime = &f_.rt, .healthcheck_timeout = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  auto hung = validate(quick);
  // The bound lies between the 300 ms time-out and the script's 60 seconds, so it shows that the
  // wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_FALSE(hung);
  EXPECT_THAT(hung.error().chain(),
              ElementsAre("deps-provider-validation-healthcheck-execute-error",
                          "executor-execute-command-wait-failed " + executable().string(),
                          "process-timed-out timeout_ms=300"));
}

TEST_F(ValidationTest, ValidateAllSendsEveryStepOfTheWholeMap) {
  {
    auto [tx, rx] = deps_validation_status_channel();
    std::vector<std::string> seen;
    // The channel holds one map and f_.run blocks this thread, so another thread has to take the
    // maps out. Its loop ends once the sender, moved into the call, is gone.
    std::thread reader([&, rx = std::move(rx)]() mutable {
      while (auto m = rx.receive())
        seen.push_back(wire::write_json(*m));
    });
    auto all = f_.run(deps_provider_validate_all(f_.provider, {}, std::move(tx)));
    reader.join();
    EXPECT_TRUE(all.empty());
    // No tools still gives the queued and the validating map, so 0 + 2 empty ones.
    EXPECT_EQ(seen, (std::vector<std::string>{"{}", "{}"}));
  }
  install();
  ExecutableDependency empty = tool_;
  empty.name = "empty";
  fs::create_directories(tool_dir("empty") / "bin");
  // A zero-byte file without an execute bit or a record. Hashing comes before both of those
  // checks, so the empty file is what gets reported.
  std::ofstream(tool_dir("empty") / "bin" / "ffmpeg").flush();
  auto [tx, rx] = deps_validation_status_channel();
  std::vector<std::string> seen;
  std::thread reader([&, rx = std::move(rx)]() mutable {
    while (auto m = rx.receive())
      seen.push_back(wire::write_json(*m));
  });
  auto all = f_.run(deps_provider_validate_all(f_.provider, {tool_, empty}, std::move(tx)));
  // Joining first makes it valid to read the collected maps without a lock.
  reader.join();
  // Two tools give 2 + 2 maps. The third is not compared below because either tool may finish
  // first.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], R"({"empty":{"type":"QUEUED"},"ffmpeg":{"type":"QUEUED"}})");
  EXPECT_EQ(seen[1], R"({"empty":{"type":"VALIDATING"},"ffmpeg":{"type":"VALIDATING"}})");
  EXPECT_EQ(seen[3], wire::write_json(all));
  EXPECT_EQ(text_of(all.at("ffmpeg")), R"({"type":"SUCCESS"})");
  const auto* error = std::get_if<status::Error>(&all.at("empty"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "deps-provider-validation-executable-error");
  EXPECT_THAT(error->details, StartsWith("deps-provider-validation-checksum name=empty path="));
  // The error's causes are folded into the details text, so a status still shows the innermost
  // reason.
  EXPECT_THAT(error->details, HasSubstr("\n\nCaused by:\n    deps-checksum-file-empty path="));

  // A receiver that is gone changes nothing.
  auto [tx2, rx2] = deps_validation_status_channel();
  { auto gone = std::move(rx2); }
  auto again = f_.run(deps_provider_validate_all(f_.provider, {tool_, empty}, std::move(tx2)));
  EXPECT_EQ(wire::write_json(again), wire::write_json(all));
}

TEST_F(ValidationTest, AbandoningValidateAllKillsTheHealthChecksStillRunning) {
  install();
  const fs::path pid_file = f_.xdg.root() / "pid";
  // The shell writes its own process id, and exec keeps that id for sleep, so the number in the
  // file is the health-check process itself.
  std::ofstream(executable(), std::ios::trunc)
      << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 30\n";
  record_.app_managed_executable_sha256 = *f_.run(deps_file_sha256(f_.rt, executable().string()));
  ASSERT_TRUE(f_.run(deps_metadata_store_set(f_.metadata, "ffmpeg", record_)));
  // The time-out is longer than the script's 30 seconds, so it cannot be what ends the process.
  Provider slow(f_.app, f_.provider.storage(), f_.metadata, f_.provider.config(),
                {.runtime = &f_.rt, .healthcheck_timeout = std::chrono::seconds(60)});
  const auto start = std::chrono::steady_clock::now();
  // The lambda is a temporary that its coroutine refers to for its captures. It lives until this
  // statement ends, and f_.run does not return before the coroutine is done.
  f_.run([&]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The receiver is dropped at once, because nobody reads here and a second send would otherwise
    // wait for room in the channel.
    auto [tx, rx] = deps_validation_status_channel();
    { auto gone = std::move(rx); }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto wait_for_pid = [&]() -> boost::asio::awaitable<void> {
      // The shell creates the file before it writes to it, so an existing file may still be empty.
      // The size is asked for only once the file exists, since file_size throws for a missing one.
      while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
        // Waits on a timer instead of sleeping, so the thread stays free to run the validation.
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    };
    // The first to end wins: validate-all is abandoned once the health check runs.
    std::vector<ExecutableDependency> list{tool_};
    auto validation = deps_provider_validate_all(slow, std::move(list), std::move(tx));
    auto waiting = wait_for_pid();
    // The operator cancels the side still running once the other has finished, which is how the
    // validation gets abandoned.
    co_await (std::move(validation) || std::move(waiting));
  }());
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and just tests whether the process exists. A killed process that
    // nobody has waited for still counts as existing, so this also needs the child to be
    // collected.
    gone = ::kill(pid, 0) != 0;
    // Allows up to 100 rounds of 50 ms, about 5 seconds, for the process to disappear.
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  // Below the script's 30 seconds, so the process cannot simply have come to its own end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tw::features::deps
