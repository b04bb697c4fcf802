#include "features/mcpserver/models/process_files_arguments.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;
using Object = Json::object_t;

// Every name is compared exactly, case included.
struct AliasRow {
  std::string_view canonical;
  std::array<std::string_view, 6> aliases;  // tried in order; empty entries end the row
};

// Rows in the order they are applied.
constexpr AliasRow kAliases[] = {
    {"inputFileAbsolutePath",
     {"input_path", "inputPath", "path", "absolutePath", "filePath", "file"}},
    {"outputDirectory", {"output_directory", "outputDir", "directory"}},
    {"outputDirectoryAbsolutePath",
     {"output_directory_absolute_path", "outputDirectoryPath", "outputPath"}},
    {"outputFileName", {"output_file_name", "outputName", "name"}},
    {"outputFileNamePattern",
     {"output_file_name_pattern", "outputFilenamePattern", "fileNamePattern"}},
    {"outputFileNameCustom", {"output_file_name_custom", "outputFilenameCustom", "customFileName"}},
    {"inputFileBehaviour", {"input_file_behaviour", "inputFileBehavior", "inputBehaviour"}},
};

// What a value given at the top level passes on to every file that lacks it.
constexpr std::string_view kSharedMembers[] = {
    "quality",
    "outputDirectoryMode",
    "outputDirectoryAbsolutePath",
    "outputFileNameMode",
    "outputFileNamePattern",
    "outputFileNameCustom",
    "inputFileBehaviour",
    "presets",
};

// Preset keys a file may give beside `presets`, in the order they are moved into it. `quality`
// is not among them: as a text it is the file's shorthand, which validation applies.
constexpr std::string_view kOverrideMembers[] = {
    "resolution",   "outputFormat", "framerate",     "audio",        "codec",
    "trim",         "gifPalette",   "transparency",  "colorProfile", "imagesFormat",
    "imagesResize", "metadata",     "compatibility",
};

// Lists of bare paths that stand for the files, tried in this order.
constexpr std::string_view kPathLists[] = {"inputFileAbsolutePaths", "paths", "inputPaths"};

std::optional<Json> take(Object& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  Json value = std::move(it->second);
  object.erase(it);
  return value;
}

const Json* string_member(const Json& object, std::string_view name) {
  const Object& members = object.get_ref<const Object&>();
  auto it = members.find(name);
  return it != members.end() && it->second.is_string() ? &it->second : nullptr;
}

void set(Object& object, std::string_view name, Json value) {
  object.insert_or_assign(std::string(name), std::move(value));
}

Json type_object(Json type) {
  Json out = Json::object();
  out["type"] = std::move(type);
  return out;
}

void apply_aliases(Object& file) {
  for (const AliasRow& row : kAliases) {
    if (file.contains(row.canonical)) continue;
    for (std::string_view alias : row.aliases) {
      if (alias.empty()) break;
      if (auto value = take(file, alias)) {
        set(file, row.canonical, std::move(*value));
        break;
      }
    }
  }
}

// Takes out a member given as a text or as the HTTP API's tagged object: a text goes to
// `text_target` (replacing what was there), and the object is returned for its "type" to decide.
// A number, boolean, null or array stays for reading to ignore.
std::optional<Json> take_text_or_tagged(Object& file, std::string_view name,
                                        std::string_view text_target) {
  auto it = file.find(name);
  if (it == file.end() || !(it->second.is_string() || it->second.is_object())) return std::nullopt;
  Json value = std::move(it->second);
  file.erase(it);
  if (value.is_object()) return value;
  set(file, text_target, std::move(value));
  return std::nullopt;
}

// Variant names are compared exactly: a wrong letter case sets nothing, and the object goes
// either way.
void apply_output_directory(Object& file) {
  auto tagged = take_text_or_tagged(file, "outputDirectory", "outputDirectoryAbsolutePath");
  if (!tagged) return;
  const Json* type = string_member(*tagged, "type");
  if (!type) return;
  if (*type == "CustomDirectory") {
    if (const Json* path = string_member(*tagged, "absolutePath")) {
      set(file, "outputDirectoryAbsolutePath", *path);
    }
  } else if (*type == "InputFileDirectory") {
    set(file, "outputDirectoryMode", "inputFileDirectory");
  } else if (*type == "SavedPresets") {
    set(file, "outputDirectoryMode", "savedPresets");
  }
}

void apply_output_file_name(Object& file) {
  auto tagged = take_text_or_tagged(file, "outputFileName", "outputFileNameCustom");
  if (!tagged) return;
  const Json* type = string_member(*tagged, "type");
  if (!type) return;
  if (*type == "BuildFromPattern") {
    if (const Json* pattern = string_member(*tagged, "pattern")) {
      set(file, "outputFileNamePattern", *pattern);
    }
  } else if (*type == "CustomName") {
    if (const Json* name = string_member(*tagged, "name")) set(file, "outputFileNameCustom", *name);
  } else if (*type == "SavedPresets") {
    set(file, "outputFileNameMode", "savedPresets");
  }
}

