// The records through which the bootstrap tells the front end where it stands.
//
// `Status` is the payload of "bootstrapper-statuses"; `BootstrapResult` is one critical-stage
// feature's outcome. Both are written as JSON objects tagged by `type`, a variant without fields
// being that single member. `to_json_value` builds a value whose objects keep their members in
// name order, so two equal records always give byte-identical compact text, however their maps
// were filled; a map is written as an object even when empty.
//
//   auto text = to_json_value(Status(status::DepsValidation{false, statuses})).dump();
//   //
//   {"isAfterDownloading":false,"statuses":{"ffmpeg":{"type":"QUEUED"}},"type":"DEPS_VALIDATION"}
#pragma once

#include "features/deps/statuses.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <variant>

namespace tw::features::bootstrap {

namespace result {
struct Success {};
struct Skipped {};
struct Error {
  std::string message;
  std::string details;
};
}  // namespace result

struct BootstrapResult : std::variant<result::Success, result::Skipped, result::Error> {
  using variant::variant;
};

// Feature name to its outcome.
using BootstrapResultMap = std::map<std::string, BootstrapResult>;

namespace status {
struct ValidationCritical {};
struct ValidationCriticalError {
  std::string message;
  BootstrapResultMap statuses;
};
struct DepsValidation {
  bool is_after_downloading = false;
  deps::ValidationStatusMap statuses;
};
struct DepsValidationError {
  bool is_after_downloading = false;
  std::string message;
  deps::ValidationStatusMap statuses;
};
struct DepsDownloading {
  deps::DownloaderStatusMap statuses;
};
struct DepsDownloadingError {
  std::string message;
  deps::DownloaderStatusMap statuses;
};
struct Success {};
}  // namespace status

struct Status
    : std::variant<status::ValidationCritical, status::ValidationCriticalError,
                   status::DepsValidation, status::DepsValidationError, status::DepsDownloading,
                   status::DepsDownloadingError, status::Success> {
  using variant::variant;
};

nlohmann::json to_json_value(const BootstrapResult& result);
nlohmann::json to_json_value(const BootstrapResultMap& results);
nlohmann::json to_json_value(const Status& status);

}  // namespace tw::features::bootstrap
