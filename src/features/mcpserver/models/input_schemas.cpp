/*
 * Builds the JSON Schemas for the arguments of two tools, one that processes files and one that
 * lists them, from constant texts and one table of preset keys. The processing schema wraps a file
 * item schema, which embeds the presets schema, which in turn takes one member schema per key from
 * the table. The same table feeds the key list and the option-id list spliced into the presets
 * description, so a row added there reaches all three. The prose around those lists and the larger
 * example literals are written by hand and do not follow the table.
 */
#include "features/mcpserver/models/input_schemas.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;

// Turns a list of words into a JSON array of strings in the given order. It serves `enum`,
// `examples` and `required` alike and passes duplicates on as they are.
Json strings(std::initializer_list<std::string_view> texts) {
  // Starting from an array matters for an empty list: a default Json is null, while this gives
  // `[]`.
  Json out = Json::array();
  for (std::string_view text : texts)
    out.push_back(text);
  return out;
}

// One preset key: the option ids it offers in the presets' own order, the description of its
// member schema and that schema's examples as JSON text.
struct PresetKey {
  std::string_view key;
  // Ten slots, as many as `outputFormat` fills, so that row has no empty entry and its list ends
  // with the array. An eleventh id does not compile until the size grows.
  std::array<std::string_view, 10> option_ids;  // empty entries end the list
  std::string_view description;
  // Has to be a JSON array even for a single example, because mcp_preset_override_properties
  // converts the parsed value to a vector, which throws for anything else.
  std::string_view examples;
};

