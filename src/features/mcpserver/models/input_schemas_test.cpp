/*
 * Checks the schemas in three ways: the shape and texts of the built values, the exact text of
 * some of them as `wire::write_json` gives it, and the verdict of an outside validator. Most
 * expectations are literals typed out here, so a changed text, word list or number of examples in
 * the builders has to be changed here as well. The last test writes the schemas and a set of cases
 * to a temporary file, runs a node script on it and compares the script's output line by line. It
 * is skipped where node is not found on PATH.
 */
#include "features/mcpserver/models/input_schemas.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_paths.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;

// Returns an object's member names in iteration order. For the default Json type that is byte
// order, so expected lists have to be sorted too.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.items()) {
    (void)value;
    out.push_back(name);
  }
  return out;
}

// Member order as written, the way a client reads the text.
std::vector<std::string> written_names(const Json& object) {
  return member_names(nlohmann::ordered_json::parse(wire::write_json(object)));
}

// Lets a test give the expected names as a braced list. Comparing whole vectors means that a
// missing name and an extra one both fail.
std::vector<std::string> names(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Calls `f` on every object and array element inside `value`, `value` included.
void walk(const Json& value, const std::function<void(const Json&)>& f) {
  // A parent comes before its children, and scalars end the recursion. For an object the loop
  // below yields the member values, so names are not visited.
  f(value);
  if (value.is_structured()) {
    for (const Json& child : value)
      walk(child, f);
  }
}

// Goes inwards from the arguments object through `files` to the file item, then treats its string
// members in two groups, those with a word list and those with free text.
TEST(ProcessFilesInputSchema, DeclaresTheFileItemWithItsWordListsAndExamples) {
  const Json schema = mcp_process_files_input_schema();
  EXPECT_EQ(written_names(schema),
            names({"additionalProperties", "examples", "properties", "required", "type"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["required"], Json::parse(R"(["files"])"));
  EXPECT_EQ(member_names(schema["properties"]), names({"files"}));

  // This reference, like `item` and `members` below, points into `schema`, which stays unchanged
  // and outlives them.
  const Json& files = schema["properties"]["files"];
  EXPECT_EQ(written_names(files), names({"description", "items", "minItems", "type"}));
  // Compares the written text because the value would not tell enough: nlohmann treats 1 and 1.0
  // as equal.
  EXPECT_EQ(wire::write_json(files["minItems"]), "1");
  EXPECT_EQ(files["description"],
            "One or more files to compress. Each array item must be an object, not a string.");

  const Json& item = files["items"];
  EXPECT_EQ(item["additionalProperties"], false);
  EXPECT_EQ(item["required"], Json::parse(R"(["inputFileAbsolutePath"])"));
  EXPECT_EQ(written_names(item["properties"]),
            names({"inputFileAbsolutePath", "inputFileBehaviour", "outputDirectoryAbsolutePath",
                   "outputDirectoryMode", "outputFileNameCustom", "outputFileNameMode",
                   "outputFileNamePattern", "presets", "quality"}));
  const Json& members = item["properties"];
  // One string member with a fixed word list. Both lists are JSON text and compared as arrays, so
  // the order of the words counts.
  struct WordRow {
    const char* member;
    const char* words;     // the `enum`
    const char* examples;  // the `examples`
  };
  const WordRow rows[] = {
      {"inputFileBehaviour", R"(["savedPresets","keep","moveToTrash"])",
       R"(["keep","moveToTrash"])"},
      {"outputDirectoryMode", R"(["savedPresets","inputFileDirectory","custom"])",
       R"(["inputFileDirectory"])"},
      {"outputFileNameMode", R"(["savedPresets","buildFromPattern","customName"])",
       R"(["buildFromPattern","customName"])"},
      {"quality", R"(["original","balanced","high","medium","low"])", R"(["medium"])"},
  };
  for (const WordRow& row : rows) {
    const Json& member = members[row.member];
    EXPECT_EQ(written_names(member), names({"description", "enum", "examples", "type"}))
        << row.member;
    EXPECT_EQ(member["type"], "string") << row.member;
    EXPECT_EQ(member["enum"], Json::parse(row.words)) << row.member;
    EXPECT_EQ(member["examples"], Json::parse(row.examples)) << row.member;
  }
  // The members without a word list must not have an `enum` at all; an empty one would rule out
  // every value.
  for (const char* free_text : {"inputFileAbsolutePath", "outputDirectoryAbsolutePath",
                                "outputFileNameCustom", "outputFileNamePattern"}) {
    EXPECT_EQ(written_names(members[free_text]), names({"description", "examples", "type"}))
        << free_text;
  }
  EXPECT_EQ(members["outputFileNamePattern"]["examples"],
            Json::parse(R"(["{input} {quality} - AUTO","{input} mcp {quality}"])"));
  EXPECT_EQ(members["quality"]["description"],
            "Optional shorthand quality override. Common values are original, balanced, high, "
            "medium, and low. This is a shortcut for `presets.quality.type`. For the video "
            "target-size preset, use the native object shape in `presets.quality`, for example "
            "`{ \"type\": \"target_file_size\", \"target_file_size\": 10485760 }`.");
  // The nested schema has to equal the one built separately, so what the other tests establish for
  // mcp_presets_schema holds for the processing tool as well.
  EXPECT_EQ(members["presets"], mcp_presets_schema());
}

TEST(ProcessFilesInputSchema, ExamplesAreWholeArgumentsWithPresetWordsAsStrings) {
  // Copies the examples out of the temporary schema. A reference here would dangle once the
  // statement ends.
  const Json examples = mcp_process_files_input_schema()["examples"];
  // ASSERT and not EXPECT, because the fixed indexes below would read past the end of a shorter
  // array.
  ASSERT_EQ(examples.size(), 12u);
  EXPECT_EQ(wire::write_json(examples[0]),
            R"({"files":[{"inputFileAbsolutePath":"/absolute/path/file.pdf"}]})");
  // The written order differs from that of the literal it comes from: there `quality` stands
  // before `outputFormat`, while the sorted object puts `outputFormat` first and
  // `target_file_size` before `type`.
  EXPECT_EQ(wire::write_json(examples[3]),
            R"({"files":[{"inputFileAbsolutePath":"/absolute/path/video.mov","presets":)"
            R"({"outputFormat":{"type":"mp4"},"quality":{"target_file_size":10485760,)"
            R"("type":"target_file_size"}}}]})");
  // The example with two files in one call, each with its own presets. The number-like ids `10`
  // and `0.5x` have to come out as texts.
  EXPECT_EQ(wire::write_json(examples[6]),
            R"({"files":[{"inputFileAbsolutePath":"/Users/me/Downloads/mcp-files/video.mov",)"
            R"("outputDirectoryAbsolutePath":"/Users/me/Desktop",)"
            R"("outputFileNamePattern":"{input} mcp {quality}","presets":{"audio":)"
            R"({"type":"remove"},"codec":{"type":"x264"},"outputFormat":{"type":"mp4"},)"
            R"("quality":{"type":"low"}}},{"inputFileAbsolutePath":)"
            R"("/Users/me/Downloads/mcp-files/screen-recording-sdr-5sec.mov",)"
            R"("outputDirectoryAbsolutePath":"/Users/me/Desktop",)"
            R"("outputFileNamePattern":"{input} mcp {quality}","presets":{"audio":)"
            R"({"type":"remove"},"codec":{"type":"x264"},"framerate":{"type":"10"},)"
            R"("outputFormat":{"type":"mp4"},"quality":{"type":"low"},"resolution":)"
            R"({"type":"0.5x"},"trim":{"end":"00:00:01.000","start":"00:00:00.000",)"
            R"("type":"start-end"}}}]})");
  EXPECT_EQ(wire::write_json(examples[11]),
            R"({"files":[{"inputFileAbsolutePath":"/absolute/path/document.pdf","presets":)"
            R"({"compatibility":{"type":"1.4"},"imagesFormat":{"type":"jpg"},"imagesResize":)"
            R"({"type":"rescaled"},"metadata":{"type":"removed"},"quality":{"type":"medium"}}}]})");
  for (const Json& example : examples) {
    EXPECT_EQ(member_names(example), names({"files"}));
    for (const Json& file : example["files"]) {
      // Several examples, the first among them, have no `presets`, and subscripting a const object
      // with an absent name is not allowed in nlohmann.
      if (!file.contains("presets")) continue;
      for (const auto& [key, value] : file["presets"].items()) {
        // An id such as `10` or `1.4` written without quotes in an example literal would fail
        // here.
        EXPECT_TRUE(value["type"].is_string()) << key;
      }
    }
  }
  // Only byte sizes and dimensions are numbers, and then integers.
  walk(examples, [](const Json& v) { EXPECT_FALSE(v.is_number_float()) << v; });
}

TEST(ListFilesInputSchema, HasTwoOptionalFiltersAndAnEmptyFirstExample) {
  // The whole text is compared, so a `required` list or any other added member would fail, as
  // would a changed description.
  EXPECT_EQ(
      wire::write_json(mcp_list_files_input_schema()),
      R"({"additionalProperties":false,"examples":[{},{"ids":["file_123"]},)"
      R"({"inputPaths":["/absolute/path/file.pdf"]}],"properties":{"ids":{"description":)"
      R"("Optional Tarnwhistle file IDs to filter by.","items":{"type":"string"},"type":"array"},)"
      R"("inputPaths":{"description":"Optional absolute input file paths to filter by.","items":)"
      R"({"type":"string"},"type":"array"}},"type":"object"})");
}

TEST(PresetsSchema, EveryKeyHasAnOpenObjectSchemaWithItsExamples) {
  const Json schema = mcp_presets_schema();
  EXPECT_EQ(written_names(schema),
            names({"additionalProperties", "description", "examples", "properties", "type"}));
  EXPECT_EQ(schema["additionalProperties"], true);
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["properties"], mcp_preset_override_properties());
  // Each preset key with the number of examples its member schema carries. The keys collected from
  // these rows are compared in order with the schema's own names, so the rows must stay in byte
  // order.
  const std::pair<const char*, std::size_t> examples_per_key[] = {
      {"audio", 3},        {"codec", 2},        {"colorProfile", 1}, {"compatibility", 2},
      {"framerate", 3},    {"gifPalette", 1},   {"imagesFormat", 1}, {"imagesResize", 1},
      {"metadata", 2},     {"outputFormat", 3}, {"quality", 3},      {"resolution", 3},
      {"transparency", 1}, {"trim", 4},
  };
  std::vector<std::string> keys;
  for (const auto& [key, count] : examples_per_key) {
    keys.push_back(key);
    const Json& member = schema["properties"][key];
    EXPECT_EQ(written_names(member), names({"additionalProperties", "description", "examples",
                                            "properties", "required", "type"}))
        << key;
    EXPECT_EQ(member["additionalProperties"], true) << key;
    EXPECT_EQ(member["required"], Json::parse(R"(["type"])")) << key;
    // Exact equality, so an `enum` of option ids or a declared extra field on any key would fail
    // here.
    EXPECT_EQ(member["properties"], Json::parse(R"({"type":{"type":"string"}})")) << key;
    EXPECT_EQ(member["examples"].size(), count) << key;
  }
  // The loop looks up only the keys it knows; this comparison also catches a key that the schema
  // has and the rows lack.
  EXPECT_EQ(member_names(schema["properties"]), keys);
  EXPECT_EQ(wire::write_json(schema["properties"]["trim"]["examples"]),
            R"([{"end":"00:00:01.000","start":"00:00:00.000","type":"start-end"},)"
            R"({"end":"00:00:04.000","start":"00:00:01.000","type":"start-end"},)"
            R"({"end":"40","start":"10","type":"start-end-frames"},)"
            R"({"end":"00:00:04.000","start":"00:00:01.000","type":"start-end-time"}])");
  EXPECT_EQ(wire::write_json(schema["properties"]["resolution"]["examples"][2]),
            R"({"height":720,"type":"custom","width":1280})");
  EXPECT_EQ(schema["properties"]["colorProfile"]["description"],
            "Image color profile override. Must be an object with a `type` field, for example `{ "
            "\"type\": \"keep\" }` to preserve the ICC color profile.");

  const Json examples = schema["examples"];
  // Stops the test if the count is off, since the indexes 0 and 5 are read below.
  ASSERT_EQ(examples.size(), 7u);
  EXPECT_EQ(examples[0], mcp_presets_example_all_keys());
  // The all-keys example is a literal of its own, so this is what notices a preset key that was
  // added to the table but not to the example.
  EXPECT_EQ(member_names(examples[0]), keys);
  // Index 5 is the fifth of the further examples, because the all-keys one takes index 0.
  EXPECT_EQ(wire::write_json(examples[5]),
            R"({"audio":{"type":"aac"},"outputFormat":{"fileExtension":"m4a","type":"custom"}})");
}

TEST(PresetsTexts, KeysAndOptionIdsFollowTheirOrderInTheDescription) {
  EXPECT_EQ(mcp_preset_keys_text(),
            "audio, codec, colorProfile, compatibility, framerate, gifPalette, imagesFormat, "
            "imagesResize, metadata, outputFormat, quality, resolution, transparency, trim");
  const auto ids = mcp_preset_option_ids();
  // The ids are not sorted: 60 comes before 10 and `custom` last, as offered. `at` throws for a
  // missing key, which also fails the test.
  EXPECT_EQ(ids.at("framerate"),
            (std::vector<std::string>{"original", "60", "30", "24", "15", "10", "custom"}));
  EXPECT_EQ(ids.at("resolution"), (std::vector<std::string>{"1x", "0.75x", "0.5x", "0.33x", "480p",
                                                            "720p", "1080p", "4K", "custom"}));

  // Converts the JSON string into an owned copy, so the temporary schema may go; a description
  // that was not a string would throw.
  const std::string description = mcp_presets_schema()["description"];
  // The last words of the fixed opening, up to the point where the key list starts. The final
  // check of this test relies on their occurring once.
  const std::string opening_end =
      "A portable request shape is `{\"outputFormat\": {\"type\": \"custom\", \"fileExtension\": "
      "\"m4a\"}}`. Supported preset keys are: ";
  const std::string middle =
      ". Use actual preset keys such as `codec` and `outputFormat`; do not use aliases like "
      "`videoCodec` or `format`. Representative option ids from the current preset-options "
      "config: ";
  // Typed out and not built from mcp_preset_option_ids, so the separators and the order of keys
  // and ids are tested too.
  const std::string option_ids =
      "audio: original|remove|aac|opus|vorbis|custom; "
      "codec: best|default|x264|x265|av1|vp9|vp8|custom; colorProfile: default|keep; "
      "compatibility: auto|1.5|1.4|2.0|custom; framerate: original|60|30|24|15|10|custom; "
      "gifPalette: default|enhanced; imagesFormat: auto|compatible|untouched|jp2|jpg|webp; "
      "imagesResize: original|rescaled; metadata: original|removed; "
      "outputFormat: original|mp4|gif|webm|webp|jpg|png|avif|tiff|custom; "
      "quality: original|balanced|high|medium|low|target_file_size; "
      "resolution: 1x|0.75x|0.5x|0.33x|480p|720p|1080p|4K|custom; "
      "transparency: default|enhanced; trim: original|start-end|start-end-frames|start-end-time";
  // Repeats the order in which mcp_presets_schema joins its parts, closing full stop included.
  const std::string tail = opening_end + mcp_preset_keys_text() + middle + option_ids + ".";
  EXPECT_TRUE(description.starts_with(
      "Optional advanced native preset overrides merged onto saved presets for this file only. "
      "Every preset value must be an object with a required `type` field."))
      << description;
  // With a description shorter than the tail, the unsigned subtraction below would wrap round to a
  // huge offset and `substr` would throw.
  ASSERT_GE(description.size(), tail.size());
  EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
  // `find` reports the first occurrence, so equality means that the words leading to the key list
  // do not appear anywhere earlier.
  EXPECT_EQ(description.find(opening_end), description.size() - tail.size());
}

TEST(InputSchemas, EveryBuildGivesTheSameValues) {
  // Each of these lines compares two separate builds, so a builder that used up or altered
  // something between calls would show a difference.
  EXPECT_EQ(mcp_process_files_input_schema(), mcp_process_files_input_schema());
  EXPECT_EQ(mcp_list_files_input_schema(), mcp_list_files_input_schema());
  EXPECT_EQ(mcp_presets_examples(), mcp_presets_examples());
}

// Searches the PATH entries in order and returns the first `node` that this process may execute.
// An unset or empty PATH, or one without a match, gives nullopt.
std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // For `/usr/local/bin:/usr/bin` the colon is at 14, so the first candidate is
    // `/usr/local/bin/node` and 15 characters are dropped afterwards. Without a colon `substr`
    // takes all that is left. An empty entry gives the relative path `node`, looked up in the
    // current directory.
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // Ends the search after the last entry. Going on would add one to npos, which wraps to zero,
    // and the loop would try the same entry for ever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// A JSON Schema validator that knows nothing of this code (ajv, run by node) must accept every
// example the schemas carry and refuse what they rule out.
TEST(InputSchemas, AStandardValidatorAcceptsTheExamplesAndRefusesWhatTheSchemasRuleOut) {
  const auto node = find_node();
  // GTEST_SKIP returns from the test, so `*node` further down is reached only with a value.
  if (!node) GTEST_SKIP() << "node is not installed: the schemas are not checked by a validator";

  Json cases = Json::array();
  // Appends one case: its label, the name of the schema to apply and the value to check. `cases`
  // is captured by reference and moved into `input` later, so cases have to be added before that.
  auto add = [&](std::string name, std::string schema, Json value) {
    Json c = Json::object();
    c["name"] = std::move(name);
    c["schema"] = std::move(schema);
    c["value"] = std::move(value);
    cases.push_back(std::move(c));
  };
  // Grows in step with `cases`: each added case is paired with the line the script should print
  // for it. The 12, 3 and 7 examples, the eight refusals and the open case make 31 lines.
  std::vector<std::string> expected;
  const Json process = mcp_process_files_input_schema();
  const Json list = mcp_list_files_input_schema();
  const Json presets = mcp_presets_schema();
  for (std::size_t i = 0; i < process["examples"].size(); ++i) {
    // Labels count from one, so the example at index 3 is `process-example-4`; the expected line
    // below has to use the same number.
    add("process-example-" + std::to_string(i + 1), "process", process["examples"][i]);
    expected.push_back("process-example-" + std::to_string(i + 1) + " valid");
  }
  for (std::size_t i = 0; i < list["examples"].size(); ++i) {
    add("list-example-" + std::to_string(i + 1), "list", list["examples"][i]);
    expected.push_back("list-example-" + std::to_string(i + 1) + " valid");
  }
  for (std::size_t i = 0; i < presets["examples"].size(); ++i) {
    add("presets-example-" + std::to_string(i + 1), "presets", presets["examples"][i]);
    expected.push_back("presets-example-" + std::to_string(i + 1) + " valid");
  }
  struct Refusal {
    const char* name;
    const char* schema;
    const char* value;
    const char* error;  // what ajv says
  };
  // Each value breaks a single rule and is otherwise in order, because the expected line holds one
  // message. That is why the rows on `presets` and `quality` still give an input path.
  const Refusal refusals[] = {
      {"no-files", "process", R"({"files":[]})", "data/files must NOT have fewer than 1 items"},
      {"presets-member-string", "process",
       R"({"files":[{"inputFileAbsolutePath":"/a","presets":{"codec":"x264"}}]})",
       "data/files/0/presets/codec must be object"},
      {"member-without-type", "presets", R"({"codec":{"codec":"libsvtav1"}})",
       "data/codec must have required property 'type'"},
      {"type-not-string", "presets", R"({"trim":{"type":5}})", "data/trim/type must be string"},
      {"unknown-file-member", "process",
       R"({"files":[{"inputFileAbsolutePath":"/a","path":"/b"}]})",
       "data/files/0 must NOT have additional properties"},
      {"bare-path", "process", R"({"files":["/a"]})", "data/files/0 must be object"},
      {"quality-target-size", "process",
       R"({"files":[{"inputFileAbsolutePath":"/a","quality":"target_file_size"}]})",
       "data/files/0/quality must be equal to one of the allowed values"},
      {"list-ids-string", "list", R"({"ids":"file_123"})", "data/ids must be array"},
  };
  for (const Refusal& r : refusals) {
    add(r.name, r.schema, Json::parse(r.value));
    // The first row gives `no-files invalid data/files must NOT have fewer than 1 items`.
    expected.push_back(std::string(r.name) + " invalid " + r.error);
  }
  // Open where the schemas say so: any key, extra members, any `type` word.
  add("presets-open", "presets",
      Json::parse(R"({"sharpness":{"type":"x"},"codec":{"type":"nope","extra":[1]}})"));
  expected.push_back("presets-open valid");

  Json input = Json::object();
  input["schemas"] = Json::object();
  // The three names set here are the ones the cases refer to in their own `schema` member.
  input["schemas"]["process"] = process;
  input["schemas"]["list"] = list;
  input["schemas"]["presets"] = presets;
  input["cases"] = std::move(cases);
  // A writable array and not a pointer to a literal, because mkdtemp replaces the six X characters
  // in place; the directory's name is read from it afterwards.
  char dir_template[] = "/tmp/tw-mcp-schemas-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::filesystem::path file = dir / "cases.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the child is started.
  std::ofstream(file) << wire::write_json(input);

  tw::testing::ChildProcess child(
      {.args = {*node, tw::testing::source_path("tests/node/validate_json_schemas.mjs").string(),
                file.string()},
       .stderr_file = dir / "stderr.txt",
       .stdin_null = true});
  std::vector<std::string> lines;
  // Collects lines until an empty one comes back, so the output is taken in before the wait.
  for (std::string line = child.line(); !line.empty(); line = child.line())
    lines.push_back(line);
  const int status = child.wait();
  std::ifstream err_in(dir / "stderr.txt");
  // The error text has to be read before the directory is removed, and the removal comes before
  // the assertion on the status, because a failing ASSERT leaves the test at once and would leave
  // the files behind.
  const std::string err((std::istreambuf_iterator<char>(err_in)), {});
  std::filesystem::remove_all(dir);
  // The status is checked ahead of the lines: if the script itself fails, its error text says more
  // than a list of differences.
  ASSERT_EQ(status, 0) << err;
  // Compares number, order and wording together, so a case that the script passed over or judged
  // differently fails here.
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tw::features::mcpserver::models
