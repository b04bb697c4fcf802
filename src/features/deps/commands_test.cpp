/*
 * Runs the reinstall, tool list and licence commands for real against a fixture: zip archives
 * holding small shell scripts are served over loopback HTTP, downloaded, unpacked and executed as
 * health checks. The constructor serves two tools and stores a manifest naming them, so a test
 * begins with a manifest and nothing installed. A test then calls `reinstall` and compares its
 * result with the events the fixture's app collected. A script has to be served before its
 * manifest entry is built, because the entry reads the checksum that serving stored.
 */
#include "features/deps/commands.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "features/deps/test_support.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tw::features::deps {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using Json = nlohmann::json;

class DepsCommandsTest : public ::testing::Test {
 public:
  DepsCommandsTest() {
    // An install ends by writing a metadata record, so the table has to exist before the first
    // reinstall.
    testing::DepsFixture::check(f_.run(deps_metadata_store_init_table(f_.metadata)));
    serve_tool("/a.zip", "#!/bin/sh\necho ok\n");
    serve_tool("/b.zip", "#!/bin/sh\necho ok\n");
    store({tool("a", "/a.zip"), tool("b", "/b.zip")});
  }

  // The manifest checksum covers the unpacked executable, not the archive, so the hash is taken
  // from a probe file holding the same bytes as the zip's `bin/tool`. A script that exits with an
  // error therefore still passes the checksum and fails only when it is run.
  void serve_tool(const std::string& path, const std::string& script) {
    const fs::path probe = f_.xdg.root() / "probe";
    std::ofstream(probe, std::ios::binary) << script;
    shas_[path] = *f_.run(deps_file_sha256(f_.rt, probe.string()));
    server_.serve(path, {.body = tw::testing::zip_archive(
                             {{.name = "bin/tool", .data = script},
                              {.name = "LICENSES-ALL.md", .data = "\n# Licences\n\n"}})});
  }
  std::string tool(const std::string& name, const std::string& path) {
    return "{name: " + testing::quoted(name) +
           ", description: " + testing::quoted("The " + name + " tool") +
           ", download_url: " + testing::quoted(server_.url(path)) +
           ", download_fallback_url: " + testing::quoted(server_.url(path)) +
           ", download_sha256: " + testing::quoted(shas_[path]) +
           ", archive_path: \"bin/tool\", healthcheck: {args: [], exit_code: 0}}";
  }
  void store(const std::vector<std::string>& tools) {
    std::string joined;
    for (const auto& t : tools)
      joined += t + ",";
    f_.store_tools(testing::platform_tools(joined));
  }

  // Clearing first limits `events` to the latest call, so that a test can reinstall several times.
  Result<void> reinstall(std::optional<std::string> name) {
    f_.app->clear_emitted();
    return f_.run(deps_reinstall_dependencies(downloader_, "op-1", std::move(name)));
  }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& e : f_.app->emitted())
      if (e.event == kReinstallStatusEvent) out.push_back(e.payload);
    return out;
  }
  // One step may emit many maps, so neighbouring equal labels are merged: STARTED, VALIDATION
  // before, VALIDATION before, DOWNLOADING, DOWNLOADING, SUCCESS becomes four labels. Only
  // neighbours merge, so a step that came back later would show up again.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      std::string t = e.at("type");
      if (t == "VALIDATION") t += e.at("isAfterDownloading").get<bool>() ? " after" : " before";
      if (out.empty() || out.back() != t) out.push_back(t);
    }
    return out;
  }
  fs::path tools_dir() const { return fs::path(f_.data_dir()) / "dependencies_executable"; }

  // Declared before `downloader_`, whose initialiser reads the fixture's app, provider and
  // runtime; members are built in declaration order.
  testing::DepsFixture f_;
  tw::testing::ContentServer server_;
  std::map<std::string, std::string> shas_;
  Downloader downloader_{f_.app, f_.provider,
                         std::make_shared<service::http::CurlHttpClient>(
                             f_.rt.blocking_executor(),
                             service::http::CurlHttpClientOptions{.allow_loopback_http = true})};
  analytics::ScopedRecordingReports reports_;
};

