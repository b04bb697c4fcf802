// content-builder's root: the manifest through the program's reader, the tool archives through
// the program's unzip and tool validation, equal bytes from equal inputs, signatures that verify
// with the build's key and no longer after one changed byte, and failures that name what is
// missing and leave the previous root as it was.
#include "content-builder/content_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "content/content_root.h"
#include "features/deps/download_dependency.h"
#include "features/deps/download_metadata.h"
#include "features/deps/test_support.h"
#include "service/archiver/archiver.h"
#include "service/remote_config/ed25519.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/test_paths.h"
#include "utils/wire/writer.h"

namespace tw::tools::content_builder {
namespace {

namespace fs = std::filesystem;
namespace content = testing::content;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every file below `root`: relative path to bytes.
std::map<std::string, std::string> files_of(const fs::path& root) {
  // The map sorts by path, so two roots compare with == and a walk over one meets its files in
  // byte order.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), root).string()] = content::read_file(entry.path());
  return out;
}

// The manifest's source, comments left out, its members in the source's order.
nlohmann::ordered_json source_manifest() {
  // Parse errors throw here, unlike in the builder, so a broken source fails the test at once. The
  // last argument lets the parser skip comments.
  return nlohmann::ordered_json::parse(
      content::read_file(testing::source_path("content/manifest/manifest.json5")), nullptr, true,
      true);
}

struct ZipEntryInfo {
  std::string name;
  // Holds the file type as well as the permissions: a regular file packed with 0755 reads back as
  // 0100755.
  unsigned mode;
  std::time_t mtime;
  std::string data;
};

// An archive that does not open gives an empty list, and reading stops at the first header that is
// not ARCHIVE_OK, so a caller has to check the number of entries.
std::vector<ZipEntryInfo> zip_entries(const std::string& bytes) {
  std::vector<ZipEntryInfo> out;
  std::unique_ptr<archive, decltype(&archive_read_free)> zip(archive_read_new(),
                                                             &archive_read_free);
  archive_read_support_format_zip(zip.get());
  if (archive_read_open_memory(zip.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return out;
  // The archive owns this entry and reuses it for the next header, so the fields are copied into
  // `info` straight away.
  archive_entry* entry = nullptr;
  while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
    ZipEntryInfo info{archive_entry_pathname(entry), archive_entry_mode(entry),
                      archive_entry_mtime(entry), ""};
    char buffer[65536];
    // The count is 0 at the entry's end and negative on an error; both end the loop.
    for (la_ssize_t n; (n = archive_read_data(zip.get(), buffer, sizeof buffer)) > 0;)
      info.data.append(buffer, static_cast<std::size_t>(n));
    out.push_back(std::move(info));
  }
  return out;
}

// Builds a fresh root for each test and parses its manifest, so a test can change or replace its
// root without touching another's. `dir_` holds the root and whatever else the test writes.
class ContentBuilder : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use `built_` and
  // `manifest_` without checking them again.
  void SetUp() override {
    auto built = content::build_content_root(dir_.path() / "first");
    ASSERT_TRUE(built) << built.error().debug_text();
    built_ = *built;
    auto manifest = content::built_manifest(built_);
    ASSERT_TRUE(manifest) << manifest.error().debug_text();
    manifest_ = *manifest;
  }

  // at() throws when the platform is missing, which fails the test instead of handing it an empty
  // list.
  const std::vector<features::remote_config_manifest::ExecutableDependency>& tools() const {
    return manifest_.dependencies_sideloaded.at(std::string(kPlatformKey)).executables;
  }

  // Runs the builder's program; its exit status, its standard error in `error`.
  int run_builder(const fs::path& source, const fs::path& output, const fs::path& key,
                  std::string& error) {
    // Calls share this file, so the text is read back before the function returns.
    const fs::path err = dir_.path() / "stderr.txt";
    // Starts the program and does not call content_build, because the exit status and the
    // "content-builder: " prefix of the messages can be seen only there.
    testing::ChildProcess child(
        {.args = {testing::build_path("tools/content-builder/content-builder").string(), "--source",
                  source.string(), "--output", output.string(), "--content-url",
                  content::kContentUrl, "--releases-url", content::kReleasesUrl, "--key",
                  key.string(), "--sqlcipher-source", content::sqlcipher_source().string()},
         .stderr_file = err,
         .stdin_null = true});
    // Waiting comes before reading, so that the message is complete.
    const int status = child.wait();
    error = content::read_file(err);
    return status;
  }

  service::sql::testing::TempDir dir_{"content-builder"};
  content::BuiltContent built_;
  features::remote_config_manifest::RemoteConfigManifest manifest_;
};

// Checks the manifest in two ways: against tools.json and the manifest's source, which follows
// changes made there, and against literal values, which pin the URLs and the chosen settings.
TEST_F(ContentBuilder, TheManifestReadsWithEveryListedToolUnderLinuxX64AndTheChosenValues) {
  ASSERT_EQ(manifest_.dependencies_sideloaded.size(), 1u);
  // Every tool of tools.json, in its order, with its archive path and health check.
  const auto listed =
      nlohmann::json::parse(content::read_file(testing::source_path("content/tools.json")));
  ASSERT_EQ(tools().size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].at("name").get<std::string>());
    EXPECT_EQ(tools()[i].name, listed[i].at("name"));
    EXPECT_EQ(tools()[i].archive_path, listed[i].at("archive_path"));
    EXPECT_EQ(tools()[i].healthcheck.args, listed[i].at("healthcheck").at("args"));
    EXPECT_EQ(tools()[i].healthcheck.combined_output_regex,
              listed[i].at("healthcheck").at("combined_output_regex").get<std::string>());
  }
  // The first two places are fixed: ffmpeg and then ghostscript have to lead tools.json, as the
  // name checks below confirm.
  const auto& ffmpeg = tools()[0];
  const auto& gs = tools()[1];
  EXPECT_EQ(ffmpeg.name, "ffmpeg");
  EXPECT_EQ(ffmpeg.archive_path, "bin/ffmpeg");
  EXPECT_EQ(ffmpeg.download_url,
            std::string(content::kContentUrl) + "/dependencies/linux-x64/ffmpeg.zip");
  EXPECT_EQ(ffmpeg.download_fallback_url,
            std::string(content::kReleasesUrl) +
                "/tarnwhistle/internal-configs/releases/download/v1/dependencies/linux-x64/"
                "ffmpeg.zip");
  // Comparing JSON text pins the member order too, not just the values.
  EXPECT_EQ(wire::write_json(ffmpeg.healthcheck),
            R"({"args":["-version"],"exit_code":0,"combined_output_regex":"^ffmpeg version"})");
  EXPECT_EQ(gs.name, "ghostscript");
  EXPECT_EQ(gs.archive_path, "bin/gs");
  // The raw string holds JSON text, in which two backslashes stand for one: the pattern itself is
  // ^[0-9]+\.[0-9]+.
  EXPECT_EQ(wire::write_json(gs.healthcheck),
            R"({"args":["--version"],"exit_code":0,"combined_output_regex":"^[0-9]+\\.[0-9]+"})");

