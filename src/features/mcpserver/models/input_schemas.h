// The JSON Schemas that the MCP tools publish as their input schemas, and the presets-override
// texts that the schemas and the guide share. They are written for the AI assistant that calls
// the tools: every description is an instruction to it, and examples stand at several levels. The
// server never validates a call against them; the argument reader is more lenient
// (process_files_arguments.h), and the schemas name only the canonical members and words.
//
//   nlohmann::json schema = mcp_process_files_input_schema();
//   tw::wire::write_json(schema);   // {"additionalProperties":false,"examples":[...],...}
//
// Everything here is fixed data built as free JSON values, so objects are written with their
// members in ascending byte order of their names and arrays in the order given. Every call builds
// a fresh value from the same data; nothing depends on time, settings or stored state, and
// nothing can fail.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::features::mcpserver::models {

// The processing tool's arguments: a `files` array of file objects with output choices, the
// quality shorthand and `presets` (mcp_presets_schema), and twelve whole examples.
nlohmann::json mcp_process_files_input_schema();
// The listing tool's arguments: two optional filters, so an empty object is a valid call.
nlohmann::json mcp_list_files_input_schema();

// The schema of a file's `presets`: its description (with the preset keys and their option ids),
// one member schema per preset key, seven examples; keys outside the fourteen pass.
nlohmann::json mcp_presets_schema();
// Preset key -> member schema, for the fourteen keys.
nlohmann::json mcp_preset_override_properties();
// One member schema: an object with a string `type` and any other members.
nlohmann::json mcp_preset_override_schema(std::string_view description,
                                          std::vector<nlohmann::json> examples);
// The seven `presets` examples, the all-keys example first.
std::vector<nlohmann::json> mcp_presets_examples();
// An override that sets all fourteen preset keys.
nlohmann::json mcp_presets_example_all_keys();
// Preset key -> the option ids it offers, in the presets' own order. Informative only: no schema
// restricts `type` to these ids.
std::map<std::string, std::vector<std::string>> mcp_preset_option_ids();
// The fourteen preset keys in byte order, joined with ", ".
std::string mcp_preset_keys_text();

}  // namespace tw::features::mcpserver::models