// {"type": "MoveToTrash"} becomes the word "MoveToTrash", which validation takes like
// "moveToTrash". An object without a string "type" stays, and reading refuses it.
void apply_input_file_behaviour(Object& file) {
  auto it = file.find("inputFileBehaviour");
  if (it == file.end() || !it->second.is_object()) return;
  if (const Json* type = string_member(it->second, "type")) it->second = Json(*type);
}

// A quality object is the preset form: it joins `presets`, unless `presets` sets a quality of
// its own, which wins.
void apply_quality_object(Object& file) {
  auto it = file.find("quality");
  if (it == file.end() || !it->second.is_object()) return;
  Json quality = std::move(it->second);
  file.erase(it);
  Json presets = take(file, "presets").value_or(Json());
  if (!presets.is_object()) presets = Json::object();
  Object& members = presets.get_ref<Object&>();
  if (!members.contains("quality")) set(members, "quality", std::move(quality));
  set(file, "presets", std::move(presets));
}

// Preset keys beside `presets` move into it, replacing what it held; a `presets` that is not an
// object is dropped. An override left empty means none.
void apply_override_members(Object& file) {
  Json presets = take(file, "presets").value_or(Json());
  if (!presets.is_object()) presets = Json::object();
  Object& members = presets.get_ref<Object&>();
  for (std::string_view name : kOverrideMembers) {
    auto value = take(file, name);
    if (!value) continue;
    set(members, name, value->is_string() ? type_object(std::move(*value)) : std::move(*value));
  }
  if (!members.empty()) set(file, "presets", std::move(presets));
}

// The first rule that applies: a `files` member; the arguments themselves as one file; a list of
// bare paths (only the first present name counts, and whatever stood beside it is dropped).
Json shape(Json arguments) {
  Object& members = arguments.get_ref<Object&>();
  if (members.contains("files")) return arguments;
  if (string_member(arguments, "inputFileAbsolutePath")) {
    Json files = Json::array();
    files.push_back(std::move(arguments));
    Json out = Json::object();
    out["files"] = std::move(files);
    return out;
  }
  for (std::string_view name : kPathLists) {
    auto it = members.find(name);
    if (it == members.end()) continue;
    if (!it->second.is_array()) break;
    Json out = Json::object();
    out["files"] = std::move(it->second);
    return out;
  }
  return arguments;
}

tw::Result<mf::ProcessFilesRequestOutputDirectory> output_directory_of(
    const ProcessFilesToolRequestItem& item) {
  if (item.output_directory_absolute_path) {
    return mf::output_directory::CustomDirectory{*item.output_directory_absolute_path};
  }
  if (!item.output_directory_mode) return mf::SavedPresets{};
  const std::string word = mcp_normalize_mode_word(*item.output_directory_mode);
  if (word == "savedpresets") return mf::SavedPresets{};
  if (word == "inputfiledirectory" || word == "inputdirectory") {
    return mf::output_directory::InputFileDirectory{};
  }
  if (word == "custom") {
    return tw::fail("outputDirectoryAbsolutePath is required when outputDirectoryMode is `custom`");
  }
  return tw::fail(
      fmt::format("Invalid outputDirectoryMode: `{}`{}. Use `savedPresets`, "
                  "`inputFileDirectory`, or provide outputDirectoryAbsolutePath.",
                  excerpt_head(word), excerpt_tail(word)));
}

tw::Result<mf::ProcessFilesRequestOutputFileName> output_file_name_of(
    const ProcessFilesToolRequestItem& item) {
  if (item.output_file_name_custom) {
    return mf::output_file_name::CustomName{*item.output_file_name_custom};
  }
  if (item.output_file_name_pattern) {
    return mf::output_file_name::BuildFromPattern{*item.output_file_name_pattern};
  }
  if (!item.output_file_name_mode) return mf::SavedPresets{};
  const std::string word = mcp_normalize_mode_word(*item.output_file_name_mode);
  if (word == "savedpresets") return mf::SavedPresets{};
  if (word == "buildfrompattern" || word == "pattern") {
    return tw::fail(
        "outputFileNamePattern is required when outputFileNameMode is `buildFromPattern`");
  }
  if (word == "customname" || word == "custom") {
    return tw::fail("outputFileNameCustom is required when outputFileNameMode is `customName`");
  }
  return tw::fail(
      fmt::format("Invalid outputFileNameMode: `{}`{}. Use `savedPresets`, `buildFromPattern`, or "
                  "`customName`.",
                  excerpt_head(word), excerpt_tail(word)));
}

tw::Result<mf::ProcessFilesRequestInputFileBehaviour> input_file_behaviour_of(
    const ProcessFilesToolRequestItem& item) {
  if (!item.input_file_behaviour) return mf::SavedPresets{};
  const std::string word = mcp_normalize_mode_word(*item.input_file_behaviour);
  if (word == "savedpresets") return mf::SavedPresets{};
  if (word == "keep") return mf::input_file_behaviour::Keep{};
  if (word == "movetotrash") return mf::input_file_behaviour::MoveToTrash{};
  return tw::fail(fmt::format(
      "Invalid inputFileBehaviour: `{}`{}. Use `savedPresets`, `keep`, or `moveToTrash`.",
      excerpt_head(word), excerpt_tail(word)));
}