// The fourteen preset keys in byte order of their names. Numbers in the examples are integers;
// frame numbers and every option id, the number-like ones too, are texts.
constexpr PresetKey kPresetKeys[] = {
    {"audio",
     {"original", "remove", "aac", "opus", "vorbis", "custom"},
     R"~(Audio override. Must be an object with a `type` field. Common built-in example for removing audio: `{ "type": "remove" }`. Another example is `{ "type": "opus" }`. For custom audio use `{ "type": "custom", "codec": "flac" }`.)~",
     R"([{"type":"remove"},{"type":"opus"},{"type":"custom","codec":"flac"}])"},
    {"codec",
     {"best", "default", "x264", "x265", "av1", "vp9", "vp8", "custom"},
     R"~(Video codec override. Must be an object with a `type` field, for example `{ "type": "x264" }`. For a custom codec use `{ "type": "custom", "codec": "libsvtav1" }`.)~",
     R"([{"type":"x264"},{"type":"custom","codec":"libsvtav1"}])"},
    {"colorProfile",
     {"default", "keep"},
     R"~(Image color profile override. Must be an object with a `type` field, for example `{ "type": "keep" }` to preserve the ICC color profile.)~",
     R"([{"type":"keep"}])"},
    {"compatibility",
     {"auto", "1.5", "1.4", "2.0", "custom"},
     R"~(PDF compatibility override. Must be an object with a `type` field, for example `{ "type": "1.4" }`. For custom compatibility use `{ "type": "custom", "version": "1.7" }`.)~",
     R"([{"type":"1.4"},{"type":"custom","version":"1.7"}])"},
    {"framerate",
     {"original", "60", "30", "24", "15", "10", "custom"},
     R"~(Framerate override. Must be an object with a `type` field. Common built-in example for 10 fps: `{ "type": "10" }`. Another example is `{ "type": "24" }`. For custom framerate use `{ "type": "custom", "fps": 12 }`.)~",
     R"([{"type":"10"},{"type":"24"},{"type":"custom","fps":12}])"},
    {"gifPalette",
     {"default", "enhanced"},
     R"~(GIF palette override. Must be an object with a `type` field, for example `{ "type": "enhanced" }`. GIF palette does not use extra custom fields.)~",
     R"([{"type":"enhanced"}])"},
    {"imagesFormat",
     {"auto", "compatible", "untouched", "jp2", "jpg", "webp"},
     R"~(PDF images format override. Must be an object with a `type` field, for example `{ "type": "jpg" }`. PDF images format does not use extra custom fields.)~",
     R"([{"type":"jpg"}])"},
    {"imagesResize",
     {"original", "rescaled"},
     R"~(PDF images resize override. Must be an object with a `type` field, for example `{ "type": "rescaled" }`. PDF images resize does not use extra custom fields.)~",
     R"([{"type":"rescaled"}])"},
    {"metadata",
     {"original", "removed"},
     R"~(Image/PDF metadata override. Must be an object with a `type` field, for example `{ "type": "removed" }`. Metadata does not use extra custom fields.)~",
     R"([{"type":"original"},{"type":"removed"}])"},
    {"outputFormat",
     {"original", "mp4", "gif", "webm", "webp", "jpg", "png", "avif", "tiff", "custom"},
     R"~(Output format override. Must be an object with a `type` field, for example `{ "type": "webm" }`. For custom output format use `{ "type": "custom", "fileExtension": "mkv" }`. For video inputs, audio-only output formats are also supported; for example `{ "type": "custom", "fileExtension": "m4a" }` exports audio-only output from the video input.)~",
     R"([{"type":"webm"},{"type":"custom","fileExtension":"mkv"},{"type":"custom","fileExtension":"m4a"}])"},
    {"quality",
     {"original", "balanced", "high", "medium", "low", "target_file_size"},
     R"~(Quality override. Must be an object with a `type` field, for example `{ "type": "medium" }`. Videos can also use the target-size quality preset with `{ "type": "target_file_size", "target_file_size": 10485760 }`.)~",
     R"([{"type":"medium"},{"type":"balanced"},{"type":"target_file_size","target_file_size":10485760}])"},
    {"resolution",
     {"1x", "0.75x", "0.5x", "0.33x", "480p", "720p", "1080p", "4K", "custom"},
     R"~(Resolution override. Must be an object with a `type` field. Common built-in example for half the current size: `{ "type": "0.5x" }`. Another example is `{ "type": "1080p" }`. For custom resolution use `{ "type": "custom", "width": 1280, "height": 720 }`.)~",
     R"([{"type":"0.5x"},{"type":"1080p"},{"type":"custom","width":1280,"height":720}])"},
    {"transparency",
     {"default", "enhanced"},
     R"~(Transparency override. Must be an object with a `type` field, for example `{ "type": "enhanced" }`. Transparency does not use extra custom fields.)~",
     R"([{"type":"enhanced"}])"},
    {"trim",
     {"original", "start-end", "start-end-frames", "start-end-time"},
     R"~(Trim override. Must be an object with a `type` field. For normal video trimming use `{ "type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000" }` to keep the first second. GIF-specific variants can also use `{ "type": "start-end-frames", "start": "10", "end": "40" }` or `{ "type": "start-end-time", "start": "00:00:01.000", "end": "00:00:04.000" }`.)~",
     R"([{"type":"start-end","start":"00:00:00.000","end":"00:00:01.000"},{"type":"start-end","start":"00:00:01.000","end":"00:00:04.000"},{"type":"start-end-frames","start":"10","end":"40"},{"type":"start-end-time","start":"00:00:01.000","end":"00:00:04.000"}])"},
};

// "Required" only informs the reader here; what makes a validator insist on the path is the
// `required` list in file_item_schema.
constexpr std::string_view kInputFileAbsolutePathDescription =
    R"~(Required absolute local input file path.)~";
constexpr std::string_view kInputFileBehaviourDescription =
    R"~(Optional post-processing behavior for the input file. Omit it to use saved presets.)~";
constexpr std::string_view kOutputDirectoryAbsolutePathDescription =
    R"~(Optional absolute output directory. If present, Tarnwhistle writes output there.)~";
constexpr std::string_view kOutputDirectoryModeDescription =
    R"~(Optional output directory mode. Omit it to use saved presets. Use inputFileDirectory to write next to the input file.)~";
