// The status records of the work on the external tools, as the front end receives them.
//
// `DownloaderStatus` is one tool's download, `ValidationStatus` one tool's validation; both travel
// only in a tool status map (tool name to status, ordered by name here) inside a
// `ReinstallStatus` (the payload of "dependencies-reinstall-status") or the bootstrap status. Each
// record is tagged by `type` in upper case, followed by its own members.
//
// Two writers, as their readers expect: `wire::write_json` writes the record directly, `type`
// first and `percentage` as the shortest text that reads back as the same 32-bit value (50.0,
// 33.333332); `to_json_value` builds a JSON value for embedding in a larger one, where every
// object's members end up sorted by name and `percentage` is widened to 64 bits first
// (33.33333206176758). A percentage that is not finite is null in both. `validation_statuses_text`
// is the plain form that failure texts quote:
//
//   {"ffmpeg": Success, "x": Error { message: "m", details: "d" }}
//
// `dependencyName` is written as null for a reinstall of every tool, never left out.
#pragma once

#include "utils/wire/describe.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tw::features::deps {

namespace status {
struct Queued {};
struct Start {};
struct Progress {
  float percentage = 0;
};
struct Validating {};
struct Success {};
struct Error {
  std::string message;
  std::string details;
};
}  // namespace status

struct DownloaderStatus : std::variant<status::Queued, status::Start, status::Progress,
                                       status::Success, status::Error> {
  using variant::variant;
};

struct ValidationStatus
    : std::variant<status::Queued, status::Validating, status::Success, status::Error> {
  using variant::variant;
};

using DownloaderStatusMap = std::map<std::string, DownloaderStatus>;
using ValidationStatusMap = std::map<std::string, ValidationStatus>;

namespace reinstall {
struct Started {
  std::string operation_id;
  std::optional<std::string> dependency_name;
};
struct Validation {
  std::string operation_id;
  std::optional<std::string> dependency_name;
  bool is_after_downloading = false;
  ValidationStatusMap statuses;
};
struct Downloading {
  std::string operation_id;
  std::optional<std::string> dependency_name;
  DownloaderStatusMap statuses;
};
struct Success {
  std::string operation_id;
  std::optional<std::string> dependency_name;
};
struct Error {
  std::string operation_id;
  std::optional<std::string> dependency_name;
  std::string message;
  std::string details;
};
}  // namespace reinstall

struct ReinstallStatus
    : std::variant<reinstall::Started, reinstall::Validation, reinstall::Downloading,
                   reinstall::Success, reinstall::Error> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<DownloaderStatus>) {
  using namespace tw::wire;
  return internally_tagged<DownloaderStatus>(
      "DownloaderStatus", "type", variant<status::Queued>("QUEUED"),
      variant<status::Start>("START"),
      variant<status::Progress>("PROGRESS", field("percentage", &status::Progress::percentage)),
      variant<status::Success>("SUCCESS"),
      variant<status::Error>("ERROR", field("message", &status::Error::message),
                             field("details", &status::Error::details)));
}

constexpr auto wire_description(wire::For<ValidationStatus>) {
  using namespace tw::wire;
  return internally_tagged<ValidationStatus>(
      "ValidationStatus", "type", variant<status::Queued>("QUEUED"),
      variant<status::Validating>("VALIDATING"), variant<status::Success>("SUCCESS"),
      variant<status::Error>("ERROR", field("message", &status::Error::message),
                             field("details", &status::Error::details)));
}

constexpr auto wire_description(wire::For<ReinstallStatus>) {
  using namespace tw::wire;
  using namespace reinstall;
  return internally_tagged<ReinstallStatus>(
      "ReinstallStatus", "type",
      variant<Started>("STARTED", field("operationId", &Started::operation_id),
                       field("dependencyName", &Started::dependency_name)),
      variant<Validation>("VALIDATION", field("operationId", &Validation::operation_id),
                          field("dependencyName", &Validation::dependency_name),
                          field("isAfterDownloading", &Validation::is_after_downloading),
                          field("statuses", &Validation::statuses)),
      variant<Downloading>("DOWNLOADING", field("operationId", &Downloading::operation_id),
                           field("dependencyName", &Downloading::dependency_name),
                           field("statuses", &Downloading::statuses)),
      variant<Success>("SUCCESS", field("operationId", &Success::operation_id),
                       field("dependencyName", &Success::dependency_name)),
      variant<Error>("ERROR", field("operationId", &Error::operation_id),
                     field("dependencyName", &Error::dependency_name),
                     field("message", &Error::message), field("details", &Error::details)));
}

nlohmann::json to_json_value(const DownloaderStatus& status);
nlohmann::json to_json_value(const ValidationStatus& status);
nlohmann::json to_json_value(const DownloaderStatusMap& statuses);
nlohmann::json to_json_value(const ValidationStatusMap& statuses);

std::string validation_status_text(const ValidationStatus& status);
std::string validation_statuses_text(const ValidationStatusMap& statuses);

}  // namespace tw::features::deps
