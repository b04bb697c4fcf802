/*
 * Lists three fixed prompts and builds a message from the one asked for. A single static table
 * drives both entry points: mcp_list_prompts turns it into JSON, while mcp_get_prompt finds a name
 * in it, collects the required arguments, fills them into the base text and then appends a section
 * for each optional argument that has a value. Both argument readers share one rule for what
 * counts as a value, so a blank or non-string argument is an error when required and is skipped
 * when optional.
 */
#include "features/mcpserver/prompts.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "features/mcpserver/texts.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"

namespace tw::features::mcpserver {

using Json = nlohmann::json;

namespace {

struct Argument {
  std::string_view name;
  bool required;
  std::string_view description;
};

// An optional argument and the section its value goes into.
struct Section {
  // The same word is looked up in the caller's arguments and used as the marker name in `text`, so
  // the two must agree. An optional argument listed without a Section would be accepted but never
  // reach the message.
  std::string_view argument;
  std::string_view text;
};

struct Prompt {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  // Sent by mcp_get_prompt beside the message; `description` goes only into the list.
  std::string_view result_description;
  // Listed in this order, which also decides which missing required argument is reported first.
  std::vector<Argument> arguments;
  // Filled from the required arguments alone; a marker for an optional one belongs in a section.
  std::string_view base;
  std::vector<Section> sections;  // in the order they are appended
};

constexpr std::string_view kFilesDescription = "Describe which local files should be compressed.";
constexpr std::string_view kOutputDirectoryDescription =
    "Optional absolute output directory or a description like Desktop.";

// Built on the first call and kept until the process ends, so the pointer mcp_get_prompt takes
// into it stays valid. The entries hold views, so the texts they name must live as long.
const std::array<Prompt, 3>& prompts() {
  static const std::array<Prompt, 3> all = {
      Prompt{"tarnwhistle_simple",
             "Tarnwhistle Simple",
             "Compress local files with Tarnwhistle using saved presets unless the user explicitly "
             "asks for overrides.",
             "Simple Tarnwhistle workflow using saved presets",
             {{"filesRequest", true, kFilesDescription},
              {"followUpGoal", false,
               "Optional follow-up action after compression, for example upload or summarise."}},
             texts::kSimpleBase,
             {{"followUpGoal", texts::kFollowUpGoalSection}}},
      Prompt{"tarnwhistle_overrides",
             "Tarnwhistle Overrides",
             "Compress local files with common Tarnwhistle overrides like quality, output "
             "directory, naming, and input-file behavior.",
             "Tarnwhistle workflow with common overrides",
             {{"filesRequest", true, kFilesDescription},
              {"quality", false, "Optional shorthand quality like low, medium, or high."},
              {"outputDirectory", false, kOutputDirectoryDescription},
              {"namingRequirements", false,
               "Optional naming requirement. Prefer describing a pattern-based naming goal when "
               "relevant."},
              {"inputFileBehaviour", false,
               "Optional input-file handling after compression: keep or moveToTrash."}},
             texts::kOverridesBase,
             {{"quality", texts::kQualitySection},
              {"outputDirectory", texts::kOutputDirectorySection},
              {"namingRequirements", texts::kNamingRequirementsSection},
              {"inputFileBehaviour", texts::kInputFileBehaviourSection}}},
      Prompt{
          "tarnwhistle_advanced_video",
          "Tarnwhistle Advanced Video",
          "Compress videos with advanced Tarnwhistle presets including codec, output format, "
          "audio removal, trim, framerate, and resolution changes.",
          "Advanced video-focused Tarnwhistle workflow",
          {{"filesRequest", true, "Describe which local videos should be processed."},
           {"sharedVideoRequirements", true, "Shared video requirements that apply to all files."},
           {"perFileExceptions", false,
            "Optional per-file exceptions, for example one screen recording trimmed to the "
            "first second."},
           {"outputDirectory", false, kOutputDirectoryDescription},
           {"namingRequirements", false,
            "Optional naming requirement. Prefer a pattern if the name should include "
            "input-derived values like quality."},
           {"followUpGoal", false, "Optional follow-up action after compression."}},
          texts::kAdvancedVideoBase,
          {{"perFileExceptions", texts::kPerFileExceptionsSection},
           {"outputDirectory", texts::kOutputDirectorySection},
           {"namingRequirements", texts::kNamingRequirementsSection},
           {"followUpGoal", texts::kFollowUpGoalSection}}},
  };
  return all;
}

}  // namespace

std::optional<std::string> mcp_prompt_optional_argument(const Json& arguments,
                                                        std::string_view name) {
  // Null or an array counts as holding no arguments, which leaves the caller to skip or refuse.
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  // This view points into `arguments`; the copy made on return lets the value outlive them.
  const std::string_view trimmed = trim_unicode_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::variant<std::string, RpcError> mcp_prompt_required_argument(const Json& arguments,
                                                                 std::string_view name) {
  if (auto value = mcp_prompt_optional_argument(arguments, name)) return std::move(*value);
  return RpcError{kInvalidParams, "Prompt argument `" + std::string(name) + "` is required", {}};
}

Json mcp_list_prompts() {
  Json list = Json::array();
  for (const auto& p : prompts()) {
    Json arguments = Json::array();
    for (const auto& a : p.arguments) {
      Json argument = {{"name", a.name}, {"description", a.description}};
      if (a.required) argument["required"] = true;
      arguments.push_back(std::move(argument));
    }
    list.push_back({{"name", p.name},
                    {"title", p.title},
                    {"description", p.description},
                    {"arguments", std::move(arguments)}});
  }
  return list;
}

McpAnswer mcp_get_prompt(std::string_view name, const Json& arguments) {
  const Prompt* prompt = nullptr;
  // The names in the table differ, so at most one entry matches and no early exit is needed.
  for (const auto& p : prompts())
    if (p.name == name) prompt = &p;
  if (!prompt) return RpcError{kInvalidParams, "Unknown prompt: " + excerpt(name), {}};

  std::map<std::string, std::string, std::less<>> values;
  for (const auto& a : prompt->arguments) {
    if (!a.required) continue;
    auto value = mcp_prompt_required_argument(arguments, a.name);
    // The first failure ends the call, before any text is built.
    if (auto* missing = std::get_if<RpcError>(&value)) return std::move(*missing);
    values.emplace(a.name, std::get<std::string>(std::move(value)));
  }
  // These views point into `values`, which must stay unchanged until the base text is filled.
  std::map<std::string_view, std::string_view> markers;
  for (const auto& [argument, value] : values)
    markers.emplace(argument, value);
  std::string text = fill_markers(prompt->base, markers);
  // Sections follow the table's order, whatever order the caller gave the arguments in.
  for (const auto& section : prompt->sections) {
    const auto value = mcp_prompt_optional_argument(arguments, section.argument);
    if (!value) continue;
    // The text so far ends in a line feed, so this one leaves a blank line before the section:
    // "completion.\n" becomes "completion.\n\nFollow-up goal:".
    text += '\n';
    text += fill_markers(section.text, {{section.argument, *value}});
  }
  Json message = {{"role", "user"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}};
  return Json{{"description", prompt->result_description},
              {"messages", Json::array({std::move(message)})}};
}

}  // namespace tw::features::mcpserver