// The rule about extensions lives in this text alone: the member is a plain string without a
// pattern, so `meeting-notes-compressed.pdf` would pass a validator.
constexpr std::string_view kOutputFileNameCustomDescription =
    R"~(Optional exact output base name without changing saved presets. Do not include a file extension here. For example use `meeting-notes-compressed`, not `meeting-notes-compressed.pdf`, because Tarnwhistle decides the final extension from presets and params and would otherwise duplicate it.)~";
constexpr std::string_view kOutputFileNameModeDescription =
    R"~(Optional output file name mode. Omit it to use saved presets. Use `buildFromPattern` when the user wants pattern-based naming and `customName` only for a fixed base name without an extension.)~";
// The placeholders are literal text here; nothing in the schema code replaces them or limits a
// pattern to the listed ones.
constexpr std::string_view kOutputFileNamePatternDescription =
    R"~(Optional output file name pattern. Prefer this when the user wants template-based naming such as `{input} {quality} - AUTO`. Available placeholders are `{input}`, `{date}`, `{time}`, `{timestamp}`, `{counter}`, and `{quality}`. Tarnwhistle will append the correct output file extension automatically.)~";
// The five words repeat by hand the `enum` that file_item_schema gives `quality`, so the two have
// to change together. `target_file_size` needs a byte count beside it, which a plain string member
// cannot carry, hence the pointer to `presets.quality`.
constexpr std::string_view kQualityDescription =
    R"~(Optional shorthand quality override. Common values are original, balanced, high, medium, and low. This is a shortcut for `presets.quality.type`. For the video target-size preset, use the native object shape in `presets.quality`, for example `{ "type": "target_file_size", "target_file_size": 10485760 }`.)~";
// Stops in mid-sentence: mcp_presets_schema puts the key list straight after the closing colon and
// space. The keys and option ids quoted in this prose are typed by hand, so renaming one in
// kPresetKeys leaves them behind.
constexpr std::string_view kPresetsOpening =
    R"~(Optional advanced native preset overrides merged onto saved presets for this file only. Every preset value must be an object with a required `type` field. Correct: `{"codec": {"type": "x264"}}`. Wrong: `{"codec": "x264"}`. When `type` is custom, extra field names differ by preset key, for example `{"codec": {"type": "custom", "codec": "libsvtav1"}}`, `{"outputFormat": {"type": "custom", "fileExtension": "mkv"}}`, `{"resolution": {"type": "custom", "width": 1280, "height": 720}}`, `{"framerate": {"type": "custom", "fps": 12}}`, and `{"compatibility": {"type": "custom", "version": "1.7"}}`. Common built-in video shapes are `{"quality": {"type": "target_file_size", "target_file_size": 10485760}}`, `{"audio": {"type": "remove"}}`, `{"framerate": {"type": "10"}}`, `{"resolution": {"type": "0.5x"}}`, and `{"trim": {"type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000"}}`. For images, `colorProfile` can preserve the ICC profile with `{"colorProfile": {"type": "keep"}}`, and `metadata` can preserve image metadata with `{"metadata": {"type": "original"}}`. For videos, if `outputFormat` is an audio-only format, Tarnwhistle now exports audio-only output from the video input. A portable request shape is `{"outputFormat": {"type": "custom", "fileExtension": "m4a"}}`. Supported preset keys are: )~";
// Begins with the full stop that closes the key list and ends with the colon that opens the
// option-id list, so it reads correctly only between those two.
constexpr std::string_view kPresetsMiddle =
    R"~(. Use actual preset keys such as `codec` and `outputFormat`; do not use aliases like `videoCodec` or `format`. Representative option ids from the current preset-options config: )~";

