/*
 * Builds JSON values and failure text from the status variants. Each conversion of a single status
 * visits its variant with one lambda per alternative, so a new alternative without a lambda here
 * does not compile. The map forms go through their entries and call the single form for each. The
 * type names are spelled again here and must stay equal to those in the header's wire
 * descriptions.
 */
#include "features/deps/statuses.h"

#include "utils/debug_text.h"

#include <cmath>

namespace tw::features::deps {
namespace {

// Joins several lambdas into one callable. The using declaration puts their call operators into
// one overload set; without it the call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambdas' types be deduced, since they have no names that could be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

nlohmann::json tagged(const char* type) {
  return nlohmann::json{{"type", type}};
}

// Serves both variants, which share the same error record.
nlohmann::json error_value(const status::Error& e) {
  return nlohmann::json{{"type", "ERROR"}, {"message", e.message}, {"details", e.details}};
}

template <class Map>
nlohmann::json map_value(const Map& statuses) {
  // Starts as an object, because a default JSON value is null and an empty map has to come out as
  // {}.
  auto out = nlohmann::json::object();
  for (const auto& [name, s] : statuses)
    out[name] = to_json_value(s);
  return out;
}

}  // namespace

nlohmann::json to_json_value(const DownloaderStatus& s) {
  // The visit works on the std::variant base, which the cast at the end selects.
  return std::visit(Overloaded{
                        [](const status::Queued&) { return tagged("QUEUED"); },
                        [](const status::Start&) { return tagged("START"); },
                        [](const status::Progress& p) {
                          auto out = tagged("PROGRESS");
                          // JSON has no number for NaN or infinity, so the member stays present
                          // and holds null.
                          if (std::isfinite(p.percentage)) {
                            out["percentage"] = static_cast<double>(p.percentage);
                          } else {
                            out["percentage"] = nullptr;
                          }
                          return out;
                        },
                        [](const status::Success&) { return tagged("SUCCESS"); },
                        [](const status::Error& e) { return error_value(e); },
                    },
                    static_cast<const DownloaderStatus::variant&>(s));
}

nlohmann::json to_json_value(const ValidationStatus& s) {
  return std::visit(Overloaded{
                        [](const status::Queued&) { return tagged("QUEUED"); },
                        [](const status::Validating&) { return tagged("VALIDATING"); },
                        [](const status::Success&) { return tagged("SUCCESS"); },
                        [](const status::Error& e) { return error_value(e); },
                    },
                    static_cast<const ValidationStatus::variant&>(s));
}

nlohmann::json to_json_value(const DownloaderStatusMap& statuses) {
  return map_value(statuses);
}

nlohmann::json to_json_value(const ValidationStatusMap& statuses) {
  return map_value(statuses);
}

std::string validation_status_text(const ValidationStatus& s) {
  // The lambdas wrap their literals in std::string because every branch of a visit must return the
  // same type.
  return std::visit(Overloaded{
                        [](const status::Queued&) { return std::string("Queued"); },
                        [](const status::Validating&) { return std::string("Validating"); },
                        [](const status::Success&) { return std::string("Success"); },
                        [](const status::Error& e) {
                          // Quoting escapes quotes, backslashes and line breaks, so a message
                          // cannot run into the text around it.
                          return "Error { message: " + debug_quoted(e.message) +
                                 ", details: " + debug_quoted(e.details) + " }";
                        },
                    },
                    static_cast<const ValidationStatus::variant&>(s));
}

std::string validation_statuses_text(const ValidationStatusMap& statuses) {
  std::string out = "{";
  for (const auto& [name, s] : statuses) {
    // The text holds just the opening brace, size 1, before the first entry, so a comma goes
    // before every entry but the first.
    if (out.size() > 1) out += ", ";
    out += debug_quoted(name);
    out += ": ";
    out += validation_status_text(s);
  }
  return out + "}";
}

}  // namespace tw::features::deps
