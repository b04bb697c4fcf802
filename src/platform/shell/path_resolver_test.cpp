/*
 * Checks how the resolver turns relative paths into absolute text, how its failures read, and how
 * resource paths from outside are kept under the resource folder. A TempXdg stands in for the
 * user's folders, and its variables have to be set before an application or a set of roots is
 * made, because the resolver keeps what it read at that moment. Tests that change the variables
 * therefore build their application afterwards.
 */
#include "platform/shell/path_resolver.h"

#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"

#include <gtest/gtest.h>

namespace tw::platform::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempXdg;

TEST(PathResolverTest, DataAndCacheFoldersAreOneApplicationFolderUnderXdgDataHome) {
  TempXdg xdg;
  auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
  auto dbs = resolve_path_to_string(*app, "databases_sqlite", BaseDirectory::kAppLocalData);
  auto tmp = resolve_path_to_string(*app, "temporary-jsext", BaseDirectory::kAppCache);
  ASSERT_TRUE(dbs && tmp);
  EXPECT_EQ(*dbs, (xdg.data() / "com.tarnwhistle" / "databases_sqlite").string());
  // The last parts differ, so comparing the parents is what shows that both bases are one folder.
  EXPECT_EQ(fs::path(*tmp).parent_path(), fs::path(*dbs).parent_path());
  // Several levels, and nothing is created on disk.
  auto deep = resolve_path_to_string(*app, "a/b/c", BaseDirectory::kAppLocalData);
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, (xdg.data() / "com.tarnwhistle" / "a" / "b" / "c").string());
  // This covers the build as well: making the application must not create its folder either.
  EXPECT_FALSE(fs::exists(xdg.data() / "com.tarnwhistle"));
}

TEST(PathResolverTest, WithoutXdgDataHomeTheHomeFolderIsUsedAndWithoutEitherItFails) {
  TempXdg xdg;
  xdg.unset("XDG_DATA_HOME");
  {
    // This application ends with the block. The one further down is built after the next changes,
    // so that its resolver sees them.
    auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
    auto p = resolve_path_to_string(*app, "x", BaseDirectory::kAppLocalData);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (xdg.root() / "home" / ".local" / "share" / "com.tarnwhistle" / "x").string());
  }
  xdg.unset("HOME");
  // A relative value counts as no value at all, and with HOME gone there is no fallback left.
  xdg.set("XDG_DATA_HOME", "relative/ignored");
  auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
  auto p = resolve_path_to_string(*app, "databases_sqlite", BaseDirectory::kAppLocalData);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "resolve-path-error path=\"databases_sqlite\"");
  // More than one entry means the resolver's own error is kept beneath the line that names the
  // path.
  EXPECT_GT(p.error().chain().size(), 1u);
}

TEST(PathResolverTest, AFailureQuotesTheGivenPathInItsDebugForm) {
  TempXdg xdg;
  xdg.unset("XDG_DATA_HOME");
  xdg.unset("HOME");
  auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
  // The path itself is tools\a "b"; its debug form doubles the backslash and puts a backslash
  // before each inner quote.
  auto p = resolve_path_to_string(*app, "tools\\a \"b\"", BaseDirectory::kAppLocalData);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "resolve-path-error path=\"tools\\\\a \\\"b\\\"\"");

  std::weak_ptr<App> weak = app;
  auto held = resolve_path_to_string(weak, "x", BaseDirectory::kAppLocalData);
  ASSERT_FALSE(held);
  // While the application lives, the weak overload gets as far as the resolver, which fails for
  // want of a base directory.
  EXPECT_NE(held.error().root_cause(), "application-released");
  // This has to be the last strong reference, or the weak pointer would not expire.
  app.reset();
  auto released = resolve_path_to_string(weak, "x", BaseDirectory::kAppLocalData);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().chain(),
            (std::vector<std::string>{"resolve-path-error path=\"x\"", "application-released"}));
}

TEST(PathResolverTest, AResultThatIsNotUnicodeNamesTheInputPath) {
  TempXdg xdg;
  // The bytes 0xff and 0xfe never occur in UTF-8 but are fine in a Linux file name, so the path
  // resolves and only its conversion to text fails.
  xdg.set("XDG_DATA_HOME", xdg.root() / "bad\xff\xfe");
  auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
  auto p = resolve_path_to_string(*app, "databases_sqlite", BaseDirectory::kAppLocalData);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "path-to-str-error: path=\"databases_sqlite\"");
  // No lower error exists here, so the chain holds the message alone.
  EXPECT_EQ(p.error().chain().size(), 1u);
}

TEST(PathResolverTest, ResourcesLieBesideTheExecutable) {
  TempXdg xdg;
  PathResolver r(PathResolverRoots::from_environment("com.tarnwhistle"));
  auto res = r.base(BaseDirectory::kResource);
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(PathResolverTest, ResourcePathsStayInsideTheResourceFolder) {
  struct Row {
    std::string path;
    std::vector<std::string> parts;
  };
  // In "a/../../b" the ".." parts do not cancel "a"; each becomes its own folder. "C:x" has a
  // drive but no root, so only "x" is left, while "C:\Windows" also yields "_root_". A folder
  // really named "_up_" gives the same parts as "..".
  const std::vector<Row> rows = {
      {"resources/images/tarnwhistle_onboarding.png",
       {"resources", "images", "tarnwhistle_onboarding.png"}},
      {"../x.txt", {"_up_", "x.txt"}},
      {"a/../../b", {"a", "_up_", "_up_", "b"}},
      {"/etc/passwd", {"_root_", "etc", "passwd"}},
      {"\\etc\\passwd", {"_root_", "etc", "passwd"}},
      {"./a//b/./c", {"a", "b", "c"}},
      {"C:\\Windows\\win.ini", {"_root_", "Windows", "win.ini"}},
      {"C:x", {"x"}},
      {"\\\\server\\share\\f.txt", {"_root_", "f.txt"}},
      {"//server/share/../f", {"_root_", "_up_", "f"}},
      {"..", {"_up_"}},
      {"_up_/y", {"_up_", "y"}},
      {"", {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(resource_path_parts(row.path), row.parts) << row.path;

  TempXdg xdg;
  auto app = *Builder().build(testing::test_context("com.tarnwhistle"));
  const fs::path resources = fs::read_symlink("/proc/self/exe").parent_path();
  auto up = resolve_resource_path(*app, "../../x.txt");
  ASSERT_TRUE(up) << up.error().full_text();
  EXPECT_EQ(*up, (resources / "_up_" / "_up_" / "x.txt").string());
  auto root = resolve_resource_path(*app, "/etc/passwd");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (resources / "_root_" / "etc" / "passwd").string());
  // The length is given because a string made from the bare literal would stop at the NUL and test
  // "a/b".
  auto nul = resolve_resource_path(*app, std::string("a/b\0c", 5));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "resolve-resource-path-error");
}

}  // namespace
}  // namespace tw::platform::shell