TEST_F(DepsCommandsTest, ASelectionThatFindsNothingFailsAfterStarted) {
  fs::create_directories(tools_dir() / "a");
  struct Row {
    std::optional<std::string> name;
    std::string cause;
  };
  // Names are matched exactly: another letter case, a trailing space and an empty string all find
  // nothing. Only `nullopt` stands for every tool, so an empty name is refused rather than
  // widened.
  const Row rows[] = {
      {"A", "deps-reinstall-dependency-not-found name=A"},
      {"a ", "deps-reinstall-dependency-not-found name=a "},
      {"", "deps-reinstall-dependency-not-found name="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(*row.name);
    auto r = reinstall(row.name);
    ASSERT_FALSE(r);
    const std::string text = "deps-reinstall-config\n\nCaused by:\n    " + row.cause;
    EXPECT_EQ(r.error().message(), text);
    const auto got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              (Json{{"type", "STARTED"}, {"operationId", "op-1"}, {"dependencyName", *row.name}}));
    EXPECT_EQ(got[1], (Json{{"type", "ERROR"},
                            {"operationId", "op-1"},
                            {"dependencyName", *row.name},
                            {"message", "deps-reinstall-error"},
                            {"details", text}}));
    // The directory made by hand outlives the call, which shows that the selection is settled
    // before anything is deleted.
    EXPECT_TRUE(fs::is_directory(tools_dir() / "a"));
  }
  store({});
  auto none = reinstall(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "deps-reinstall-config\n\nCaused by:\n    deps-reinstall-no-dependencies");
  EXPECT_EQ(types(), (std::vector<std::string>{"STARTED", "ERROR"}));
  EXPECT_EQ(events()[0].at("dependencyName"), nullptr);
  // Taking the flag succeeds only when the failed runs gave it back.
  EXPECT_TRUE(downloader_.try_take_in_progress());
}

TEST_F(DepsCommandsTest, ABusyFlagRefusesTheCallWithoutAnEvent) {
  ASSERT_TRUE(downloader_.try_take_in_progress());
  auto r = reinstall(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"deps-reinstall-already-in-progress"});
  EXPECT_TRUE(events().empty());
  // The flag still belongs to its holder.
  EXPECT_FALSE(downloader_.try_take_in_progress());
}

TEST_F(DepsCommandsTest, AReinstallOfEveryToolEmitsEachStepAndEndsWithSuccess) {
  auto r = reinstall(std::nullopt);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(types(), (std::vector<std::string>{"STARTED", "VALIDATION before", "DOWNLOADING",
                                               "VALIDATION after", "SUCCESS"}));
  const auto got = events();
  for (const auto& e : got) {
    EXPECT_EQ(e.at("operationId"), "op-1");
    EXPECT_EQ(e.at("dependencyName"), nullptr);
  }
  const Json all_success = {{"a", {{"type", "SUCCESS"}}}, {"b", {{"type", "SUCCESS"}}}};
  bool final_downloading = false;
  // Several DOWNLOADING events may precede the finished one and `types` merges them, so the test
  // looks for one whose map has both tools at SUCCESS.
  for (const auto& e : got)
    if (e.at("type") == "DOWNLOADING" && e.at("statuses") == all_success) final_downloading = true;
  EXPECT_TRUE(final_downloading);
  EXPECT_TRUE(fs::exists(tools_dir() / "a" / "bin" / "tool"));
  EXPECT_TRUE(downloader_.try_take_in_progress());
  // The check above took the flag, and the next reinstall would be refused if it were kept.
  downloader_.release_in_progress();

  // One tool: the other's directory stays as it is.
  std::ofstream(tools_dir() / "b" / "mine") << "kept";
  // The stray file is in no archive, so it would vanish if the directory of `b` were deleted or
  // swapped.
  ASSERT_TRUE(reinstall("a"));
  EXPECT_TRUE(fs::exists(tools_dir() / "b" / "mine"));
  EXPECT_EQ(events().front().at("dependencyName"), "a");
}

TEST_F(DepsCommandsTest, AToolFailingItsHealthCheckAfterTheDownloadFailsTheReinstall) {
  // The script matches its own manifest checksum, so the download and swap succeed and only the
  // later validation sees exit code 3 instead of 0.
  serve_tool("/bad.zip", "#!/bin/sh\nexit 3\n");
  store({tool("a", "/a.zip"), tool("bad", "/bad.zip")});
  auto r = reinstall(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "deps-reinstall-validation-failed-after-download results={\"a\": Success, \"bad\": "
            "Error { message: \"deps-provider-validation-executable-healthcheck-failed\", "
            "details: \"code: 3, expected: 0, stdout: '', stderr: ''\" }}");
  EXPECT_EQ(types().back(), "ERROR");
  // A single report also shows that neither download fell back, as a failed primary address is
  // reported under its own key.
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{"deps-reinstall-error"});
  EXPECT_EQ(*reports_.reports()[0].payload,
            (Json{{"operation_id", "op-1"}, {"dependency_name", nullptr}}));
  // A failed health check does not undo the install: the new files stay in the tool directory.
  EXPECT_TRUE(fs::exists(tools_dir() / "bad" / "bin" / "tool"));
}

