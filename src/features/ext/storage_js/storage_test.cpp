#include "features/ext/storage_js/storage.h"

#include <gtest/gtest.h>

#include <string>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage_js {
namespace {

namespace rcm = remote_config_manifest;

std::string manifest_with_tools_code(const std::string& code) {
  auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::manifest_text(
      {{"js_platform", R"({platform_tools_global_symbol: "platform", )"
                       R"(console_bridge_global_symbol: "__c", sleep_bridge_global_symbol: "__s", )"
                       R"(platform_tools_code: ")" +
                           code + R"("})"}}));
  EXPECT_TRUE(manifest) << manifest.error().full_text();
  return wire::write_json(*manifest);
}

TEST(ScriptStorage, ReadsTheStoredManifestsToolsAfreshThroughEveryCopy) {
  rcm::StoredTextManifestStore manifest;
  const Storage scripts(manifest);
  const Storage copy = scripts;

  auto none = runtime::block_on(js_storage_get_platform_tools_config(copy));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(),
            "js-storage-get-platform-tools-config: "
            "remote-config-manifest-not-found key=remote_config_manifest");

  manifest.set_text(manifest_with_tools_code("export const a = 1;"));
  auto first = runtime::block_on(js_storage_get_platform_tools_config(copy));
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->platform_tools_global_symbol, "platform");
  EXPECT_EQ(first->console_bridge_global_symbol, "__c");
  EXPECT_EQ(first->sleep_bridge_global_symbol, "__s");
  EXPECT_EQ(first->platform_tools_code, "export const a = 1;");

  manifest.set_text(manifest_with_tools_code("export const b = 2;"));
  auto second = runtime::block_on(js_storage_get_platform_tools_config(scripts));
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(second->platform_tools_code, "export const b = 2;");
  EXPECT_EQ(first->platform_tools_code, "export const a = 1;");
}

}  // namespace
}  // namespace tw::features::ext::storage_js