// The twelve examples of whole arguments, as an assistant would send them.
constexpr std::string_view kProcessFilesExamples = R"([
  {"files": [{"inputFileAbsolutePath": "/absolute/path/file.pdf"}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/file.pdf",
              "outputDirectoryMode": "inputFileDirectory", "inputFileBehaviour": "keep"}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/photo.jpg", "quality": "medium",
              "outputDirectoryAbsolutePath": "/Users/me/Desktop"}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/video.mov",
              "presets": {"quality": {"type": "target_file_size", "target_file_size": 10485760},
                          "outputFormat": {"type": "mp4"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/invoice.pdf",
              "outputFileNamePattern": "{input} {quality} - AUTO"}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/report.pdf",
              "outputFileNameCustom": "report-final-compressed"}]},
  {"files": [{"inputFileAbsolutePath": "/Users/me/Downloads/mcp-files/video.mov",
              "outputDirectoryAbsolutePath": "/Users/me/Desktop",
              "outputFileNamePattern": "{input} mcp {quality}",
              "presets": {"quality": {"type": "low"}, "outputFormat": {"type": "mp4"},
                          "codec": {"type": "x264"}, "audio": {"type": "remove"}}},
             {"inputFileAbsolutePath":
                  "/Users/me/Downloads/mcp-files/screen-recording-sdr-5sec.mov",
              "outputDirectoryAbsolutePath": "/Users/me/Desktop",
              "outputFileNamePattern": "{input} mcp {quality}",
              "presets": {"quality": {"type": "low"}, "outputFormat": {"type": "mp4"},
                          "codec": {"type": "x264"}, "audio": {"type": "remove"},
                          "framerate": {"type": "10"}, "resolution": {"type": "0.5x"},
                          "trim": {"type": "start-end", "start": "00:00:00.000",
                                   "end": "00:00:01.000"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/video.mov",
              "presets": {"quality": {"type": "high"}, "resolution": {"type": "1080p"},
                          "outputFormat": {"type": "webm"}, "framerate": {"type": "24"},
                          "audio": {"type": "opus"}, "codec": {"type": "x265"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/animation.gif",
              "presets": {"quality": {"type": "medium"}, "resolution": {"type": "0.5x"},
                          "outputFormat": {"type": "webm"}, "framerate": {"type": "15"},
                          "gifPalette": {"type": "enhanced"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/photo.png",
              "outputDirectoryAbsolutePath": "/Users/me/Desktop",
              "outputFileNamePattern": "{input} {date} {quality}",
              "presets": {"quality": {"type": "medium"}, "outputFormat": {"type": "webp"},
                          "resolution": {"type": "0.75x"}, "colorProfile": {"type": "keep"},
                          "metadata": {"type": "original"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/interview.mov",
              "presets": {"outputFormat": {"type": "custom", "fileExtension": "m4a"},
                          "audio": {"type": "aac"}}}]},
  {"files": [{"inputFileAbsolutePath": "/absolute/path/document.pdf",
              "presets": {"quality": {"type": "medium"}, "imagesFormat": {"type": "jpg"},
                          "imagesResize": {"type": "rescaled"}, "metadata": {"type": "removed"},
                          "compatibility": {"type": "1.4"}}}]}
])";

// An override that sets every preset key; the first of the `presets` examples.
constexpr std::string_view kPresetsExampleAllKeys = R"({
  "audio": {"type": "opus"}, "codec": {"type": "x265"}, "colorProfile": {"type": "keep"},
  "compatibility": {"type": "1.4"}, "framerate": {"type": "24"},
  "gifPalette": {"type": "enhanced"}, "imagesFormat": {"type": "jpg"},
  "imagesResize": {"type": "rescaled"}, "metadata": {"type": "removed"},
  "outputFormat": {"type": "webm"}, "quality": {"type": "medium"},
  "resolution": {"type": "1080p"}, "transparency": {"type": "enhanced"},
  "trim": {"type": "start-end", "start": "00:00:01.000", "end": "00:00:04.000"}
})";

// The `presets` examples after the all-keys one.
constexpr std::string_view kPresetsFurtherExamples = R"([
  {"outputFormat": {"type": "mp4"},
   "quality": {"type": "target_file_size", "target_file_size": 10485760}},
  {"audio": {"type": "opus"}, "codec": {"type": "x265"}, "framerate": {"type": "24"},
   "outputFormat": {"type": "webm"}, "quality": {"type": "high"}, "resolution": {"type": "1080p"}},
  {"colorProfile": {"type": "keep"}, "metadata": {"type": "original"},
   "outputFormat": {"type": "webp"}, "quality": {"type": "medium"},
   "resolution": {"type": "0.75x"}},
  {"compatibility": {"type": "1.4"}, "imagesFormat": {"type": "jpg"},
   "imagesResize": {"type": "rescaled"}, "metadata": {"type": "removed"},
   "quality": {"type": "medium"}},
  {"audio": {"type": "aac"}, "outputFormat": {"type": "custom", "fileExtension": "m4a"}},
  {"audio": {"type": "remove"}, "codec": {"type": "x264"}, "framerate": {"type": "10"},
   "outputFormat": {"type": "mp4"}, "quality": {"type": "low"}, "resolution": {"type": "0.5x"},
   "trim": {"type": "start-end", "start": "00:00:00.000", "end": "00:00:01.000"}}
])";

// One call without filters and one for each filter alone; the schema also accepts both filters
// together.
constexpr std::string_view kListFilesExamples =
    R"([{}, {"ids": ["file_123"]}, {"inputPaths": ["/absolute/path/file.pdf"]}])";

// The texts above are fixed and well formed, so parsing cannot fail.
Json parse(std::string_view text) {
  // Parses anew on each call and returns a value the caller owns, so callers may move parts out of
  // it. A slip in one of the literals still compiles and shows up as nlohmann's parse_error when
  // the schema that uses it is built.
  return Json::parse(text);
}

// A string member of the file item, with its word list when it has one.
Json string_member(std::string_view description, std::initializer_list<std::string_view> words,
                   std::initializer_list<std::string_view> examples) {
  Json out = Json::object();
  out["type"] = "string";
  out["description"] = description;
  out["examples"] = strings(examples);
  // An empty word list means free text and leaves `enum` out altogether. Writing an empty `enum`
  // instead would allow no value at all, so a validator would refuse every path and file name.
  if (words.size() != 0) out["enum"] = strings(words);
  return out;
}

// Describes one entry of `files`: eight string members made by string_member, plus the nested
// presets schema. The order of the assignments has no effect on the result, since nlohmann's
// default object sorts its members by name.
Json file_item_schema() {
  Json properties = Json::object();
  // The first braces are the empty word list, the second the examples. Swapping them would turn
  // the sample path into the only allowed value.
  properties["inputFileAbsolutePath"] =
      string_member(kInputFileAbsolutePathDescription, {}, {"/absolute/path/file.pdf"});
  // `savedPresets` is a permitted word but not among the examples; for that case the description
  // advises leaving the member out.
  properties["inputFileBehaviour"] =
      string_member(kInputFileBehaviourDescription, {"savedPresets", "keep", "moveToTrash"},
                    {"keep", "moveToTrash"});
  properties["outputDirectoryAbsolutePath"] =
      string_member(kOutputDirectoryAbsolutePathDescription, {}, {"/Users/me/Desktop"});
  // Nothing in the schema ties this member to `outputDirectoryAbsolutePath`: a validator accepts
  // `inputFileDirectory` together with a path, and `custom` without one.
  properties["outputDirectoryMode"] =
      string_member(kOutputDirectoryModeDescription,
                    {"savedPresets", "inputFileDirectory", "custom"}, {"inputFileDirectory"});
  properties["outputFileNameCustom"] =
      string_member(kOutputFileNameCustomDescription, {}, {"meeting-notes-compressed"});
  // The three file name members are just as independent for a validator, so `customName` passes
  // without `outputFileNameCustom`.
  properties["outputFileNameMode"] = string_member(
      kOutputFileNameModeDescription, {"savedPresets", "buildFromPattern", "customName"},
      {"buildFromPattern", "customName"});
  properties["outputFileNamePattern"] = string_member(
      kOutputFileNamePatternDescription, {}, {"{input} {quality} - AUTO", "{input} mcp {quality}"});
  // Embeds the whole presets schema by value and not through a reference, so the item schema
  // stands on its own. The function is defined further down; its declaration in the header is what
  // allows the call here.
  properties["presets"] = mcp_presets_schema();
  // Five words against the six option ids that kPresetKeys has for `quality`: `target_file_size`
  // is refused as a shorthand, while the object form under `presets` passes.
  properties["quality"] = string_member(
      kQualityDescription, {"original", "balanced", "high", "medium", "low"}, {"medium"});
  Json out = Json::object();
  out["type"] = "object";
  // A closed object: a misspelt or invented member such as `path` fails validation. `presets` is
  // open, so an unknown name is refused at this level and let through one level down.
  out["additionalProperties"] = false;
  out["required"] = strings({"inputFileAbsolutePath"});
  out["properties"] = std::move(properties);
  return out;
}

// Joins the table into one line, with `; ` between keys and `|` between ids. Two entries alone
// would give `gifPalette: default|enhanced; metadata: original|removed`; an empty table gives an
// empty string.
std::string option_ids_text(const std::map<std::string, std::vector<std::string>>& table) {
  std::string out;
  for (const auto& [key, ids] : table) {
    // The text so far tells whether this is the first key, which works because each round appends
    // at least the colon and space.
    if (!out.empty()) out += "; ";
    out += key;
    out += ": ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Here the index has to decide, because `out` already holds the key and is never empty at
      // this point.
      if (i != 0) out += '|';
      out += ids[i];
    }
  }
  return out;
}

}  // namespace

