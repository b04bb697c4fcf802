// Test support: one content root per test program, built on first use from the source tree's
// content/ into a temporary folder that goes with the program, and its tools unpacked beside it.
//
//   const SharedContent& content = shared_content();   // ASSERT_TRUE(content.error.empty())
//   auto code = built_module(content.built, "video-optimizer");
#pragma once

#include <map>
#include <string>

#include "content/content_root.h"

namespace tw::testing::content {

struct SharedContent {
  BuiltContent built;
  // Tool name to its unpacked executable.
  std::map<std::string, std::string> tools;
  features::remote_config_manifest::RemoteConfigManifest manifest;
  // Why the root could not be built, or empty.
  std::string error;
};

const SharedContent& shared_content();

}  // namespace tw::testing::content
