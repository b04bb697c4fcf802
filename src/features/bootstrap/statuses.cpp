#include "features/bootstrap/statuses.h"

namespace tw::features::bootstrap {
namespace {

using Json = nlohmann::json;

struct StatusWriter {
  Json operator()(const status::ValidationCritical&) const {
    return {{"type", "VALIDATION_CRITICAL"}};
  }
  Json operator()(const status::ValidationCriticalError& s) const {
    return {{"type", "VALIDATION_CRITICAL_ERROR"},
            {"message", s.message},
            {"statuses", to_json_value(s.statuses)}};
  }
  Json operator()(const status::DepsValidation& s) const {
    return {{"type", "DEPS_VALIDATION"},
            {"isAfterDownloading", s.is_after_downloading},
            {"statuses", deps::to_json_value(s.statuses)}};
  }
  Json operator()(const status::DepsValidationError& s) const {
    return {{"type", "DEPS_VALIDATION_ERROR"},
            {"isAfterDownloading", s.is_after_downloading},
            {"message", s.message},
            {"statuses", deps::to_json_value(s.statuses)}};
  }
  Json operator()(const status::DepsDownloading& s) const {
    return {{"type", "DEPS_DOWNLOADING"}, {"statuses", deps::to_json_value(s.statuses)}};
  }
  Json operator()(const status::DepsDownloadingError& s) const {
    return {{"type", "DEPS_DOWNLOADING_ERROR"},
            {"message", s.message},
            {"statuses", deps::to_json_value(s.statuses)}};
  }
  Json operator()(const status::Success&) const { return {{"type", "SUCCESS"}}; }
};

struct ResultWriter {
  Json operator()(const result::Success&) const { return {{"type", "SUCCESS"}}; }
  Json operator()(const result::Skipped&) const { return {{"type", "SKIPPED"}}; }
  Json operator()(const result::Error& e) const {
    return {{"type", "ERROR"}, {"message", e.message}, {"details", e.details}};
  }
};

}  // namespace

Json to_json_value(const BootstrapResult& result) {
  return std::visit(ResultWriter{}, static_cast<const BootstrapResult::variant&>(result));
}

Json to_json_value(const BootstrapResultMap& results) {
  Json out = Json::object();
  for (const auto& [name, value] : results)
    out[name] = to_json_value(value);
  return out;
}

Json to_json_value(const Status& status) {
  return std::visit(StatusWriter{}, static_cast<const Status::variant&>(status));
}

}  // namespace tw::features::bootstrap
