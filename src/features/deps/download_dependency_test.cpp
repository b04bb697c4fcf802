/*
 * Runs the real download path against a local content server and a temporary data directory, then
 * checks the files on disk, the metadata record, the error chain and the requests made. A test
 * serves archive bytes under a path, calls download() and compares what is left in the tools
 * directory with what was there before. The manifest entry tool_ is shared state: good_zip()
 * writes the expected checksum into it, so it has to run before a download that should pass. The
 * update tests keep a copy of the entry from the first install and validate the installed tool
 * against that copy.
 */
#include "features/deps/download_dependency.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "features/deps/test_support.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/test_paths.h"
#include "support/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::features::deps {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using tw::testing::zip_archive;
using tw::testing::ZipEntry;

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a
// comparison with a script's text also fails when the file is gone.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadDependencyTest : public ::testing::Test {
 public:
  // The metadata table is created before anything else because a download stores its record there.
  // The checksum is left unset; good_zip() fills it in.
  DownloadDependencyTest() {
    testing::DepsFixture::check(f_.run(deps_metadata_store_init_table(f_.metadata)));
    tool_.name = "ffmpeg";
    tool_.description = "FFmpeg";
    tool_.download_url = server_.url("/primary.zip");
    tool_.download_fallback_url = server_.url("/fallback.zip");
    tool_.archive_path = "bin/ffmpeg";
    tool_.healthcheck.args = {"-version"};
    fs::create_directories(tools_dir());
  }

  fs::path tools_dir() const { return fs::path(f_.data_dir()) / "dependencies_executable"; }
  fs::path tool_dir() const { return tools_dir() / "ffmpeg"; }
  fs::path executable() const { return tool_dir() / "bin" / "ffmpeg"; }
  // The archive and the staging directory sit beside the tool's own directory, not inside it, so
  // leftovers of an attempt can be told from installed files.
  fs::path archive() const { return tools_dir() / "ffmpeg.download.zip"; }
  fs::path staging() const { return tools_dir() / "ffmpeg.staging"; }

  // An archive holding the executable (a script) and the licences; the tool's checksum is set
  // to the executable's.
  std::string good_zip(const std::string& script = "#!/bin/sh\necho 'ffmpeg version 7'\n") {
    const fs::path probe = f_.xdg.root() / "probe";
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // next line hashes it.
    std::ofstream(probe, std::ios::binary) << script;
    tool_.download_sha256 = *f_.run(deps_file_sha256(f_.rt, probe.string()));
    // Mode 0100644 is a regular file without execute bits, so the owner_exec check in the fallback
    // test shows that the install sets the bit itself.
    return zip_archive({{.name = "bin/ffmpeg", .data = script, .unix_mode = 0100644},
                        {.name = "LICENSES-ALL.md", .data = "# Licences\n"}});
  }

  // Both counts are extra attempts after the first: with 3 download retries a failing primary
  // address gets 4 requests, with 0 it gets one.
  Result<void> download(std::uint64_t download_retries = 3, std::uint64_t unzip_retries = 2) {
    DependencyDownload request{
        tools_dir().string(), f_.provider,  {&f_.rt, http_, {}}, tx_, statuses_, tool_,
        download_retries,     unzip_retries};
    return f_.run(deps_downloader_download_dependency(std::move(request)));
  }

  std::optional<DependencyMetadataRecord> stored() {
    return *f_.run(deps_metadata_store_get(f_.metadata, "ffmpeg"));
  }

  testing::DepsFixture f_;
  tw::testing::ContentServer server_;
  // Uses f_.rt, so it must stay declared after f_, since members are initialised in declaration
  // order. For the same reason tx_ must follow channel_.
  std::shared_ptr<service::http::CurlHttpClient> http_ =
      std::make_shared<service::http::CurlHttpClient>(
          f_.rt.blocking_executor(),
          service::http::CurlHttpClientOptions{.allow_loopback_http = true});
  // No test takes maps out of this channel, so its capacity has to hold all that a download sends;
  // with a small one a send would wait for a reader that never comes.
  std::pair<Sender<DownloaderStatusMap>, Receiver<DownloaderStatusMap>> channel_ =
      make_channel<DownloaderStatusMap>(1024);
  Sender<DownloaderStatusMap>& tx_ = channel_.first;
  SharedStatusMap statuses_;
  ExecutableDependency tool_;
  analytics::ScopedRecordingReports reports_;
};

