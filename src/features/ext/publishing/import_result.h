// The records an extension import answers with: the failure kinds a user may let through on a
// retry (`ImportExtensionFailureKind`, named by their strings in the import command's `bypass`),
// the outcome of one attempt (`ImportExtensionResult`, a JSON object tagged by `status`) and the
// tool runs of the validation shown for review (`ExampleExecution`).
//
// Header only, so that the validation run and the import pipeline can both use the records
// without depending on each other.
//
//   auto kind = tw::wire::read_json<ImportExtensionFailureKind>(R"("conflict")");
//   tw::wire::write_json(ImportExtensionResult(import_result::ReservedConflict{"name"}));
//   // {"status":"reserved_conflict","conflict_key":"name"}
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::features::ext::publishing {

enum class ImportExtensionFailureKind : std::uint8_t {
  validation_failure,
  signature_failure,
  conflict,
  validation_warning,
  command_warning,
};

// Only the name as a JSON string; the object form {"conflict":null} is an invalid type.
constexpr auto wire_description(wire::For<ImportExtensionFailureKind>) {
  return wire::names<ImportExtensionFailureKind>("ImportExtensionFailureKind", "validation_failure",
                                                 "signature_failure", "conflict",
                                                 "validation_warning", "command_warning");
}

// One tool run of the validation: the executable's path and the arguments of its stage.
struct ExampleExecution {
  std::string executable;
  std::vector<std::string> args;
  bool operator==(const ExampleExecution&) const = default;
};

constexpr auto wire_description(wire::For<ExampleExecution>) {
  using namespace wire;
  return record("ExampleExecution", field("executable", &ExampleExecution::executable),
                field("args", &ExampleExecution::args));
}

// The payloads of ImportExtensionResult, one per status.
namespace import_result {
struct Success {
  bool operator==(const Success&) const = default;
};
struct Conflict {
  bool operator==(const Conflict&) const = default;
};
struct ReservedConflict {
  // The colliding member of the records: always "name".
  std::string conflict_key = "name";
  bool operator==(const ReservedConflict&) const = default;
};
struct RegistryTrustFailed {
  bool operator==(const RegistryTrustFailed&) const = default;
};
struct SourceVerificationFailed {
  bool operator==(const SourceVerificationFailed&) const = default;
};
struct InvalidSignature {
  bool operator==(const InvalidSignature&) const = default;
};
struct ValidationWarning {
  std::string details;
  std::vector<ExampleExecution> examples;
  // The source's verification was let through: the front end adds its disclaimer.
  bool show_disclaimer = false;
  bool operator==(const ValidationWarning&) const = default;
};
struct CommandWarning {
  std::vector<ExampleExecution> examples;
  bool show_disclaimer = false;
  bool operator==(const CommandWarning&) const = default;
};
struct ValidationError {
  std::string details;
  bool operator==(const ValidationError&) const = default;
};
// Made by the import command from an error of the pipeline: its full report text.
struct Failure {
  std::string details;
  bool operator==(const Failure&) const = default;
};
}  // namespace import_result

struct ImportExtensionResult
    : std::variant<import_result::Success, import_result::Conflict, import_result::ReservedConflict,
                   import_result::RegistryTrustFailed, import_result::SourceVerificationFailed,
                   import_result::InvalidSignature, import_result::ValidationWarning,
                   import_result::CommandWarning, import_result::ValidationError,
                   import_result::Failure> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<ImportExtensionResult>) {
  using namespace wire;
  namespace r = import_result;
  return internally_tagged<ImportExtensionResult>(
      "ImportExtensionResult", "status", variant<r::Success>("success"),
      variant<r::Conflict>("conflict"),
      variant<r::ReservedConflict>("reserved_conflict",
                                   field("conflict_key", &r::ReservedConflict::conflict_key)),
      variant<r::RegistryTrustFailed>("registry_trust_failed"),
      variant<r::SourceVerificationFailed>("source_verification_failed"),
      variant<r::InvalidSignature>("invalid_signature"),
      variant<r::ValidationWarning>(
          "validation_warning", field("details", &r::ValidationWarning::details),
          field("examples", &r::ValidationWarning::examples),
          field("show_disclaimer", &r::ValidationWarning::show_disclaimer)),
      variant<r::CommandWarning>("command_warning", field("examples", &r::CommandWarning::examples),
                                 field("show_disclaimer", &r::CommandWarning::show_disclaimer)),
      variant<r::ValidationError>("validation_error",
                                  field("details", &r::ValidationError::details)),
      variant<r::Failure>("failure", field("details", &r::Failure::details)));
}

}  // namespace tw::features::ext::publishing
