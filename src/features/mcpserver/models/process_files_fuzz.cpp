/*
 * Takes one JSON text through normalising, reading and validating, and aborts when an outcome has
 * an unexpected form. process_files_fuzz_one parses the bytes and passes an arguments object to
 * run_pipeline, which stops at the first stage that refuses and checks the message against the
 * known forms. When records come through, check_records compares them with a copy of what was
 * read. The message forms are repeated here by hand, so a change of wording in the pipeline needs
 * the same change in this code.
 */
#include "features/mcpserver/models/process_files_fuzz.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "features/mcpserver/models/process_files_arguments.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "{prefix}{word}{suffix}" where the word is what mcp_normalize_mode_word leaves: no blank,
// hyphen, low line or ASCII capital.
bool is_word_message(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!starts_with(text, prefix) || !ends_with(text, suffix)) return false;
  // The prefixes end and the suffixes begin with a backtick, so a text where one backtick serves
  // both passes the tests above while being one character too short. Without this line the
  // subtraction below would wrap round to a huge length.
  if (text.size() < prefix.size() + suffix.size()) return false;
  std::string_view word = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  for (char c : word) {
    if (c == ' ' || c == '-' || c == '_' || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// For numbers and strings this checks the frame around the value and not the value itself, which
// comes from the input.
bool is_found_text(std::string_view found) {
  return found == "unit value" || found == "boolean `true`" || found == "boolean `false`" ||
         found == "sequence" || found == "map" ||
         (starts_with(found, "integer `") && ends_with(found, "`")) ||
         (starts_with(found, "floating point `") && ends_with(found, "`")) ||
         (starts_with(found, "string \"") && ends_with(found, "\""));
}

bool is_length_text(std::string_view text, std::string_view expected) {
  constexpr std::string_view prefix = "invalid length ";
  if (!starts_with(text, prefix) || !ends_with(text, expected)) return false;
  // The two parts cannot overlap, because `expected` begins with a comma and the prefix has none,
  // so the subtraction does not go below zero.
  std::string_view number =
      text.substr(prefix.size(), text.size() - prefix.size() - expected.size());
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Unlike assert, this stays active in a build with NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// The records a successful run gives: one per read file, with the path as read, and an override
// that is absent or a non-empty object of preset values in object form, whose quality is the
// file's shorthand when it gave one.
void check_records(const std::vector<ProcessFilesToolRequestItem>& read,
                   const std::vector<mf::ProcessFilesRequestItem>& records) {
  // Must come before the loop, which uses one index for both lists.
  check(read.size() == records.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    check(records[i].input_file_absolute_path == read[i].input_file_absolute_path);
    check(records[i].output_directory && records[i].output_file_name &&
          records[i].input_file_behaviour);
    if (!records[i].presets) {
      // A shorthand quality ends up in the override, so a file that gave one cannot be left
      // without an override.
      check(!read[i].quality);
      continue;
    }
    const Json& presets = *records[i].presets;
    check(presets.is_object() && !presets.empty());
    for (const auto& [name, value] : presets.items()) {
      (void)name;
      // A bare word such as `x264` must have become `{"type":"x264"}`; a number may stand as sent.
      check(!value.is_string());
    }
    if (read[i].quality) {
      Json quality = Json::object();
      quality["type"] = mcp_normalize_mode_word(*read[i].quality);
      // Compares the whole object, so a size left over from a weaker `presets.quality` breaks the
      // check. The call to contains comes first because operator[] on a const object needs the key
      // to exist.
      check(presets.contains("quality") && presets["quality"] == quality);
    }
  }
}

void run_pipeline(std::optional<Json::object_t> arguments) {
  const Json normalized = mcp_normalize_process_files_arguments(std::move(arguments));
  check(normalized.is_object());
  if (normalized.contains("files")) check(normalized["files"].is_array());
  auto request = mcp_read_process_files_request(normalized);
  if (!request) {
    const std::string& text = request.error().message();
    check(is_process_files_reader_text(text));
    const std::string message = mcp_process_files_invalid_arguments_message(text);
    check(message.find(text) != std::string::npos);
    return;
  }
  // Copied before the move below, because check_records needs the files as they were read.
  std::vector<ProcessFilesToolRequestItem> read = request->files;
  auto records = mcp_process_files_validate(std::move(request->files));
  if (!records) {
    check(is_process_files_validation_message(records.error().message()));
    const Json result = mcp_tool_error_result(records.error().message());
    check(result.size() == 3 && result["isError"] == true);
    return;
  }
  check_records(read, *records);
}

}  // namespace

bool is_process_files_reader_text(std::string_view text) {
  if (text == "missing field `files`" || text == "missing field `inputFileAbsolutePath`") {
    return true;
  }
  // Normalisation may nest a value a few levels deeper than it came (a file's preset keys move
  // into `presets`), so an input near the parser's own bound can reach the reader's.
  if (text == wire::kRecursionLimitExceeded) return true;
  if (is_length_text(text, ", expected struct ProcessFilesToolRequestItem with 9 elements") ||
      is_length_text(text, ", expected fewer elements in array")) {
    return true;
  }
  constexpr std::string_view prefix = "invalid type: ";
  if (!starts_with(text, prefix)) return false;
  // None of these endings is the tail of another, so their order is free. In "invalid type:
  // integer `5`, expected a string", 44 characters less 14 for the prefix and 19 for the ending
  // leave the 11 of "integer `5`".
  for (std::string_view expected : {", expected a string", ", expected a map",
                                    ", expected struct ProcessFilesToolRequestItem"}) {
    if (ends_with(text, expected)) {
      return is_found_text(
          text.substr(prefix.size(), text.size() - prefix.size() - expected.size()));
    }
  }
  return false;
}

bool is_process_files_validation_message(std::string_view text) {
  return text == "outputDirectoryAbsolutePath is required when outputDirectoryMode is `custom`" ||
         text ==
             "outputFileNamePattern is required when outputFileNameMode is `buildFromPattern`" ||
         text == "outputFileNameCustom is required when outputFileNameMode is `customName`" ||
         text == "quality must not be empty" ||
         is_word_message(text, "Invalid outputDirectoryMode: `",
                         "`. Use `savedPresets`, `inputFileDirectory`, or provide "
                         "outputDirectoryAbsolutePath.") ||
         is_word_message(text, "Invalid outputFileNameMode: `",
                         "`. Use `savedPresets`, `buildFromPattern`, or `customName`.") ||
         is_word_message(text, "Invalid inputFileBehaviour: `",
                         "`. Use `savedPresets`, `keep`, or `moveToTrash`.");
}

void process_files_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = wire::read_json<Json>(text);
  // Bytes that are not JSON are no finding; the pipeline starts from a parsed value.
  if (!value) return;
  if (value->is_object()) {
    run_pipeline(value->get<Json::object_t>());
  } else {
    // Not an arguments object: as a file entry, and as the `files` member.
    (void)mcp_normalize_file_item(*value);
    // Takes a value such as 5 past the missing-field answer: as `{"files":5}` it becomes a list of
    // one entry and reaches the reader's type check.
    Json::object_t arguments;
    arguments.emplace("files", std::move(*value));
    run_pipeline(std::move(arguments));
  }
}

}  // namespace tw::features::mcpserver::models