// Nests three levels: the arguments object, its `files` array and the schema each entry must meet.
// `files` is the only member known at the top, so options such as `quality` have to be repeated
// inside each file entry.
Json mcp_process_files_input_schema() {
  Json files = Json::object();
  files["type"] = "array";
  // Refuses an empty `files` array, which `required` alone would accept because the member is
  // present. The unsigned literal keeps the value an integer.
  files["minItems"] = 1u;
  files["description"] =
      "One or more files to compress. Each array item must be an object, not a string.";
  // Applies to each entry and asks for an object, which is what refuses a bare path such as
  // `["/a"]`.
  files["items"] = file_item_schema();
  Json out = Json::object();
  out["type"] = "object";
  out["additionalProperties"] = false;
  out["required"] = strings({"files"});
  out["properties"] = Json::object();
  // `files` is complete by now and not read again, so the whole tree, presets schema included, is
  // moved and not copied.
  out["properties"]["files"] = std::move(files);
  // These are whole calls and belong to the top level; the members of the file item carry short
  // examples of their own.
  out["examples"] = parse(kProcessFilesExamples);
  return out;
}

// Both members are arrays of strings and differ only in name and description. No `required` list
// is set, and that is what lets `{}` pass.
Json mcp_list_files_input_schema() {
  auto text_list = [](std::string_view description) {
    Json out = Json::object();
    out["type"] = "array";
    // Types the entries, so `{"ids": [5]}` is refused. There is no `minItems`, unlike for `files`,
    // so an empty array passes.
    out["items"] = Json::object();
    out["items"]["type"] = "string";
    out["description"] = description;
    return out;
  };
  Json out = Json::object();
  out["type"] = "object";
  out["additionalProperties"] = false;
  out["properties"] = Json::object();
  out["properties"]["ids"] = text_list("Optional Tarnwhistle file IDs to filter by.");
  out["properties"]["inputPaths"] = text_list("Optional absolute input file paths to filter by.");
  out["examples"] = parse(kListFilesExamples);
  return out;
}