  using features::common::MediaType;
  // Going through text turns the ordered value into a plain json, whose objects sort their
  // members, so the comparisons below do not depend on member order.
  const nlohmann::json source = nlohmann::json::parse(source_manifest().dump());
  // The parsed types are turned back into their names, since the source spells them as text.
  std::map<std::string, std::string> mapping;
  for (const auto& [extension, type] : manifest_.media_types_mapping)
    mapping[extension] = features::common::media_type_name(type);
  EXPECT_EQ(nlohmann::json(mapping), source.at("media_types_mapping"));
  EXPECT_EQ(wire::write_json(manifest_.media_type_default_concurrent_jobs),
            R"({"video":1,"image":4,"gif":2,"pdf":2})");
  // The presets members as the source has them.
  EXPECT_EQ(nlohmann::json(manifest_.quality_size_retry_order),
            source.at("quality_size_retry_order"));
  EXPECT_EQ(manifest_.quality_size_retry_skip_scenarios,
            source.at("quality_size_retry_skip_scenarios"));
  EXPECT_EQ(manifest_.result_size_explanation_banner_threshold_percent, 95.0);
  // Each media type has to offer all three qualities in the catalogue; the message gives the
  // type's number and the quality that is missing.
  for (const MediaType type : features::common::kAllMediaTypes) {
    for (const char* quality : {"high", "medium", "low"})
      EXPECT_TRUE(features::remote_config_manifest::presets_options_quality_has_option(
          manifest_.presets_options, type, quality))
          << static_cast<int>(type) << " " << quality;
  }
  EXPECT_EQ(manifest_.presets_options, source.at("presets_options"));
  EXPECT_EQ(nlohmann::json::parse(wire::write_json(manifest_.predefined_presets)),
            source.at("predefined_presets"));
  EXPECT_EQ(manifest_.js_platform.platform_tools_global_symbol, "tarnwhistlePlatform");
  // The platform module with the same catalogue and predefined presets written into it.
  const std::string module =
      content::read_file(testing::source_path("content/platform/platform.mjs"));
  // Written out again because the builder's constant sits in an unnamed namespace of its source
  // file. The two and platform.mjs have to change together.
  const std::string marker = "/*@manifest-presets@*/ {presetsOptions: {}, predefinedPresets: {}}";
  const auto at = module.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string& code = manifest_.js_platform.platform_tools_code;
  // The source text before and after the marker frames what the builder inserted. With 100 bytes
  // before, 50 after and 180 in the result, `written` is the 30 bytes from position 100.
  const std::string after = module.substr(at + marker.size());
  // The builder may change nothing outside the marker, so both frames have to be found unaltered.
  ASSERT_TRUE(code.starts_with(module.substr(0, at)) && code.ends_with(after));
  const std::string written = code.substr(at, code.size() - at - after.size());
  // Parsed before comparing, so the order of the inserted members does not matter here.
  EXPECT_EQ(nlohmann::json::parse(written),
            (nlohmann::json{{"presetsOptions", source.at("presets_options")},
                            {"predefinedPresets", source.at("predefined_presets")}}));
  EXPECT_TRUE(manifest_.about.items.empty());

