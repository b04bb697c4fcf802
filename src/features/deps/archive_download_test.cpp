#include "features/deps/archive_download.h"

#include "lib/runtime/block_on.h"
#include "service/archiver/archiver.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/zip_writer.h"
#include "utils/wire/wire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace tw::features::deps {
namespace {

namespace fs = std::filesystem;
namespace archiver = service::archiver;

TEST(ArchiveStatusTest, EventsBecomeDownloaderStatuses) {
  struct Row {
    archiver::ArchiveEvent event;
    std::string status;
  };
  const Row rows[] = {
      {archiver::ArchiveStarted{10}, R"({"type":"START"})"},
      {archiver::ArchiveProgress{12.5f, 1, 8}, R"({"type":"PROGRESS","percentage":12.5})"},
      {archiver::ArchiveFinished{}, R"({"type":"SUCCESS"})"},
      {archiver::ArchiveFailed{"archiver-unzip-error: x"},
       R"({"type":"ERROR","message":"archiver-downloader-error","details":"archiver-unzip-error: x"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(wire::write_json(archive_event_to_downloader_status(row.event)), row.status);
  }
  SharedStatusMap statuses;
  deps_downloader_set_status(statuses, "other", status::Queued{});
  auto snapshot = downloader_status_sink_convert(statuses, "ffmpeg", archiver::ArchiveFinished{});
  EXPECT_EQ(wire::write_json(snapshot),
            R"({"ffmpeg":{"type":"SUCCESS"},"other":{"type":"QUEUED"}})");
}

class ArchiveDownloadTest : public ::testing::Test {
 protected:
  ArchiveDownloadTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("tw-deps-archive-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~ArchiveDownloadTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Result<void> attempts(const std::string& url, std::uint64_t retries) {
    ArchiveTransfer transfer{&rt_, http_, {}};
    return runtime::block_on(rt_.executor(),
                             download_archive_with_attempts(transfer, tx_, statuses_, "ffmpeg", url,
                                                            archive(), retries));
  }
  fs::path archive() const { return dir_ / "ffmpeg.download.zip"; }
  // The last map the channel holds, if any.
  std::optional<DownloaderStatusMap> last_map() {
    std::optional<DownloaderStatusMap> last;
    for (auto got = rx_.try_receive(); got.value; got = rx_.try_receive())
      last = std::move(got.value);
    return last;
  }

  fs::path dir_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<service::http::CurlHttpClient> http_ =
      std::make_shared<service::http::CurlHttpClient>(
          rt_.blocking_executor(),
          service::http::CurlHttpClientOptions{.allow_loopback_http = true});
  tw::testing::ContentServer server_;
  SharedStatusMap statuses_;
  std::pair<Sender<DownloaderStatusMap>, Receiver<DownloaderStatusMap>> channel_ =
      make_channel<DownloaderStatusMap>(64);
  Sender<DownloaderStatusMap>& tx_ = channel_.first;
  Receiver<DownloaderStatusMap>& rx_ = channel_.second;
};

TEST_F(ArchiveDownloadTest, AFailingAddressIsTriedRetriesPlusOneTimesBackToBack) {
  const std::string url = server_.url("/missing.zip");
  for (std::uint64_t retries : {3u, 0u}) {
    SCOPED_TRACE(retries);
    server_.clear_requests();
    // A leftover of an earlier run is removed before the first attempt.
    std::ofstream(archive()) << "leftover";
    auto r = attempts(url, retries);
    ASSERT_FALSE(r);
    EXPECT_EQ(server_.requests_for("/missing.zip").size(), retries + 1);
    const auto& chain = r.error().chain();
    EXPECT_EQ(chain.front(), "deps-downloader-download-attempt name=ffmpeg url=" + url);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), chain.front()), 1);
    EXPECT_EQ(chain[1], "archiver-download-response url=" + url);
    EXPECT_FALSE(fs::exists(archive()));
  }
}

TEST_F(ArchiveDownloadTest, TheToolsStatusFollowsTheTransferAndTheUnpack) {
  const std::string zip =
      tw::testing::zip_archive({{.name = "bin/ffmpeg", .data = std::string(200000, 'f')}});
  server_.serve("/f.zip", {.body = zip});
  ASSERT_TRUE(attempts(server_.url("/f.zip"), 3));
  EXPECT_EQ(server_.requests_for("/f.zip").size(), 1u);
  auto map = last_map();
  ASSERT_TRUE(map);
  ASSERT_TRUE(std::holds_alternative<status::Progress>(map->at("ffmpeg")));
  EXPECT_EQ(std::get<status::Progress>(map->at("ffmpeg")).percentage, 100.0f);

  auto sink = downloader_status_sink(tx_, statuses_, "ffmpeg");
  auto ok = runtime::block_on(
      rt_.executor(),
      archiver::archiver_unzip(rt_.blocking_executor(), archive(), dir_ / "ffmpeg", sink));
  ASSERT_TRUE(ok) << ok.error().full_text();
  map = last_map();
  ASSERT_TRUE(map);
  EXPECT_EQ(wire::write_json(map->at("ffmpeg")), R"({"type":"SUCCESS"})");

  std::ofstream(archive()) << "not a zip";
  auto bad = runtime::block_on(
      rt_.executor(),
      archiver::archiver_unzip(rt_.blocking_executor(), archive(), dir_ / "ffmpeg", sink));
  ASSERT_FALSE(bad);
  map = last_map();
  ASSERT_TRUE(map);
  const auto* error = std::get_if<status::Error>(&map->at("ffmpeg"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "archiver-downloader-error");
  EXPECT_EQ(error->details, bad.error().message());
  EXPECT_TRUE(
      error->details.starts_with("archiver-unzip-error: archiver-unzip-read-archive path="));
}

}  // namespace
}  // namespace tw::features::deps
