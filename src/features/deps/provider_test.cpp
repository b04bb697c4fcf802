/*
 * Checks tool lookups by name, and the paths built from them, against a manifest held in a real
 * key-value store. A lookup can end in three ways that the tests keep apart: a value, an empty
 * optional for a name that is not listed, and an error whose text is compared. A test stores or
 * removes the manifest through the fixture, then drives the lookup coroutines to their end with
 * `f.run`, so a lookup sees what was stored last. The later tests swap the application under the
 * provider and put the ffmpeg service on top of it.
 */
#include "features/deps/provider.h"

#include "features/deps/test_support.h"
#include "features/usersettings/user_settings_reader.h"
#include "service/ffmpeg/ffmpeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tw::features::deps {
namespace {

using testing::DepsFixture;
using ::testing::ElementsAre;
using testing::platform_tools;
using ::testing::StartsWith;
using testing::tool_json5;

// Gives the messages as plain strings, outermost first, so that they compare directly with a row's
// list.
std::vector<std::string> chain_of(const Error& e) {
  return e.chain();
}

// All four calls must give the same chain: the lookups pass the storage error on and add no
// message of their own.
TEST(DepsLookupTest, AMissingPlatformEntryOrManifestFailsEveryLookupUnderTheStorageKey) {
  struct Row {
    const char* what;
    std::optional<std::string> dependencies_sideloaded;
    std::vector<std::string> chain;
  };
  const Row rows[] = {
      {"entries only under other platform keys",
       R"({"windows-x64": {executables: [)" + tool_json5("ffmpeg") +
           R"(]}, "macos-arm64": {executables: []}})",
       {"deps-storage-get-config",
        "remote-config-manifest-deps-config-missing platform=linux-x64"}},
      {"no stored manifest",
       std::nullopt,
       {"deps-storage-get-config", "remote-config-manifest-not-found key=remote_config_manifest"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new fixture for each row, so a manifest stored for one row cannot answer the next.
    DepsFixture f;
    // The row without a value deletes the manifest key, which is a different failure from a stored
    // manifest that lacks this platform.
    f.store_tools(row.dependencies_sideloaded);
    auto config = f.run(deps_storage_get_config(f.provider.storage()));
    ASSERT_FALSE(config);
    EXPECT_EQ(chain_of(config.error()), row.chain);
    auto list = f.run(deps_provider_get_dependencies(f.provider));
    ASSERT_FALSE(list);
    EXPECT_EQ(chain_of(list.error()), row.chain);
    auto found = f.run(deps_provider_find_dependency(f.provider, "ffmpeg"));
    ASSERT_FALSE(found);
    EXPECT_EQ(chain_of(found.error()), row.chain);
    auto path = f.run(deps_provider_get_executable_path(f.provider, "ffmpeg"));
    ASSERT_FALSE(path);
    EXPECT_EQ(chain_of(path.error()), row.chain);
  }
}

// A platform entry with an empty list is a success, unlike a missing entry, which fails.
TEST(DepsLookupTest, AnEmptyListFindsNothingAndDoesNotFail) {
  DepsFixture f;
  f.store_tools(platform_tools(""));
  auto list = f.run(deps_provider_get_dependencies(f.provider));
  ASSERT_TRUE(list) << list.error().full_text();
  EXPECT_TRUE(list->empty());
  auto found = f.run(deps_provider_find_dependency(f.provider, "ffmpeg"));
  ASSERT_TRUE(found) << found.error().full_text();
  // Two layers: the result says that the lookup worked, and the optional inside it says that no
  // tool was found.
  EXPECT_FALSE(*found);
  auto path = f.run(deps_provider_get_executable_path(f.provider, "ffmpeg"));
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_FALSE(*path);
}

// Names match byte for byte, so a change of case or a space at either end finds nothing. The empty
// name finds nothing here either, and is not an error.
TEST(DepsLookupTest, FindIsExactAndTheFirstToolOfANameWins) {
  DepsFixture f;
  f.store_tools(platform_tools(tool_json5("ffmpeg", "bin/first", "first") + "," +
                               tool_json5("ffmpeg", "bin/second", "second") + "," +
                               tool_json5("ffprobe", "bin/ffprobe", "probe")));
  auto list = f.run(deps_provider_get_dependencies(f.provider));
  ASSERT_TRUE(list) << list.error().full_text();
  // Both records named "ffmpeg" stay in the list, in manifest order; the duplicate is settled by
  // the lookup, not by the list.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].description, "second");

  struct Row {
    const char* name;
    std::optional<std::string> description;
  };
  const Row rows[] = {
      {"ffmpeg", "first"},       {"ffprobe", "probe"},      {"FFmpeg", std::nullopt},
      {"ffmpeg ", std::nullopt}, {" ffmpeg", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = f.run(deps_provider_find_dependency(f.provider, row.name));
    ASSERT_TRUE(found) << found.error().full_text();
    // Must be an ASSERT, because the description is read through the optional just below.
    ASSERT_EQ(found->has_value(), row.description.has_value());
    if (row.description) {
      EXPECT_EQ((*found)->description, *row.description);
    }
    auto path = f.run(deps_provider_get_executable_path(f.provider, row.name));
    ASSERT_TRUE(path) << path.error().full_text();
    EXPECT_EQ(path->has_value(), row.description.has_value());
  }
  // The description showed which record the find took; "bin/first" shows that the path lookup
  // takes the same one.
  auto path = f.run(deps_provider_get_executable_path(f.provider, "ffmpeg"));
  EXPECT_EQ(**path, f.data_dir() + "/dependencies_executable/ffmpeg/bin/first");
}

// A backslash in an archive path counts as a separator, so both spellings give the same path with
// forward slashes.
TEST(DepsLookupTest, PathsLieUnderTheToolsDirectoryWithEitherSeparator) {
  for (const char* archive_path : {"bin/ffmpeg", "bin\\ffmpeg"}) {
    SCOPED_TRACE(archive_path);
    DepsFixture f;
    f.store_tools(platform_tools(tool_json5("ffmpeg", archive_path)));
    const std::string tools_dir = f.data_dir() + "/dependencies_executable";
    auto path = f.run(deps_provider_get_executable_path(f.provider, "ffmpeg"));
    ASSERT_TRUE(path) << path.error().full_text();
    EXPECT_EQ(path->value_or(""), tools_dir + "/ffmpeg/bin/ffmpeg");
    // The seam the ffmpeg service and the engine hold gives the same answer.
    ExecutablePathLookup& lookup = f.provider;
    auto seam = f.run(lookup.deps_provider_get_executable_path("ffmpeg"));
    ASSERT_TRUE(seam);
    EXPECT_EQ(*seam, *path);

    // The two directory functions return their result directly and are not coroutines, so they
    // need no `f.run`.
    auto dir = deps_provider_dependencies_directory(f.provider);
    ASSERT_TRUE(dir) << dir.error().full_text();
    EXPECT_EQ(*dir, tools_dir);
    auto own = deps_provider_dependency_directory(f.app, *dir, "ffmpeg");
    ASSERT_TRUE(own) << own.error().full_text();
    EXPECT_EQ(*own, tools_dir + "/ffmpeg");
    // Nothing is created on disk.
    EXPECT_FALSE(std::filesystem::exists(tools_dir));
  }
}

// Two separate checks: the name has to be a single file name, and the archive path has to stay
// inside the tool's own directory.
TEST(DepsLookupTest, NamesAndArchivePathsThatLeaveTheToolsDirectoryAreRefused) {
  struct Row {
    std::string name;
    std::string archive_path;
    const char* refusal;
  };
  // Each row breaks one rule only, so the refusal shows which check fired. In the third
  // `checked-join-refused` row the backslashes separate, so the path enters bin, goes up to the
  // tool's directory and then up out of it.
  const Row rows[] = {
      {"../x", "bin/tool", "checked-file-name-refused"},
      {"a/b", "bin/tool", "checked-file-name-refused"},
      {"", "bin/tool", "checked-file-name-refused"},
      {"..", "bin/tool", "checked-file-name-refused"},
      {"ffmpeg", "../../x", "checked-join-refused"},
      {"ffmpeg", "/etc/passwd", "checked-join-refused"},
      {"ffmpeg", "bin\\..\\..\\x", "checked-join-refused"},
      {"ffmpeg", "\\etc\\passwd", "checked-join-refused"},
      {"ffmpeg", "", "checked-join-refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.archive_path);
    DepsFixture f;
    f.store_tools(platform_tools(tool_json5(row.name, row.archive_path)));
    auto path = f.run(deps_provider_get_executable_path(f.provider, row.name));
    ASSERT_FALSE(path) << path->value_or("");
    EXPECT_THAT(path.error().message(), StartsWith(row.refusal));
    auto found = f.run(deps_provider_find_dependency(f.provider, row.name));
    // A bad name or archive path does not stop the find; the refusal comes when the path is built.
    ASSERT_TRUE(found && *found);
    auto direct = deps_resolve_executable_path(f.provider, **found);
    ASSERT_FALSE(direct) << *direct;
    // Resolving the found record gives an equal error, so the lookup by name adds no context to
    // it.
    EXPECT_EQ(direct.error(), path.error());
    auto own = deps_provider_dependency_directory(
        f.app, *deps_provider_dependencies_directory(f.provider), row.name);
    // The tool's directory depends on the name alone. With "ffmpeg" and "../../x" it still
    // resolves, while with ".." it is refused. The string_view makes this a comparison of text and
    // not of pointers.
    EXPECT_EQ(own.has_value(), std::string_view(row.refusal) == "checked-join-refused")
        << (own ? *own : own.error().full_text());
  }
}

TEST(DepsLookupTest, ResolverFailuresShowTheRelativePathAndTheDirectoryKey) {
  DepsFixture f;
  f.store_tools(platform_tools(tool_json5("ffmpeg", "bin\\ffmpeg")));
  // Both variables have to go, since the data directory falls back to one under HOME when
  // XDG_DATA_HOME is unset.
  f.xdg.unset("XDG_DATA_HOME");
  f.xdg.unset("HOME");
  auto app =
      *platform::shell::Builder().build(platform::shell::testing::test_context("com.tarnwhistle"));
  // Only the application differs from the fixture's provider; the manifest is still readable, so
  // the failures below come from resolving the path.
  Provider provider(app, f.provider.storage(), f.metadata, f.provider.config());

  // The directory call puts its own key on top of the resolver's error; the executable lookup
  // further down returns the resolver's error without one.
  auto dir = deps_provider_dependencies_directory(provider);
  ASSERT_FALSE(dir);
  EXPECT_THAT(chain_of(dir.error()),
              ElementsAre("deps-provider-dependencies-directory-absolute-path-error",
                          "resolve-path-error path=\"dependencies_executable\"",
                          StartsWith("unknown path")));
  auto path = f.run(deps_provider_get_executable_path(provider, "ffmpeg"));
  ASSERT_FALSE(path);
  EXPECT_THAT(chain_of(path.error()),
              ElementsAre("resolve-path-error path=\"dependencies_executable/ffmpeg/bin/ffmpeg\"",
                          StartsWith("unknown path")));

  // The provider does not keep the application alive: once the last owner lets go, a lookup
  // reports that instead of a path.
  app.reset();
  auto released = f.run(deps_provider_get_executable_path(provider, "ffmpeg"));
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().root_cause(), "application-released");
}

// Stands in for the user settings with a fixed answer, so the service can be built without a
// settings store.
struct NoHardwareAcceleration : usersettings::UserSettingsReader {
  boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return false;
  }
};

TEST(DepsLookupTest, TheFfmpegServiceAsksTheProvider) {
  DepsFixture f;
  auto settings = std::make_shared<NoHardwareAcceleration>();
  // Only another tool is listed, so the provider succeeds with an empty optional, and the service
  // has to turn that into an error of its own.
  f.store_tools(platform_tools(tool_json5("ffprobe", "bin/ffprobe")));
  {
    service::ffmpeg::Ffmpeg ffmpeg(settings, std::make_shared<Provider>(f.provider));
    auto path = f.run(ffmpeg.ffmpeg_get_executable_path());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "ffmpeg-executable-not-found");
  }
  f.store_tools(platform_tools(tool_json5("ffmpeg", "bin/ffmpeg")));
  // A second service is built after the new manifest is stored, so the result does not rest on
  // whether a service remembers an earlier answer.
  service::ffmpeg::Ffmpeg ffmpeg(settings, std::make_shared<Provider>(f.provider));
  auto path = f.run(ffmpeg.ffmpeg_get_executable_path());
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(*path, f.data_dir() + "/dependencies_executable/ffmpeg/bin/ffmpeg");
}

}  // namespace
}  // namespace tw::features::deps