  // The fallback host's copy is the same document.
  EXPECT_EQ(content::read_file(built_.root / kManifestFallbackPath),
            content::read_file(built_.root / kManifestPath));
}

// Takes every tool through the program's own steps: unpack the primary archive, compare the
// checksum, record it, and ask the validation for its verdict.
TEST_F(ContentBuilder, EachArchiveUnpacksAndPassesTheToolValidation) {
  features::deps::testing::DepsFixture deps;
  deps.check(deps.run(features::deps::deps_metadata_store_init_table(deps.metadata)));
  deps.store_tools(wire::write_json(manifest_.dependencies_sideloaded));
  for (const auto& tool : tools()) {
    // Both archives have to exist; the primary one is unpacked below.
    for (const fs::path& archive : {built_.root / kToolsPrimaryDirectory / (tool.name + ".zip"),
                                    built_.root / kToolsFallbackDirectory / (tool.name + ".zip")})
      EXPECT_TRUE(fs::exists(archive)) << archive;
    const fs::path tool_dir = fs::path(deps.data_dir()) / "dependencies_executable" / tool.name;
    fs::create_directories(tool_dir);
    // archiver_unzip wants a sink for its events. This test looks only at the files, so both ways
    // of emitting do nothing.
    class Ignored final : public service::archiver::ArchiveEventSink {
      boost::asio::awaitable<void> emit(service::archiver::ArchiveEvent) override { co_return; }
      void try_emit(service::archiver::ArchiveEvent) override {}
    };
    auto unzipped = deps.run(service::archiver::archiver_unzip(
        deps.rt.blocking_executor(), built_.root / kToolsPrimaryDirectory / (tool.name + ".zip"),
        tool_dir, std::make_shared<Ignored>()));
    ASSERT_TRUE(unzipped) << unzipped.error().debug_text();

    const fs::path executable = tool_dir / tool.archive_path;
    // Masking leaves the owner's execute bit alone, so this holds only if the archive's 0755
    // survived the unpacking.
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_THAT(content::read_file(tool_dir / "LICENSES-ALL.md"), HasSubstr("Copyright"));
    // The manifest's checksum is that of the executable, so the unpacked file is hashed and not
    // the ZIP around it.
    auto sha256 = deps.run(features::deps::deps_file_sha256(deps.rt, executable.string()));
    ASSERT_TRUE(sha256) << sha256.error().debug_text();
    EXPECT_EQ(*sha256, tool.download_sha256) << tool.name;

    auto recorded = deps.run(
        features::deps::deps_provider_set_downloaded_metadata(deps.provider, tool, *sha256));
    ASSERT_TRUE(recorded) << recorded.error().debug_text();
    auto status = deps.run(features::deps::deps_provider_validate_dependency(deps.provider, tool));
    ASSERT_TRUE(status) << status.error().debug_text();
    // The validation can run without an error and still report a tool as unfit, so the status
    // itself is examined after the ASSERT.
    EXPECT_TRUE(std::holds_alternative<features::deps::status::Success>(*status))
        << tool.name << ": " << wire::write_json(*status);
  }
}