TEST_F(DownloadDependencyTest, AFailingPrimaryAddressFallsBackWithOneReport) {
  server_.serve("/fallback.zip", {.body = good_zip()});
  // Blanks and capitals around the right checksum must not make the download fail, and the record
  // must hold the normalised form, as the size check of 64 below shows.
  tool_.download_sha256 = " " + tool_.download_sha256 + "\n";
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values. Digits and blanks pass through unchanged.
  for (auto& c : tool_.download_sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = download();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(server_.requests_for("/primary.zip").size(), 4u);
  EXPECT_EQ(server_.requests_for("/fallback.zip").size(), 1u);
  ASSERT_EQ(reports_.keys(),
            std::vector<std::string>{"deps-downloader-primary-download-failed-fallback"});
  const auto payload = *reports_.reports()[0].payload;
  EXPECT_EQ(payload.at("dependency"), "ffmpeg");
  EXPECT_EQ(payload.at("download_url"), tool_.download_url);
  EXPECT_EQ(payload.at("download_fallback_url"), tool_.download_fallback_url);
  // The number's type is checked apart from its value, because a signed 3 in the JSON would also
  // compare equal to 3u.
  EXPECT_TRUE(payload.at("download_retries").is_number_unsigned());
  EXPECT_EQ(payload.at("download_retries"), 3u);

  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->download_url, server_.url("/primary.zip"));
  EXPECT_EQ(record->download_sha256.size(), 64u);
  EXPECT_EQ(record->download_sha256, deps_normalize_sha256(tool_.download_sha256));
  EXPECT_EQ(record->app_managed_executable_sha256, record->download_sha256);
  // A download alone leaves the licence text unset; deps_provider_set_healthcheck_metadata adds it
  // after the first passing validation.
  EXPECT_FALSE(record->licences_markdown);
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // The record keeps the manifest's address trimmed, letter case as it is.
  tool_.download_url = " \thttps://A.example/F.zip\n";
  ASSERT_TRUE(f_.run(deps_provider_set_downloaded_metadata(f_.provider, tool_, "ABC")));
  EXPECT_EQ(stored()->download_url, "https://A.example/F.zip");
  EXPECT_EQ(stored()->app_managed_executable_sha256, "abc");
}