void move_alias(Object& presets, std::string_view alias, std::string_view target) {
  if (presets.contains(target)) return;
  if (auto value = take(presets, alias)) set(presets, target, std::move(*value));
}

// The override as the media-file side takes it: the aliases `videoCodec` and `format` under
// their real keys when those are free, bare words as {"type": word}, and the quality shorthand
// over whatever `presets` said about quality. The words themselves are not checked against any
// list; the presets decide what they mean.
tw::Result<std::optional<Json>> presets_override_of(const ProcessFilesToolRequestItem& item) {
  Json presets = Json::object();
  Object& members = presets.get_ref<Object&>();
  if (item.presets) members.insert(item.presets->begin(), item.presets->end());
  move_alias(members, "videoCodec", "codec");
  move_alias(members, "format", "outputFormat");
  for (auto& [name, value] : members) {
    if (value.is_string()) value = type_object(std::move(value));
  }
  if (item.quality) {
    std::string word = mcp_normalize_mode_word(*item.quality);
    if (word.empty()) return tw::fail("quality must not be empty");
    set(members, "quality", type_object(std::move(word)));
  }
  if (members.empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(presets));
}

}  // namespace

Json mcp_normalize_file_item(Json item) {
  if (item.is_string()) {
    Json file = Json::object();
    file["inputFileAbsolutePath"] = std::move(item);
    return file;
  }
  if (!item.is_object()) return item;
  Object& file = item.get_ref<Object&>();
  apply_aliases(file);
  apply_output_directory(file);
  apply_output_file_name(file);
  apply_input_file_behaviour(file);
  apply_quality_object(file);
  apply_override_members(file);
  return item;
}

Json mcp_normalize_process_files_arguments(std::optional<Object> arguments) {
  Json args = shape(arguments ? Json(std::move(*arguments)) : Json::object());
  Object& top = args.get_ref<Object&>();
  auto files = take(top, "files");
  if (!files) return args;

  // Top-level settings are normalised as one file would be before they are shared, so a
  // top-level alias, tagged form or override member means what it means in a file.
  Object shared;
  const Json normalized_top = mcp_normalize_file_item(args);
  const Object& top_members = normalized_top.get_ref<const Object&>();
  for (std::string_view name : kSharedMembers) {
    auto it = top_members.find(name);
    if (it != top_members.end()) shared.emplace(it->first, it->second);
  }

  Json::array_t list;
  if (files->is_array()) {
    list = std::move(files->get_ref<Json::array_t&>());
  } else {
    list.push_back(std::move(*files));
  }
  for (Json& element : list) {
    element = mcp_normalize_file_item(std::move(element));
    // A file's own member wins, null included, and `presets` goes whole: the file's own presets
    // are not merged with the shared ones.
    if (!element.is_object()) continue;
    Object& file = element.get_ref<Object&>();
    for (const auto& [name, value] : shared)
      file.emplace(name, value);
  }
  set(top, "files", Json(std::move(list)));
  return args;
}

tw::Result<ProcessFilesToolRequest> mcp_read_process_files_request(const Json& normalized) {
  return wire::read_value<ProcessFilesToolRequest>(normalized);
}

std::string mcp_process_files_invalid_arguments_message(std::string_view reader_text) {
  std::string out = "Invalid arguments for ";
  out += kProcessFilesToolName;
  out += ": ";
  out += reader_text;
  out +=
      ". Use an object with a `files` array of file objects, for example {\"files\": "
      "[{\"inputFileAbsolutePath\": \"/absolute/path.pdf\", \"quality\": \"medium\"}]}.";
  return out;
}

std::string mcp_normalize_mode_word(std::string_view word) {
  std::string out;
  for (char c : trim_unicode_white_space(word)) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

tw::Result<std::vector<mf::ProcessFilesRequestItem>> mcp_process_files_validate(
    std::vector<ProcessFilesToolRequestItem> items) {
  std::vector<mf::ProcessFilesRequestItem> out;
  out.reserve(items.size());
  for (ProcessFilesToolRequestItem& item : items) {
    auto directory = output_directory_of(item);
    if (!directory) return std::unexpected(std::move(directory).error());
    auto name = output_file_name_of(item);
    if (!name) return std::unexpected(std::move(name).error());
    auto behaviour = input_file_behaviour_of(item);
    if (!behaviour) return std::unexpected(std::move(behaviour).error());
    auto presets = presets_override_of(item);
    if (!presets) return std::unexpected(std::move(presets).error());
    out.push_back({std::move(item.input_file_absolute_path), std::move(*directory),
                   std::move(*name), std::move(*behaviour), std::move(*presets)});
  }
  return out;
}

Json mcp_tool_error_result(std::string_view message) {
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = message;
  Json structured = Json::object();
  structured["error"] = message;
  Json result = Json::object();
  result["content"] = Json::array({std::move(text)});
  result["structuredContent"] = std::move(structured);
  result["isError"] = true;
  return result;
}

}  // namespace tw::features::mcpserver::models
