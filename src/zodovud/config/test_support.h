// Test support: the configuration a test start runs with. It is the test document (every remote
// host on loopback) with its hosts moved to `origin`, a stand-in the test runs on port 0, and
// mapped with the built-in signing key as the program's own start maps the built-in document.
// A test that starts the application with it asks nothing of any host but its stand-in.
//
//   tw::testing::ContentServer server;
//   auto config = tw::zodovud::config::testing::loopback_config(server.url(""));
#pragma once

#include <string>
#include <string_view>

#include "support/file_tree.h"
#include "support/test_paths.h"
#include "utils/error.h"
#include "zodovud/config/config.h"
#include "zodovud/config/mappings.h"
#include "zodovud/config/models.h"

namespace tw::zodovud::config::testing {

// The test document's text with its hosts moved to `origin`, for a test that changes it further.
inline std::string loopback_config_document(std::string_view origin) {
  if (origin.ends_with('/')) origin.remove_suffix(1);
  std::string document = tw::testing::read_file_bytes(tw::testing::source_root() /
                                                      "src/zodovud/config/tarnwhistle.test.toml");
  const auto replace_all = [&](std::string_view from, std::string_view to) {
    for (auto at = document.find(from); at != std::string::npos;
         at = document.find(from, at + to.size()))
      document.replace(at, from.size(), to);
  };
  for (const char* host :
       {"http://127.0.0.1:47801", "http://127.0.0.1:47802", "http://127.0.0.1:47803"})
    replace_all(host, origin);
  replace_all("@TW_POSTHOG_API_KEY@", "");
  return document;
}

inline Result<TarnwhistleConfig> loopback_config(std::string_view origin) {
  auto raw = read_config_document(loopback_config_document(origin));
  if (!raw) return std::unexpected(std::move(raw).error());
  return map_config_raw(std::move(*raw));
}

}  // namespace tw::zodovud::config::testing