TEST_F(DownloadDependencyTest, BothAddressesFailingLeaveTheInstalledToolAndTheEarlierRecord) {
  // Placeholder values are enough here: the record is only compared with itself after the failed
  // download.
  const DependencyMetadataRecord earlier{
      .download_url = "u", .download_sha256 = "s", .app_managed_executable_sha256 = "e"};
  ASSERT_TRUE(f_.run(deps_metadata_store_set(f_.metadata, "ffmpeg", earlier)));
  fs::create_directories(tool_dir() / "old");
  // A file already at the archive path, as an earlier run might leave it. It must be gone
  // afterwards even though nothing was downloaded.
  std::ofstream(archive()) << "leftover";
  auto r = download();
  ASSERT_FALSE(r);
  const auto& chain = r.error().chain();
  // An assertion, not an expectation, because the lines below index the chain up to element 3.
  ASSERT_GE(chain.size(), 4u);
  EXPECT_EQ(chain[0], "deps-downloader-download name=ffmpeg url=" + tool_.download_url +
                          " fallback_url=" + tool_.download_fallback_url);
  // The chain has one line of causes, and that is the fallback's. The primary address's error is
  // therefore written out as text inside this element, with its own "Caused by" part.
  EXPECT_THAT(chain[1],
              StartsWith("deps-downloader-fallback-download-failed name=ffmpeg "
                         "primary_error=deps-downloader-download-attempt name=ffmpeg url=" +
                         tool_.download_url + "\n\nCaused by:\n"));
  EXPECT_EQ(chain[2],
            "deps-downloader-download-attempt name=ffmpeg url=" + tool_.download_fallback_url);
  EXPECT_EQ(chain[3], "archiver-download-response url=" + tool_.download_fallback_url);
  EXPECT_TRUE(fs::is_directory(tool_dir() / "old"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_EQ(stored(), earlier);

  server_.clear_requests();
  ASSERT_FALSE(download(0));
  EXPECT_EQ(server_.requests_for("/primary.zip").size(), 1u);
  EXPECT_EQ(server_.requests_for("/fallback.zip").size(), 1u);
}

TEST_F(DownloadDependencyTest, UnpackAndChecksumFailures) {
  // A damaged archive: three unpack attempts, each into an emptied staging directory.
  server_.serve("/primary.zip", {.body = "not a zip archive"});
  auto damaged = download();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(),
            "deps-downloader-unzip name=ffmpeg archive=" + archive().string());
  EXPECT_EQ(damaged.error().chain()[1], "deps-downloader-unzip-attempt name=ffmpeg");
  EXPECT_FALSE(fs::exists(archive()));

  // No file at the archive path.
  good_zip();
  server_.serve("/primary.zip",
                {.body = zip_archive({{.name = "LICENSES-ALL.md", .data = "# Licences\n"}})});
  auto missing = download();
  ASSERT_FALSE(missing);
  const fs::path staged = staging() / "bin" / "ffmpeg";
  // The fourth element is the operating system's own message, so any text is accepted there.
  EXPECT_THAT(missing.error().chain(),
              ElementsAre("deps-downloader-validate-extracted-checksum name=ffmpeg",
                          "deps-downloader-checksum-calculate name=ffmpeg path=" + staged.string(),
                          StartsWith("deps-checksum-open path="), ::testing::_));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(tool_dir()));

  // A mismatch names the staged executable; the staging directory and the archive go.
  server_.serve("/primary.zip", {.body = good_zip()});
  // Kept before the overwrite, because the error must report the checksum computed from the
  // unpacked file next to the expected one.
  const std::string actual = tool_.download_sha256;
  tool_.download_sha256 = std::string(64, 'a');
  auto mismatch = download();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().chain(),
            (std::vector<std::string>{
                "deps-downloader-validate-extracted-checksum name=ffmpeg",
                "deps-downloader-checksum-mismatch name=ffmpeg path=" + staged.string() +
                    " expected=" + std::string(64, 'a') + " actual=" + actual}));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(tool_dir()));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(stored());
}

TEST_F(DownloadDependencyTest, AValidationMapDecidesBeforeAValidationRuns) {
  struct Row {
    const char* what;
    ValidationStatusMap validated;
    bool installed;
    bool valid;
  };
  // The rows with a map entry put the disk in the opposite state to the expected answer: success
  // without a tool is valid, an error with a healthy tool is not. The answer can then only come
  // from the map.
  const Row rows[] = {
      {"success in the map", {{"ffmpeg", status::Success{}}}, false, true},
      {"an error in the map", {{"ffmpeg", status::Error{"m", "d"}}}, true, false},
      {"queued in the map", {{"ffmpeg", status::Queued{}}}, true, false},
      {"validating in the map", {{"ffmpeg", status::Validating{}}}, true, false},
      {"absent and installed", {{"other", status::Success{}}}, true, true},
      {"absent and not installed", {}, false, false},
  };
  server_.serve("/primary.zip", {.body = good_zip()});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes the files but not the stored record, so the last row runs with a record from an
    // earlier download and no executable.
    fs::remove_all(tool_dir());
    if (row.installed) {
      ASSERT_TRUE(download());
    }
    EXPECT_EQ(f_.run(deps_downloader_is_dependency_valid(f_.provider, row.validated, tool_)),
              row.valid);
  }
}

