/*
 * Pins the wire text of the import records as literal JSON, so a renamed kind, status or member
 * shows up as a failing row. Failure kinds run through a table of input and expected text, where a
 * refused input expects its error message. Results go both ways: a row is written, compared with
 * its text, then read back and compared as a value. The last test covers the source labels, which
 * share no state with the records.
 */
#include "features/ext/publishing/import_result.h"

#include <gtest/gtest.h>

#include "features/ext/publishing/source_label.h"
#include "support/wire_rows.h"

namespace tw::features::ext::publishing {
namespace {

// The names stand in enumerator order, because the error message lists them in the order given to
// wire::names. A new kind needs its name here at the same place.
constexpr char kExpectedKinds[] =
    "expected one of `validation_failure`, `signature_failure`, `conflict`, "
    "`validation_warning`, `command_warning`";

TEST(ImportExtensionFailureKind, ReadsOnlyItsFiveNamesAsStrings) {
  // For an accepted input the row expects the same JSON back; for a refused one it expects "error:
  // " followed by the message.
  auto r = tw::testing::from_value<ImportExtensionFailureKind>;
  const std::string unknown_conflict =
      std::string("error: unknown variant `Conflict`, ") + kExpectedKinds;
  const std::string unknown_empty = std::string("error: unknown variant ``, ") + kExpectedKinds;
  tw::testing::expect_rows({
      {r, R"("validation_failure")", R"("validation_failure")"},
      {r, R"("signature_failure")", R"("signature_failure")"},
      {r, R"("conflict")", R"("conflict")"},
      {r, R"("validation_warning")", R"("validation_warning")"},
      {r, R"("command_warning")", R"("command_warning")"},
      {r, R"("Conflict")", unknown_conflict},
      {r, R"("")", unknown_empty},
      {r, R"({"conflict":null})", "error: invalid type: map, expected variant identifier"},
      {r, "2", "error: invalid type: integer `2`, expected variant identifier"},
  });
  // A bypass list refuses the whole list for one element that names no kind.
  auto list = tw::testing::from_value<std::vector<ImportExtensionFailureKind>>;
  // Duplicates are kept as given: two "conflict" entries come back as two.
  tw::testing::expect_rows({
      {list, R"(["conflict","conflict"])", R"(["conflict","conflict"])"},
      {list, R"(["conflict","overwrite"])",
       std::string("error: unknown variant `overwrite`, ") + kExpectedKinds},
  });
}

TEST(ImportExtensionResult, EachStatusIsWrittenWithExactlyItsMembersInOrder) {
  namespace r = import_result;
  // The second run has no arguments, so the rows also show that an empty list is written as [] and
  // not left out.
  const std::vector<ExampleExecution> examples = {
      {"/opt/tools/ffmpeg", {"-i", "{input}", "{output:out}"}},
      {"/opt/tools/probe", {}},
  };
  const std::string examples_json =
      R"([{"executable":"/opt/tools/ffmpeg","args":["-i","{input}","{output:out}"]},)"
      R"({"executable":"/opt/tools/probe","args":[]}])";
  // The payloads are aggregates filled by position, so reordering the members of a struct in
  // import_result.h changes what these rows mean.
  const std::pair<ImportExtensionResult, std::string> rows[] = {
      {r::Success{}, R"({"status":"success"})"},
      {r::Conflict{}, R"({"status":"conflict"})"},
      {r::ReservedConflict{}, R"({"status":"reserved_conflict","conflict_key":"name"})"},
      {r::RegistryTrustFailed{}, R"({"status":"registry_trust_failed"})"},
      {r::SourceVerificationFailed{}, R"({"status":"source_verification_failed"})"},
      {r::InvalidSignature{}, R"({"status":"invalid_signature"})"},
      {r::ValidationWarning{"ffmpeg: Wrong exit code 1, expected 0", examples, true},
       R"({"status":"validation_warning","details":"ffmpeg: Wrong exit code 1, expected 0",)"
       R"("examples":)" +
           examples_json + R"(,"show_disclaimer":true})"},
      {r::CommandWarning{examples, false}, R"({"status":"command_warning","examples":)" +
                                               examples_json + R"(,"show_disclaimer":false})"},
      {r::CommandWarning{{}, true},
       R"({"status":"command_warning","examples":[],"show_disclaimer":true})"},
      {r::ValidationError{"validate-extension-prepare-stages"},
       R"({"status":"validation_error","details":"validate-extension-prepare-stages"})"},
      {r::Failure{"ext-import-read-manifest source=/x\n\nCaused by:\n    gone"},
       R"({"status":"failure","details":"ext-import-read-manifest source=/x\n\nCaused by:\n    gone"})"},
  };
  for (const auto& [result, json] : rows) {
    EXPECT_EQ(wire::write_json(result), json);
    // Reading back shows that the status tag selects the right alternative. Success, Conflict and
    // InvalidSignature carry no members, so the tag is all that tells them apart.
    auto back = wire::read_json<ImportExtensionResult>(json);
    // Has to stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(back) << json << ": " << back.error().message();
    EXPECT_EQ(*back, result) << json;
  }
}

TEST(ImportSourceLabel, LabelsBySchemeOrAbsolutePathAndNothingElse) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"https://x", "url"},
      {"http://x", "url"},
      {"file://x", "file"},
      {"/data/m.json", "file"},
      {"manifest", "inline"},
      {"./m.json", "inline"},
      {"", "inline"},
      // Prefixes are matched in lower case only.
      {"HTTPS://x", "inline"},
      {"FILE:///data/m.json", "inline"},
      // No Windows forms on this platform.
      {"C:\\m.json", "inline"},
      {"\\\\share\\m.json", "inline"},
      // Not trimmed.
      {" /data/m.json", "inline"},
  };
  for (const auto& [source, label] : rows) {
    // Compares the wire name, not the enumerator: inline_text is reported as "inline".
    EXPECT_EQ(wire::wire_name(ext_import_source_parse(source)), label) << "source: " << source;
  }
}

}  // namespace
}  // namespace tw::features::ext::publishing
