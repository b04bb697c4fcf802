// The external tools section of the remote configuration manifest (`dependencies_sideloaded`):
// per platform key ("linux-x64" on this build) the list of tools to download, verify, unpack and
// check. The reader takes every platform key the document carries and tests no content: names,
// locations, digests, archive paths and patterns are checked by the tools subsystem where it
// uses them (an archive path is joined under the tools directory through the checked join).
//
//   ExecutableDependenciesConfig tools = manifest.dependencies_sideloaded.at("linux-x64");
//   for (const auto& tool : tools.executables) fetch(tool.download_url, tool.download_sha256);
//
// Written form: the three macOS members only when they hold a value; `combined_output_regex`
// always, null when none. Equality compares every member, so the same tools in another order are
// not equal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/remote_config_manifest/manifest_integer.h"
#include "utils/wire/describe.h"

namespace tw::features::remote_config_manifest {

// The platform key under which this build finds its tools.
inline constexpr char kPlatformKey[] = "linux-x64";

struct ExecutableDependencyHealthcheck {
  std::vector<std::string> args;
  ManifestInteger<std::int32_t> exit_code;
  std::optional<std::string> combined_output_regex;
  friend bool operator==(const ExecutableDependencyHealthcheck&,
                         const ExecutableDependencyHealthcheck&) = default;
};

struct ExecutableDependency {
  std::string name;
  std::string description;
  std::string download_url;
  std::string download_fallback_url;
  std::string download_sha256;
  std::optional<std::string> macos_legacy_download_url;
  std::optional<std::string> macos_legacy_download_fallback_url;
  std::optional<std::string> macos_legacy_download_sha256;
  std::string archive_path;
  ExecutableDependencyHealthcheck healthcheck;
  friend bool operator==(const ExecutableDependency&, const ExecutableDependency&) = default;
};

struct ExecutableDependenciesConfig {
  std::vector<ExecutableDependency> executables;
  friend bool operator==(const ExecutableDependenciesConfig&,
                         const ExecutableDependenciesConfig&) = default;
};

// Platform key to tools; a key given twice keeps the later value.
using DependenciesSideloaded = std::map<std::string, ExecutableDependenciesConfig>;

constexpr auto wire_description(wire::For<ExecutableDependencyHealthcheck>) {
  using namespace tw::wire;
  using H = ExecutableDependencyHealthcheck;
  return record("ExecutableDependencyHealthcheck", field("args", &H::args),
                field("exit_code", &H::exit_code),
                field("combined_output_regex", &H::combined_output_regex));
}

constexpr auto wire_description(wire::For<ExecutableDependency>) {
  using namespace tw::wire;
  using D = ExecutableDependency;
  return record(
      "ExecutableDependency", field("name", &D::name), field("description", &D::description),
      field("download_url", &D::download_url),
      field("download_fallback_url", &D::download_fallback_url),
      field("download_sha256", &D::download_sha256),
      field_omit_none("macos_legacy_download_url", &D::macos_legacy_download_url),
      field_omit_none("macos_legacy_download_fallback_url", &D::macos_legacy_download_fallback_url),
      field_omit_none("macos_legacy_download_sha256", &D::macos_legacy_download_sha256),
      field("archive_path", &D::archive_path), field("healthcheck", &D::healthcheck));
}

constexpr auto wire_description(wire::For<ExecutableDependenciesConfig>) {
  using namespace tw::wire;
  return record("ExecutableDependenciesConfig",
                field("executables", &ExecutableDependenciesConfig::executables));
}

}  // namespace tw::features::remote_config_manifest