TEST_F(ContentBuilder, AnArchiveHoldsTheLinkedExecutablesRealFileAndItsLicencesInFixedOrder) {
  // Debian installs some executables as links; the archive must hold the file itself.
  const fs::path link = dir_.path() / "linked-ffmpeg";
  // The link has a name of its own, different from the entry name bin/ffmpeg, so the entry has to
  // follow archive_path and not the link.
  fs::create_symlink("/usr/bin/ffmpeg", link);
  const fs::path source = dir_.path() / "source";
  fs::copy(testing::source_path("content"), source, fs::copy_options::recursive);
  std::string tools = content::read_file(source / "tools.json");
  const auto at = tools.find("/usr/bin/ffmpeg");
  // Stops here if tools.json no longer names this path; replace would otherwise throw for a
  // position of npos.
  ASSERT_NE(at, std::string::npos);
  tools.replace(at, std::string("/usr/bin/ffmpeg").size(), link.string());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // build reads it.
  std::ofstream(source / "tools.json", std::ios::trunc) << tools;
  ASSERT_TRUE(content_build({.source = source,
                             .sqlcipher_source = content::sqlcipher_source(),
                             .output = dir_.path() / "linked",
                             .content_url = content::kContentUrl,
                             .releases_url = content::kReleasesUrl,
                             .signing_key = built_.signing_key}));

  const auto entries = zip_entries(
      content::read_file(dir_.path() / "linked" / kToolsPrimaryDirectory / "ffmpeg.zip"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "bin/ffmpeg");
  // 0100000 marks a regular file, where a symbolic link would have 0120000; the rest is the 0755
  // the builder sets.
  EXPECT_EQ(entries[0].mode, 0100755u);
  // Compared inside EXPECT_TRUE so that a failure does not print two whole executables.
  EXPECT_TRUE(entries[0].data == content::read_file("/usr/bin/ffmpeg"));
  EXPECT_EQ(entries[1].name, "LICENSES-ALL.md");
  EXPECT_EQ(entries[1].mode, 0100644u);
  EXPECT_THAT(entries[1].data, HasSubstr(content::read_file("/usr/share/doc/ffmpeg/copyright")));
  EXPECT_EQ(entries[0].mtime, entries[1].mtime);
}

TEST_F(ContentBuilder, TwoBuildsFromTheSameInputsGiveTheSameBytes) {
  const fs::path second = dir_.path() / "second";
  // The builder creates the root but not the folder around it, so that is made first.
  fs::create_directories(second);
  ASSERT_TRUE(content_build({.source = testing::source_path("content"),
                             .sqlcipher_source = content::sqlcipher_source(),
                             .output = second / "root",
                             .content_url = content::kContentUrl,
                             .releases_url = content::kReleasesUrl,
                             .signing_key = built_.signing_key,
                             .media_extensions = second / "media-extensions.txt"}));
  // Beside the root, not in it: the list is the builder's caller's, not a served document.
  std::string listed;
  // The ordered type is needed, as a plain json would sort the extensions and lose the order the
  // list must have.
  const nlohmann::ordered_json source = source_manifest();
  for (const auto& [extension, type] : source.at("media_types_mapping").items())
    listed += extension + "\n";
  EXPECT_EQ(content::read_file(second / "media-extensions.txt"), listed);
  const auto first = files_of(built_.root);
  const auto again = files_of(second / "root");
  // Two archives per tool beside the signed documents.
  ASSERT_EQ(first.size(), 18u + 2 * tools().size());
  // Comparing path by path names the file that differs. The size check after the loop catches
  // files that are only in the second root.
  for (const auto& [path, bytes] : first) {
    ASSERT_TRUE(again.contains(path)) << path;
    EXPECT_TRUE(again.at(path) == bytes) << path << " differs";
  }
  EXPECT_EQ(again.size(), first.size());
}

TEST_F(ContentBuilder, AReleaseVersionPublishesTheReleaseDocumentAndItsSignedNotes) {
  const fs::path release = dir_.path() / "release";
  fs::create_directories(release);
  ASSERT_TRUE(content_build({.source = testing::source_path("content"),
                             .sqlcipher_source = content::sqlcipher_source(),
                             .output = release / "root",
                             .content_url = content::kContentUrl,
                             .releases_url = content::kReleasesUrl,
                             .signing_key = built_.signing_key,
                             .release_version = "0.1.0"}));
  const std::string notes = std::string(content::kContentUrl) + "/app-updates/release-notes/";
  // The whole text is spelled out, which pins the member order, the indentation by two spaces and
  // the final newline. "de" precedes "en" because the builder sorts the notes.
  EXPECT_EQ(content::read_file(release / "root" / kReleaseDocumentPath),
            "{\n  \"version\": \"0.1.0\",\n  \"platforms\": {},\n  \"release_notes\": {\n"
            "    \"de\": {\n      \"url\": \"" +
                notes + "de.md\",\n      \"signature_url\": \"" + notes +
                "de.md.signature\"\n    },\n    \"en\": {\n      \"url\": \"" + notes +
                "en.md\",\n      \"signature_url\": \"" + notes +
                "en.md.signature\"\n    }\n  }\n}\n");
  for (const char* locale : {"de", "en"}) {
    SCOPED_TRACE(locale);
    const fs::path md = release / "root" / kReleaseNotesDirectory / (std::string(locale) + ".md");
    EXPECT_EQ(content::read_file(md),
              content::read_file(testing::source_path("content/release-notes") /
                                 (std::string(locale) + ".md")));
    auto ok = service::remote_config::security_verify_ed25519_signature(
        content::read_file(md), content::read_file(md.string() + ".signature"),
        service::remote_config::PemBytes{built_.public_pem});
    // `ok` tells that the check could be carried out, `*ok` that the signature matches, so both
    // are tested.
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
  }
  // Without a version there is no release document (the other tests' roots).
  EXPECT_FALSE(fs::exists(built_.root / kReleaseDocumentPath));
}

TEST_F(ContentBuilder, EverySignatureVerifiesWithTheBuildsKeyAndFailsAfterOneFlippedByte) {
  std::vector<std::string> signed_documents;
  // Starts from the signature files and cuts the suffix to find each document: v1.json.signature
  // leads to v1.json. A signature whose document is missing therefore shows up too.
  for (const auto& [path, bytes] : files_of(built_.root)) {
    if (!path.ends_with(kSignatureSuffix)) continue;
    const std::string document = path.substr(0, path.size() - kSignatureSuffix.size());
    signed_documents.push_back(document);
    std::string body = content::read_file(built_.root / document);
    const service::remote_config::PemBytes key{built_.public_pem};
    auto ok = service::remote_config::security_verify_ed25519_signature(body, bytes, key);
    ASSERT_TRUE(ok) << ok.error().debug_text();
    EXPECT_TRUE(*ok) << document;
    // Flips the lowest bit of the middle byte. The length stays the same, so the signature has to
    // fail on content alone.
    body[body.size() / 2] ^= 0x01;
    auto flipped = service::remote_config::security_verify_ed25519_signature(body, bytes, key);
    // A mismatch is a normal answer of false, not an error, hence the ASSERT on the call and the
    // EXPECT_FALSE on its value.
    ASSERT_TRUE(flipped) << flipped.error().debug_text();
    EXPECT_FALSE(*flipped) << document;
  }
  // The list is exact, in the byte order files_of gives: react before rust, and the fallback
  // manifest last. Adding a module or another signed document means adding it here.
  EXPECT_THAT(
      signed_documents,
      ElementsAre("cli-extensions/gif-optimizer/v1.mjs", "cli-extensions/images-optimizer/v1.mjs",
                  "cli-extensions/pdf-optimizer/v1.mjs", "cli-extensions/video-optimizer/v1.mjs",
                  std::string(kFrontendTranslationsPath), std::string(kBackendTranslationsPath),
                  std::string(kLicencesPath), std::string(kManifestPath),
                  std::string(kManifestFallbackPath)));
}

TEST_F(ContentBuilder, EachTranslationDocumentHoldsItsPublishedLocalesCompact) {
  for (const auto& [path, folder] : {std::pair{kBackendTranslationsPath, "rust"},
                                     std::pair{kFrontendTranslationsPath, "react"}}) {
    const std::string document = content::read_file(built_.root / path);
    const std::string german =
        content::read_file(testing::source_path("content/l10n/" + std::string(folder) + "/de.ftl"));
    // A dump with one member says two things: German is the only locale published, and no white
    // space stands between the JSON's parts. A second .ftl file in the folder would need a change
    // here.
    EXPECT_EQ(document, (nlohmann::json{{"de", german}}.dump())) << path;
  }
}

TEST_F(ContentBuilder, TheLicenceDocumentHoldsEveryListedComponentsFileUnchangedInListOrder) {
  const std::string document = content::read_file(built_.root / kLicencesPath);
  auto verified = service::remote_config::security_verify_ed25519_signature(
      document, content::read_file(built_.root / (std::string(kLicencesPath) + ".signature")),
      service::remote_config::PemBytes{built_.public_pem});
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);
  EXPECT_TRUE(document.starts_with("# Open-source licences\n\n"));
  const auto listed =
      nlohmann::json::parse(content::read_file(testing::source_path("content/licences.json")));
  ASSERT_TRUE(listed.is_array());
  // Searching goes on from the last block found, so a component that comes too early in the
  // document counts as missing.
  std::size_t at = 0;
  for (const auto& component : listed) {
    const std::string name = component.at("name");
    SCOPED_TRACE(name);
    const fs::path file =
        component.contains("package")
            ? fs::path("/usr/share/doc") / component.at("package").get<std::string>() / "copyright"
            : content::sqlcipher_source() / component.at("sqlcipher_file").get<std::string>();
    const std::string heading = "\n## " + name + "\n\n";
    const auto found = document.find(heading, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order";
    std::string text = content::read_file(file);
    ASSERT_FALSE(text.empty()) << file;
    // Mirrors the builder, which adds a newline only when the file does not end with one.
    if (!text.ends_with('\n')) text += '\n';
    // Looks for a fence of exactly three backticks, which the builder uses as long as the text has
    // no run of three or more.
    const auto block = document.find("```text\n" + text + "```\n", found);
    ASSERT_NE(block, std::string::npos);
    // The block belongs to this heading: no other heading between them.
    EXPECT_EQ(document.find("\n## ", found + 1), document.find("\n## ", block)) << file;
    // The next heading has to lie behind this block. After the last round the same position shows
    // whether a heading is left over.
    at = block;
  }
  EXPECT_EQ(document.find("\n## ", at), std::string::npos) << "a component that is not listed";
  // SQLCipher's text is its own licence, not a Debian file.
  EXPECT_NE(document.find("Copyright (c) 2008-2023, ZETETIC LLC"), std::string::npos);
}

// Each failing case writes to the root made by SetUp, so there is a previous root that could be
// damaged. The last part then replaces that root with a good build.
TEST_F(ContentBuilder, AMissingExecutableOrKeyIsNamedAndThePreviousRootStays) {
  // A copy of the sources whose ghostscript is not installed.
  const fs::path source = dir_.path() / "source";
  fs::copy(testing::source_path("content"), source, fs::copy_options::recursive);
  std::string tools = content::read_file(source / "tools.json");
  const auto at = tools.find("/usr/bin/gs");
  ASSERT_NE(at, std::string::npos);
  tools.replace(at, std::string("/usr/bin/gs").size(), "/nonexistent/bin/gs");
  std::ofstream(source / "tools.json", std::ios::trunc) << tools;

  // A copy whose German back-end text is not UTF-8.
  const fs::path latin1 = dir_.path() / "latin1";
  fs::copy(testing::source_path("content"), latin1, fs::copy_options::recursive);
  std::ofstream(latin1 / "l10n/rust/de.ftl", std::ios::trunc) << "a = Gr\xfc\xdfe\n";

  // A copy that lists a component whose package is not installed.
  const fs::path unlisted = dir_.path() / "unlisted";
  fs::copy(testing::source_path("content"), unlisted, fs::copy_options::recursive);
  // The first component is meant to succeed, so the message has to name the second one and its
  // path.
  std::ofstream(unlisted / "licences.json", std::ios::trunc)
      << R"([{"name": "zlib", "package": "zlib1g"}, {"name": "X", "package": "no-such-package"}])";

  // A copy whose platform module lost the stand-in for the manifest's presets.
  const fs::path unmarked = dir_.path() / "unmarked";
  fs::copy(testing::source_path("content"), unmarked, fs::copy_options::recursive);
  std::ofstream(unmarked / "platform/platform.mjs", std::ios::trunc) << "export default {};\n";

  // Taken before the first failing run and compared after each one, so a change is tied to the
  // case that made it.
  const auto before = files_of(built_.root);
  // `message` is the complete standard error, newline included, so any further output fails the
  // case too.
  struct Case {
    fs::path source, key;
    std::string message;
  } cases[] = {
      {source, built_.signing_key, "content-builder: executable not found: /nonexistent/bin/gs\n"},
      {latin1, built_.signing_key,
       "content-builder: translation file not UTF-8: " + (latin1 / "l10n/rust/de.ftl").string() +
           "\n"},
      {unlisted, built_.signing_key,
       "content-builder: licence file not found: /usr/share/doc/no-such-package/copyright\n"},
      {unmarked, built_.signing_key,
       "content-builder: platform.mjs: the manifest presets' stand-in is not there exactly once\n"},
      {testing::source_path("content"), dir_.path() / "no-such-key.pem",
       "content-builder: signing key unreadable: " + (dir_.path() / "no-such-key.pem").string() +
           "\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_NE(run_builder(c.source, built_.root, c.key, error), 0);
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(files_of(built_.root) == before) << "the root changed";
  }
  // Nothing is left beside the root.
  std::vector<std::string> beside;
  // A forgotten staging folder would show up here, since it is made beside the root. The five
  // cases above all fail while assembling, before there is one.
  for (const auto& entry : fs::directory_iterator(built_.root.parent_path()))
    beside.push_back(entry.path().filename().string());
  // Directory order is not fixed, so the names are sorted before they are compared with the list.
  std::sort(beside.begin(), beside.end());
  EXPECT_THAT(beside, ElementsAre("root", "signing_key.pem"));

  // A good build over the root replaces it whole, signed with the new key.
  auto public_pem = content::write_signing_key(dir_.path() / "second.pem");
  ASSERT_TRUE(public_pem);
  std::string error;
  // A root is already there, so this run goes through the exchange in publish and not the plain
  // rename.
  EXPECT_EQ(
      run_builder(testing::source_path("content"), built_.root, dir_.path() / "second.pem", error),
      0)
      << error;
  const std::string manifest = content::read_file(built_.root / kManifestPath);
  // Checked with the second public key, which a signature left over from the first build would not
  // satisfy.
  auto verified = service::remote_config::security_verify_ed25519_signature(
      manifest, content::read_file(built_.root / (std::string(kManifestPath) + ".signature")),
      service::remote_config::PemBytes{*public_pem});
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);
}

}  // namespace
}  // namespace tw::tools::content_builder