TEST_F(DownloadDependencyTest, ARealToolInstallsAndValidates) {
  // Passes its arguments on, so the health check's "-version" reaches the system's ffmpeg. The
  // test needs that program at /usr/bin/ffmpeg.
  const std::string script = "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n";
  server_.serve("/primary.zip", {.body = good_zip(script)});
  tool_.healthcheck.combined_output_regex = "^ffmpeg version";
  ASSERT_TRUE(download());
  auto status = f_.run(deps_provider_validate_dependency(f_.provider, tool_));
  ASSERT_TRUE(status) << status.error().full_text();
  EXPECT_EQ(wire::write_json(*status), R"({"type":"SUCCESS"})");
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->licences_markdown, "# Licences\n");
}

TEST_F(DownloadDependencyTest, AnUpdateCutOffHalfWayLeavesTheInstalledToolValid) {
  server_.serve("/primary.zip", {.body = good_zip()});
  ASSERT_TRUE(download());
  const ExecutableDependency installed = tool_;
  auto first = f_.run(deps_provider_validate_dependency(f_.provider, installed));
  ASSERT_TRUE(first && std::holds_alternative<status::Success>(*first));

  const std::string script = "#!/bin/sh\necho 'ffmpeg version 8'\n";
  // Hashed by hand instead of through good_zip(), which would overwrite the checksum in tool_ that
  // the final reinstall still needs.
  const fs::path probe = f_.xdg.root() / "probe8";
  std::ofstream(probe, std::ios::binary) << script;
  const std::string sha = *f_.run(deps_file_sha256(f_.rt, probe.string()));
  std::string filler(3 << 20, '\0');
  // Fills each byte from bits 13 to 20 of the product, for example 0 for i = 0 and 0xBB for i = 1.
  for (std::size_t i = 0; i < filler.size(); ++i)
    filler[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The filler is stored uncompressed, so the body stays above 3 MiB; at 300,000 bytes a second
  // the transfer takes over 10 seconds, which leaves time to kill the child in the middle.
  server_.serve(
      "/slow.zip",
      {.body = zip_archive(
           {{.name = "bin/ffmpeg", .data = script},
            {.name = "share/filler", .data = filler, .method = tw::testing::ZipMethod::kStored}}),
       .bytes_per_second = 300'000});
  std::vector<ZipEntry> big;
  big.push_back({.name = "bin/ffmpeg", .data = script});
  big.push_back({.name = "share/zeros", .data = std::string(256 << 20, '\0')});
  server_.serve("/big.zip", {.body = zip_archive(big)});
  // Frees the 256 MiB string before the child processes are started.
  big.clear();

  struct Phase {
    const char* what;
    std::string path;
    fs::path appears;  // the child is killed once this exists
  };
  const Phase phases[] = {
      {"during the transfer", "/slow.zip", archive()},
      {"during the unpack", "/big.zip", staging() / "share" / "zeros"},
  };
  const std::string child = tw::testing::build_path("tests/tools/tw_deps_install_child").string();
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.what);
    const std::string db_dir = (f_.xdg.root() / "child").string();
    fs::create_directories(db_dir);
    // Built before the fork: in a process with threads the child may call only async-signal-safe
    // functions until it executes another program, and allocating a string is not one.
    const std::string url = server_.url(phase.path);
    const pid_t pid = ::fork();
    // If the program cannot be started, _exit leaves at once without running the parent's exit
    // handlers or flushing its copied buffers. The check for a signal below then fails.
    if (pid == 0) {
      ::execl(child.c_str(), child.c_str(), db_dir.c_str(), url.c_str(), sha.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The deadline stops a phase whose file never appears from hanging the test; the short sleep
    // keeps the kill close to the moment the file is created.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(phase.appears) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child that had already exited keeps its exit status despite the kill, so this rejects a
    // phase that did not interrupt anything.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child ended before it was killed";
    auto after = f_.run(deps_provider_validate_dependency(f_.provider, installed));
    ASSERT_TRUE(after) << after.error().full_text();
    EXPECT_EQ(wire::write_json(*after), R"({"type":"SUCCESS"})");
    fs::remove_all(db_dir);
  }
  // The next install clears what the killed one left beside the tool.
  ASSERT_TRUE(download());
  auto again = f_.run(deps_provider_validate_dependency(f_.provider, tool_));
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(wire::write_json(*again), R"({"type":"SUCCESS"})");
  EXPECT_FALSE(fs::exists(staging()));
}

// An installed tool that an update cannot replace keeps working: its files, its record and its
// validation stay as they were, and nothing of the refused archive is left.
TEST_F(DownloadDependencyTest, ARefusedUpdateKeepsTheInstalledTool) {
  const std::string v7 = "#!/bin/sh\necho 'ffmpeg version 7'\n";
  server_.serve("/primary.zip", {.body = good_zip(v7)});
  ASSERT_TRUE(download(0, 0));
  const ExecutableDependency installed = tool_;
  ASSERT_TRUE(f_.run(deps_provider_validate_dependency(f_.provider, installed)));
  // Taken after a validation, not right after the download, because a passing validation adds
  // members to the record. The validations in the loop write the same values again, so the
  // comparison holds.
  const auto record = stored();
  ASSERT_TRUE(record && record->licences_markdown);

  const std::string v8 = "#!/bin/sh\necho 'ffmpeg version 8'\n";
  const std::string licences = "# Licences\n";
  struct Row {
    const char* what;
    std::string body;
  };
  // The rows break the update at different points: the checksum, the file type (mode 0120777 is a
  // symbolic link and the data is its target), an entry's path, a missing file and the archive
  // format.
  const Row rows[] = {
      {"the executable's checksum differs",
       zip_archive({{.name = "bin/ffmpeg", .data = v7 + "# changed\n"},
                    {.name = "LICENSES-ALL.md", .data = licences}})},
      {"the executable is a link",
       zip_archive({{.name = "bin/ffmpeg", .data = "/bin/sh", .unix_mode = 0120777},
                    {.name = "LICENSES-ALL.md", .data = licences}})},
      {"an entry climbs out",
       zip_archive({{.name = "bin/ffmpeg", .data = v8}, {.name = "../escape", .data = "x"}})},
      {"no executable", zip_archive({{.name = "LICENSES-ALL.md", .data = licences}})},
      {"a damaged archive", "not a zip archive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Sets the checksum of version 8 and drops the archive, so the row's own body is what gets
    // refused.
    good_zip(v8);
    tool_.download_url = server_.url("/update.zip");
    server_.serve("/update.zip", {.body = row.body});
    ASSERT_FALSE(download(0, 0));
    EXPECT_EQ(contents(executable()), v7);
    EXPECT_EQ(stored(), record);
    auto status = f_.run(deps_provider_validate_dependency(f_.provider, installed));
    ASSERT_TRUE(status) << status.error().full_text();
    EXPECT_EQ(wire::write_json(*status), R"({"type":"SUCCESS"})");
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_FALSE(fs::exists(tools_dir().parent_path() / "escape"));
  }

  // An accepted update takes the old tool's place whole: nothing of the old files stays.
  std::ofstream(tool_dir() / "only-in-7") << "x";
  server_.serve("/update.zip", {.body = good_zip(v8)});
  ASSERT_TRUE(download(0, 0));
  EXPECT_EQ(contents(executable()), v8);
  EXPECT_FALSE(fs::exists(tool_dir() / "only-in-7"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(stored()->download_url, server_.url("/update.zip"));
}

}  // namespace
}  // namespace tw::features::deps
