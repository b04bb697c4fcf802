#include "features/deps/force_download.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "features/deps/test_support.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/zip_writer.h"
#include "zodovud/path/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tw::features::deps {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

const std::string kScript = "#!/bin/sh\necho 'tool version 1'\n";

class ForceDownloadTest : public ::testing::Test {
 public:
  ForceDownloadTest() {
    testing::DepsFixture::check(f_.run(deps_metadata_store_init_table(f_.metadata)));
    const fs::path probe = f_.xdg.root() / "probe";
    std::ofstream(probe, std::ios::binary) << kScript;
    sha_ = *f_.run(deps_file_sha256(f_.rt, probe.string()));
    server_.serve("/good.zip",
                  {.body = tw::testing::zip_archive({{.name = "bin/tool", .data = kScript},
                                                     {.name = "LICENSES-ALL.md", .data = "L\n"}})});
  }

  ExecutableDependency tool(const std::string& name, const std::string& primary = "/good.zip",
                            const std::string& fallback = "/good.zip") {
    ExecutableDependency t;
    t.name = name;
    t.download_url = server_.url(primary);
    t.download_fallback_url = server_.url(fallback);
    t.download_sha256 = sha_;
    t.archive_path = "bin/tool";
    return t;
  }

  struct Run {
    Result<DownloaderStatusMap> answer;
    std::vector<std::string> maps;
  };
  Run force(std::vector<ExecutableDependency> tools, ValidationStatusMap validated = {},
            bool reader_gone = false) {
    auto [tx, rx] = deps_download_status_channel();
    std::vector<std::string> maps;
    std::thread reader;
    if (reader_gone) {
      auto gone = std::move(rx);
    } else {
      reader = std::thread([&maps, rx = std::move(rx)]() mutable {
        while (auto m = rx.receive())
          maps.push_back(wire::write_json(*m));
      });
    }
    auto answer = f_.run(deps_downloader_force_download(downloader_, std::move(tools),
                                                        std::move(validated), std::move(tx)));
    if (reader.joinable()) reader.join();
    return {std::move(answer), std::move(maps)};
  }

  std::size_t requests() const { return server_.requests().size(); }
  fs::path tools_dir() const { return fs::path(f_.data_dir()) / "dependencies_executable"; }

  testing::DepsFixture f_;
  tw::testing::ContentServer server_;
  Downloader downloader_{f_.app, f_.provider,
                         std::make_shared<service::http::CurlHttpClient>(
                             f_.rt.blocking_executor(),
                             service::http::CurlHttpClientOptions{.allow_loopback_http = true})};
  std::string sha_;
  analytics::ScopedRecordingReports reports_;
};

TEST_F(ForceDownloadTest, ValidToolsAreLeftAloneAndOthersInstalled) {
  // Valid in the map: nothing is fetched, each task sends one map.
  auto valid = force({tool("a"), tool("b")}, {{"a", status::Success{}}, {"b", status::Success{}}});
  ASSERT_TRUE(valid.answer) << valid.answer.error().full_text();
  EXPECT_EQ(wire::write_json(*valid.answer), R"({"a":{"type":"SUCCESS"},"b":{"type":"SUCCESS"}})");
  EXPECT_EQ(requests(), 0u);
  ASSERT_EQ(valid.maps.size(), 3u);
  EXPECT_EQ(valid.maps[0], R"({"a":{"type":"QUEUED"},"b":{"type":"QUEUED"}})");
  // The two tasks send side by side, so either of their maps may be the later one.
  EXPECT_THAT((std::vector<std::string>{valid.maps[1], valid.maps[2]}),
              ::testing::Contains(R"({"a":{"type":"SUCCESS"},"b":{"type":"SUCCESS"}})"));

  // Any other status means a download without a second validation.
  for (ValidationStatus s :
       {ValidationStatus(status::Error{"m", "d"}), ValidationStatus(status::Queued{}),
        ValidationStatus(status::Validating{})}) {
    server_.clear_requests();
    auto r = force({tool("a")}, {{"a", s}});
    ASSERT_TRUE(r.answer) << r.answer.error().full_text();
    EXPECT_EQ(requests(), 1u);
  }
  // Without an entry each tool is validated first: "a" is installed and valid now.
  auto installed = f_.run(deps_provider_validate_dependency(f_.provider, tool("a")));
  ASSERT_TRUE(installed && std::holds_alternative<status::Success>(*installed));
  server_.clear_requests();
  auto r = force({tool("a"), tool("b")});
  ASSERT_TRUE(r.answer) << r.answer.error().full_text();
  EXPECT_EQ(server_.requests_for("/good.zip").size(), 1u);

  // A name listed twice gets one task; a receiver that is gone changes nothing.
  fs::remove_all(tools_dir());
  server_.clear_requests();
  auto twice = force({tool("a"), tool("a")}, {}, true);
  ASSERT_TRUE(twice.answer) << twice.answer.error().full_text();
  EXPECT_EQ(wire::write_json(*twice.answer), R"({"a":{"type":"SUCCESS"}})");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ForceDownloadTest, AnEmptyListStillPreparesTheToolsDirectory) {
  fs::remove_all(tools_dir());
  auto r = force({});
  ASSERT_TRUE(r.answer);
  EXPECT_TRUE(r.answer->empty());
  EXPECT_EQ(r.maps, std::vector<std::string>{"{}"});
  EXPECT_TRUE(fs::is_directory(tools_dir()));

  fs::remove_all(tools_dir());
  zodovud::path::ScopedFsFault fault(
      [](std::string_view step, std::string_view) { return step == "mkdir" ? EACCES : 0; });
  auto refused = force({tool("a")});
  ASSERT_FALSE(refused.answer);
  EXPECT_EQ(refused.answer.error().message(), "deps-downloader-force-download");
  EXPECT_TRUE(refused.maps.empty());
}

