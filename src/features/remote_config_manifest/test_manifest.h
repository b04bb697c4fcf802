// Test support: manifest documents built member by member, so that a test states only the member
// it changes. Values are JSON5 texts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::features::remote_config_manifest::testing {

inline constexpr char kTool[] =
    R"({name: "ffmpeg", description: "FFmpeg", download_url: "https://a.example/f.zip",
        download_fallback_url: "https://b.example/f.zip", download_sha256: "abc",
        archive_path: "bin/ffmpeg", healthcheck: {args: ["-version"], exit_code: 0}})";

inline std::vector<std::pair<std::string, std::string>> default_members() {
  return {
      {"analytics_client_filters", "{}"},
      {"about",
       R"({about_metadata: {copyright: "(c) maker", credits: null}, items: [
            {type: "url", title: "Site", url_title: "Open", url: "https://example.org"},
            {title: "Version", type: "text", text: "${APP_VERSION}"}]})"},
      {"js_platform",
       R"({platform_tools_global_symbol: "platform", console_bridge_global_symbol: "__c",
           sleep_bridge_global_symbol: "__s", platform_tools_code: "export default {};"})"},
      {"dependencies_sideloaded", std::string(R"({"linux-x64": {executables: [)") + kTool +
                                      R"(]}, "windows-x64": {executables: []}})"},
      {"media_types_mapping", R"({png: "image", mp4: "video", gif: "gif", pdf: "pdf"})"},
      {"media_type_default_concurrent_jobs", "{video: 1, image: 4, gif: 2, pdf: 2}"},
      {"quality_size_retry_order", R"(["high", "medium", "low"])"},
      {"quality_size_retry_skip_scenarios",
       R"([{id: "image-to-icon-container", output_extensions: ["ico"]}])"},
      {"result_size_explanation_banner_threshold_percent", "95"},
      {"presets_options",
       R"({video: {sections: [{id: "quality", options: [{id: "low", type: "choice"}]}]}})"},
      {"predefined_presets", R"({video: {quality: {type: "low"}}, image: {}, gif: null, pdf: {}})"},
  };
}

// The default document with `overrides` replacing member values and `omit` left out.
inline std::string manifest_text(const std::map<std::string, std::string>& overrides = {},
                                 const std::set<std::string>& omit = {}) {
  std::string out = "{\n";
  for (const auto& [name, value] : default_members()) {
    if (omit.contains(name)) continue;
    auto it = overrides.find(name);
    out += "  " + name + ": " + (it == overrides.end() ? value : it->second) + ",\n";
  }
  return out + "}\n";
}

}  // namespace tw::features::remote_config_manifest::testing
