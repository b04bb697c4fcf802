// content-builder: writes the maker's content root from the repository's content/ folder.
//
//   content-builder --source content --output /srv/content-root
//     --content-url https://content.example --releases-url https://downloads.example
//     --key signing_private_key.pem --sqlcipher-source ~/.cache/tarnwhistle/sqlcipher-4.5.5/package
//     [--media-extensions build-run/media-extensions.txt]
//     [--release-version 0.1.0]
//
// Failures print "content-builder: " and what is missing, and exit with status 1; usage errors
// exit with status 2.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "content-builder/content_builder.h"
#include "tool-args/tool_args.h"

namespace {

constexpr char kUsage[] =
    "usage: content-builder --source DIR --output DIR --content-url URL --releases-url URL "
    "--key PRIVATE_KEY_PEM --sqlcipher-source DIR [--media-extensions FILE] "
    "[--release-version VERSION]\n";

std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/'))
    url.pop_back();
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  // ZIP keeps local times: the same inputs must give the same bytes in every time zone. Set
  // here, before any thread exists, rather than in the library that tests run in-process.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto parsed = tw::tools::tool_long_options(argc, argv);
  if (!parsed) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  tw::tools::ToolOptions& args = *parsed;
  for (const char* required :
       {"source", "output", "content-url", "releases-url", "key", "sqlcipher-source"}) {
    if (!args.contains(required)) {
      std::fprintf(stderr, "content-builder: missing --%s\n%s", required, kUsage);
      return 2;
    }
  }
  if (args.size() != 6u + (args.contains("media-extensions") ? 1u : 0u) +
                         (args.contains("release-version") ? 1u : 0u)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const tw::tools::content_builder::ContentBuildOptions options{
      .source = args["source"],
      .sqlcipher_source = args["sqlcipher-source"],
      .output = args["output"],
      .content_url = without_trailing_slashes(args["content-url"]),
      .releases_url = without_trailing_slashes(args["releases-url"]),
      .signing_key = args["key"],
      .media_extensions = args.contains("media-extensions") ? args["media-extensions"] : "",
      .release_version = args.contains("release-version") ? args["release-version"] : "",
  };
  if (auto built = tw::tools::content_builder::content_build(options); !built) {
    std::fprintf(stderr, "content-builder: %s\n", built.error().full_text().c_str());
    return 1;
  }
  return 0;
}