TEST_F(ForceDownloadTest, AFailedToolIsReportedAndAnsweredWhileTheOthersFinish) {
  auto r = force({tool("good"), tool("bad", "/missing.zip", "/missing.zip")},
                 {{"good", status::Error{"m", "d"}}, {"bad", status::Error{"m", "d"}}});
  ASSERT_FALSE(r.answer);
  EXPECT_THAT(r.answer.error().message(), StartsWith("deps-downloader-download name=bad url="));
  // Tasks send side by side, so the map that shows the report is not always the last one.
  const nlohmann::json reported = {
      {"type", "ERROR"},
      {"message", "deps-downloader-force-download-single-error"},
      {"details", "name=bad index=1 error=" + r.answer.error().debug_text()}};
  EXPECT_TRUE(std::ranges::any_of(r.maps, [&](const std::string& m) {
    return nlohmann::json::parse(m).at("bad") == reported;
  }));
  EXPECT_TRUE(std::ranges::any_of(r.maps, [](const std::string& m) {
    return nlohmann::json::parse(m).at("good").at("type") == "SUCCESS";
  }));
  EXPECT_TRUE(fs::exists(tools_dir() / "good" / "bin" / "tool"));
  std::vector<analytics::NonFatalReport> singles;
  for (auto& report : reports_.reports())
    if (report.key == "downloader-force-download-single-error") singles.push_back(report);
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(*singles[0].payload,
            (nlohmann::json{{"dependency", "bad"}, {"index", 1u}, {"executables_count", 2u}}));

  // Two failures: both reported, the first to end answered.
  auto two =
      force({tool("x", "/missing.zip", "/missing.zip"), tool("y", "/missing.zip", "/missing.zip")},
            {{"x", status::Queued{}}, {"y", status::Queued{}}});
  ASSERT_FALSE(two.answer);
  const auto both = nlohmann::json::parse(two.maps.back());
  EXPECT_EQ(both.at("x").at("type"), "ERROR");
  EXPECT_EQ(both.at("y").at("type"), "ERROR");
  EXPECT_THAT(two.answer.error().message(), StartsWith("deps-downloader-download name="));
}

// An HTTP client whose transfers throw: a task that ends abnormally.
class ThrowingHttp final : public service::http::HttpClient {
 public:
  boost::asio::awaitable<Result<service::http::HttpResponse>> get(
      std::string, std::vector<service::http::Header>) override {
    throw std::runtime_error("no transfers here");
  }
  boost::asio::awaitable<Result<service::http::HttpStream>> get_stream(
      std::string, std::vector<service::http::Header>, service::http::HttpStreamLimits) override {
    throw std::runtime_error("no transfers here");
  }
  boost::asio::awaitable<Result<service::http::HttpResponse>> post(
      std::string, std::vector<service::http::Header>, std::string) override {
    throw std::runtime_error("no transfers here");
  }
};

TEST_F(ForceDownloadTest, ATaskEndingAbnormallyIsReportedUnderItsName) {
  downloader_ = Downloader(f_.app, f_.provider, std::make_shared<ThrowingHttp>());
  auto r = force({tool("a"), tool("thrower")},
                 {{"a", status::Success{}}, {"thrower", status::Error{"m", "d"}}});
  ASSERT_FALSE(r.answer);
  EXPECT_THAT(r.answer.error().message(),
              StartsWith("deps-downloader-parallel-task-error name=thrower index=1 error=task "));
  EXPECT_THAT(r.answer.error().message(), ::testing::HasSubstr("panicked: no transfers here"));
  EXPECT_TRUE(std::ranges::any_of(r.maps, [](const std::string& m) {
    return nlohmann::json::parse(m).at("thrower").value("message", "") ==
           "deps-downloader-force-download-single-error";
  }));
}

}  // namespace
}  // namespace tw::features::deps