TEST_F(DepsCommandsTest, TheToolListInManifestOrder) {
  auto provider = std::make_shared<Provider>(f_.provider);
  auto list = f_.run(feature_deps_get_dependencies(provider));
  ASSERT_TRUE(list);
  EXPECT_EQ(wire::write_json(*list),
            R"([{"name":"a","description":"The a tool"},{"name":"b","description":"The b tool"}])");
  store({});
  EXPECT_EQ(wire::write_json(*f_.run(feature_deps_get_dependencies(provider))), "[]");
  f_.store_tools(std::nullopt);
  auto failed = f_.run(feature_deps_get_dependencies(provider));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "deps-storage-get-config");
}

TEST_F(DepsCommandsTest, LicencesAreAnsweredAsStoredWithAWarningForAChangedExecutable) {
  ASSERT_TRUE(reinstall("a"));
  auto provider = std::make_shared<Provider>(f_.provider);
  auto got = f_.run(feature_deps_get_dependency_licences_markdown("a", provider));
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(wire::write_json(*got),
            R"({"title":"a","markdown":"\n# Licences\n\n","checksumMismatchWarning":false})");

  struct Row {
    const char* what;
    std::function<void(DepsCommandsTest&)> change;
    std::string name;
    std::string outcome;  // "warning", "no warning" or the failure's message
  };
  const fs::path exe = tools_dir() / "a" / "bin" / "tool";
  auto set_record = [](DepsCommandsTest& t, auto edit) {
    auto record = **t.f_.run(deps_metadata_store_get(t.f_.metadata, "a"));
    edit(record);
    ASSERT_TRUE(t.f_.run(deps_metadata_store_set(t.f_.metadata, "a", record)));
  };
  // In the first row the appended `#` line is a shell comment: the script still runs as before,
  // but its hash no longer equals the recorded one.
  const Row rows[] = {
      {"an executable changed after its check",
       [&](DepsCommandsTest&) { std::ofstream(exe, std::ios::app) << "#\n"; }, "a", "warning"},
      {"a stored checksum in capitals",
       [&](DepsCommandsTest& t) {
         // Capitals change the text of the checksum but not its value, so the comparison has to
         // ignore letter case for this row to pass.
         set_record(t, [](DependencyMetadataRecord& r) {
           for (auto& c : *r.licences_executable_sha256)
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         });
       },
       "a", "no warning"},
      {"blank lines only",
       [&](DepsCommandsTest& t) {
         // Text made only of white space counts as missing licences, not as an empty document.
         set_record(t, [](DependencyMetadataRecord& r) { r.licences_markdown = "\n \n\t\n"; });
       },
       "a", "deps-provider-licences-markdown-missing name=a"},
      {"no record",
       [&](DepsCommandsTest& t) {
         testing::DepsFixture::check(
             t.f_.run(service::kv_store::kv_store_delete(t.f_.metadata.table(), "a")));
       },
       "a", "deps-provider-licences-metadata-not-found name=a"},
      {"a deleted executable without a record",
       [&](DepsCommandsTest& t) {
         // With both the file and the record gone, the error names the checksum step, so the
         // executable is hashed before the record's absence is reported.
         fs::remove(exe);
         testing::DepsFixture::check(
             t.f_.run(service::kv_store::kv_store_delete(t.f_.metadata.table(), "a")));
       },
       "a", "deps-provider-licences-current-checksum name=a path=" + exe.string()},
      {"a letter-case variant", [](DepsCommandsTest&) {}, "A",
       "deps-provider-licences-dependency-not-found name=A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows damage the install or its record, so every row starts from a new reinstall. The change
    // must come after it, or the reinstall would replace what was altered.
    ASSERT_TRUE(reinstall("a"));
    ASSERT_TRUE(f_.run(deps_provider_validate_dependency(
        f_.provider, **f_.run(deps_provider_find_dependency(f_.provider, "a")))));
    row.change(*this);
    auto r = f_.run(feature_deps_get_dependency_licences_markdown(row.name, provider));
    if (row.outcome == "warning" || row.outcome == "no warning") {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(r->checksum_mismatch_warning, row.outcome == "warning");
      EXPECT_EQ(r->title, "a");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.outcome);
    }
  }
}

}  // namespace
}  // namespace tw::features::deps