// Assembles the description from fixed prose and two lists drawn from kPresetKeys, then attaches
// member schemas made from the same table, so the keys listed in the text and the keys with a
// schema agree.
Json mcp_presets_schema() {
  std::string description(kPresetsOpening);
  // The prose fixes the order of these appends: opening, keys, middle, option ids, full stop. The
  // first seam reads `Supported preset keys are: audio, codec` and the second `transparency, trim.
  // Use actual preset keys`.
  description += mcp_preset_keys_text();
  description += kPresetsMiddle;
  description += option_ids_text(mcp_preset_option_ids());
  description += '.';
  Json out = Json::object();
  out["type"] = "object";
  out["description"] = std::move(description);
  out["properties"] = mcp_preset_override_properties();
  // An unlisted key such as `sharpness` passes with any value, since no member schema applies to
  // it. Listed keys still have to meet theirs.
  out["additionalProperties"] = true;
  out["examples"] = mcp_presets_examples();
  return out;
}

// Hands each row's description and parsed examples to mcp_preset_override_schema. If a key stood
// in the table twice, the later row's schema would replace the earlier one.
Json mcp_preset_override_properties() {
  Json out = Json::object();
  for (const PresetKey& key : kPresetKeys) {
    out[std::string(key.key)] =
        mcp_preset_override_schema(key.description, parse(key.examples).get<std::vector<Json>>());
  }
  return out;
}

