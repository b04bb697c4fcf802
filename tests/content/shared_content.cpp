/*
 * Builds the root, then unpacks its tools and reads its manifest, stopping at the first failure;
 * that outcome, error included, is kept and never retried.
 */
#include "content/shared_content.h"

#include "service/sql/test_support.h"

namespace tw::testing::content {

const SharedContent& shared_content() {
  // Static and declared before `content`, so the folder is destroyed after it.
  static service::sql::testing::TempDir dir("content-root");
  static const SharedContent content = [] {
    SharedContent c;
    auto built = build_content_root(dir.path());
    if (!built) return SharedContent{.error = built.error().debug_text()};
    c.built = *built;
    auto tools = unpack_tools(c.built, dir.path() / "tools");
    if (!tools) return SharedContent{.error = tools.error().debug_text()};
    c.tools = *tools;
    auto manifest = built_manifest(c.built);
    // Returns a fresh value, so the root and tools already in `c` are dropped and only `error` is
    // filled.
    if (!manifest) return SharedContent{.error = manifest.error().debug_text()};
    c.manifest = *manifest;
    return c;
  }();
  return content;
}

}  // namespace tw::testing::content