// Gives the preset keys one common shape, in which only the description and the examples vary. The
// vector is taken by value so that a caller's temporary can be moved through into the result.
Json mcp_preset_override_schema(std::string_view description, std::vector<Json> examples) {
  Json out = Json::object();
  out["type"] = "object";
  out["description"] = description;
  // Makes `{"codec": "libsvtav1"}` fail as a codec override: the extra member is allowed, but
  // `type` is absent.
  out["required"] = strings({"type"});
  out["properties"] = Json::object();
  out["properties"]["type"] = Json::object();
  // The outer `type` names the override's member, the inner one is the schema keyword. Any string
  // passes, so a frame rate of 10 has to be sent as `"10"`, and an unknown id is not refused.
  out["properties"]["type"]["type"] = "string";
  // Needed for the fields that accompany some ids, such as `fps` or `width` and `height`. They are
  // not declared in `properties`, so a closed object would refuse the examples it carries.
  out["additionalProperties"] = true;
  out["examples"] = Json(std::move(examples));
  return out;
}

std::vector<Json> mcp_presets_examples() {
  std::vector<Json> out;
  out.push_back(mcp_presets_example_all_keys());
  // The parsed array is a temporary that lives as long as the loop, so its six elements can be
  // moved out; with the one pushed above that makes seven.
  for (Json& example : parse(kPresetsFurtherExamples))
    out.push_back(std::move(example));
  return out;
}

// The literal is not derived from kPresetKeys, so a new row in the table needs an entry there too
// if the example is to go on covering all keys.
Json mcp_presets_example_all_keys() {
  return parse(kPresetsExampleAllKeys);
}

// Copies the table's views into owned strings. The map sorts the keys whatever order the table
// has, while each id list keeps the table's order, so `framerate` still starts `original`, `60`,
// `30`.
std::map<std::string, std::vector<std::string>> mcp_preset_option_ids() {
  std::map<std::string, std::vector<std::string>> out;
  for (const PresetKey& key : kPresetKeys) {
    // Creates the entry before any id is known, so a row without ids would still appear, with an
    // empty list.
    std::vector<std::string>& ids = out[std::string(key.key)];
    for (std::string_view id : key.option_ids) {
      // Unused slots are default, empty views and come last, so the first empty one ends the list:
      // `gifPalette` stops after two of ten.
      if (id.empty()) break;
      ids.emplace_back(id);
    }
  }
  return out;
}

// Reads the keys from the option-id map and not from the table, so their order is the map's and
// matches that of the option-id list in the same description.
std::string mcp_preset_keys_text() {
  std::string out;
  for (const auto& [key, ids] : mcp_preset_option_ids()) {
    (void)ids;
    // Written before each key but the first, so no separator trails at the end.
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

}  // namespace tw::features::mcpserver::models
