// A bounded, seeded run over the processing tool's argument pipeline, so that every test run (and
// the sanitizer run) fuzzes it for a few seconds without libFuzzer. Most inputs are arguments
// built at random from the member names, aliases, tagged forms and mode words the pipeline looks
// for, so that they reach its branches instead of failing to parse; the rest are the seeds and
// those texts with bytes cut, flipped or spliced in, for the parse and reading paths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/mcpserver/models/process_files_fuzz.h"
#include "support/mutation_run.h"

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;

const char* const kSeeds[] = {
    R"({"files":[{"inputFileAbsolutePath":"/a.pdf","quality":"medium"}]})",
    R"({"files":["/a.mp4",{"path":"/b.mov","quality":{"type":"low"},"codec":"x265"}],)"
    R"("quality":"high","outputDir":"/out","presets":{"format":"mp4"}})",
    R"({"inputFileAbsolutePath":"/a","outputDirectory":{"type":"CustomDirectory",)"
    R"("absolutePath":"/o"},"outputFileName":{"type":"BuildFromPattern","pattern":"{input}"},)"
    R"("inputFileBehaviour":{"type":"MoveToTrash"}})",
    R"({"paths":["/a","/b"],"quality":"low"})",
    R"({"inputPaths":"/a","inputFileAbsolutePaths":["/b"]})",
    R"({"files":[["/a","high",null,"/out",null,"{input}",null,"keep",{"codec":"x264"}]]})",
    R"({"files":{"file":"/a","outputDirectoryMode":"Input Directory",)"
    R"("outputFileNameMode":"custom","inputFileBehaviour":"Move-To-Trash"}})",
    R"({"files":[{"inputFileAbsolutePath":"/a","presets":{"videoCodec":"vp9","trim":)"
    R"({"type":"start-end","start":"00:00:00.000"}},"resolution":"0.5x","quality":" - "}]})",
    R"({"files":[5,null,true,1.5,-3,[]]})",
    R"({})",
};

// Member names the pipeline looks for, and a few it must ignore.
const char* const kNames[] = {
    "files",
    "inputFileAbsolutePath",
    "inputFileAbsolutePaths",
    "paths",
    "inputPaths",
    "input_path",
    "inputPath",
    "path",
    "absolutePath",
    "filePath",
    "file",
    "outputDirectory",
    "output_directory",
    "outputDir",
    "directory",
    "outputDirectoryAbsolutePath",
    "outputDirectoryPath",
    "outputPath",
    "outputDirectoryMode",
    "outputFileName",
    "outputName",
    "name",
    "outputFileNamePattern",
    "fileNamePattern",
    "outputFileNameCustom",
    "customFileName",
    "outputFileNameMode",
    "inputFileBehaviour",
    "inputFileBehavior",
    "inputBehaviour",
    "quality",
    "presets",
    "type",
    "pattern",
    "codec",
    "videoCodec",
    "format",
    "outputFormat",
    "resolution",
    "framerate",
    "audio",
    "trim",
    "gifPalette",
    "transparency",
    "colorProfile",
    "imagesFormat",
    "imagesResize",
    "metadata",
    "compatibility",
    "target_file_size",
    "Files",
    "x",
};

// Words for the texts: mode words in several spellings, variant names, paths, white space.
const char* const kWords[] = {
    "/a.mp4",
    "/b c.pdf",
    "",
    " ",
    "savedPresets",
    "Saved Presets",
    "SAVED_PRESETS",
    "inputFileDirectory",
    "Input Directory",
    "custom",
    "CUSTOM",
    "buildFromPattern",
    "pattern",
    "customName",
    "custom-name",
    "keep",
    "Keep",
    "moveToTrash",
    "Move-To-Trash",
    "delete",
    "CustomDirectory",
    "InputFileDirectory",
    "SavedPresets",
    "BuildFromPattern",
    "CustomName",
    "MoveToTrash",
    "customDirectory",
    "low",
    "Very High",
    " - ",
    "target_file_size",
    "x264",
    "{input} {quality}",
    "\xC2\xA0keep\xE3\x80\x80",
    "\xC3\x89",
    "-_-",
    "\t",
};

class ArgumentsGenerator {
 public:
  explicit ArgumentsGenerator(std::mt19937& rng) : rng_(rng) {}

  // An arguments object; mostly one with a `files` list of file-like entries.
  Json arguments() {
    Json out = file_object(1);
    if (pick(4) != 0) {
      Json files = Json::array();
      for (std::size_t i = pick(4); i > 0; --i)
        files.push_back(file(1));
      out[pick(6) == 0 ? name() : std::string("files")] = std::move(files);
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng_); }
  std::string name() { return kNames[pick(std::size(kNames) - 1)]; }
  std::string word() { return kWords[pick(std::size(kWords) - 1)]; }

  Json file(int depth) {
    switch (pick(7)) {
      case 0:
        return word();
      case 1: {  // the positional form, mostly of the right length
        Json out = Json::array();
        for (std::size_t i = pick(3) == 0 ? pick(11) : 9; i > 0; --i)
          out.push_back(pick(2) == 0 ? Json() : value(depth + 1));
        return out;
      }
      case 2:
        return value(depth);
      default: {
        Json out = file_object(depth);
        if (pick(3) != 0) out[pick(2) == 0 ? "path" : "inputFileAbsolutePath"] = "/in/f.mov";
        return out;
      }
    }
  }

  // Mostly texts, as a file's members are, so that many files get past reading.
  Json file_object(int depth) {
    Json out = Json::object();
    for (std::size_t i = pick(6); i > 0; --i)
      out[name()] = pick(9) < 7 ? Json(word()) : value(depth + 1);
    return out;
  }

  Json object(int depth) {
    Json out = Json::object();
    for (std::size_t i = pick(6); i > 0; --i)
      out[name()] = value(depth + 1);
    return out;
  }

  Json value(int depth) {
    switch (pick(depth > 4 ? 5 : 8)) {
      case 0:
        return Json();
      case 1:
        return pick(1) == 0;
      case 2:
        return static_cast<int>(pick(20)) - 5;
      case 3:
        return 1.5;
      case 4:
      case 5:
        return word();
      case 6: {
        Json out = Json::array();
        for (std::size_t i = pick(3); i > 0; --i)
          out.push_back(value(depth + 1));
        return out;
      }
      default:
        return object(depth);
    }
  }

  std::mt19937& rng_;
};

const char* const kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "null",
    "true",
    "0",
    "-1",
    "2.5",
    "\"files\":",
    "\"inputFileAbsolutePath\":",
    "\"presets\":",
    "\"quality\":",
    "\"type\":",
    "\xFF",
};

std::string mutate(std::string s, std::mt19937& rng) {
  return tw::testing::mutate(
      std::move(s), rng,
      {.tokens = kTokens, .max_extra_edits = 2, .max_copy = 24, .long_runs = false});
}

void run(const std::string& input) {
  process_files_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ProcessFilesFuzz, ArgumentsOfEveryShapeGiveRecordsOrOneOfThePipelinesMessages) {
  std::mt19937 rng(20261217);
  ArgumentsGenerator generate(rng);
  std::vector<std::string> seeds(std::begin(kSeeds), std::end(kSeeds));
  for (const std::string& seed : seeds)
    run(seed);
  constexpr int kRuns = 40'000;
  for (int i = 0; i < kRuns; ++i) {
    std::string text = generate.arguments().dump();
    if (rng() % 4 == 0) text = mutate(rng() % 2 == 0 ? text : seeds[rng() % seeds.size()], rng);
    run(text);
  }
}

TEST(ProcessFilesFuzz, TheMessageChecksKnowThePipelinesFormsAndNothingElse) {
  struct Row {
    std::string_view text;
    bool reader;
    bool validation;
  };
  const Row rows[] = {
      {"missing field `files`", true, false},
      {"invalid type: integer `5`, expected struct ProcessFilesToolRequestItem", true, false},
      {"invalid type: string \"x\", expected a map", true, false},
      {"invalid length 3, expected struct ProcessFilesToolRequestItem with 9 elements", true,
       false},
      {"invalid length 10, expected fewer elements in array", true, false},
      {"invalid type: thing, expected a string", false, false},
      {"missing field `quality`", false, false},
      {"Invalid inputFileBehaviour: `delete`. Use `savedPresets`, `keep`, or `moveToTrash`.", false,
       true},
      // A word as normalisation never leaves it.
      {"Invalid inputFileBehaviour: `De lete`. Use `savedPresets`, `keep`, or `moveToTrash`.",
       false, false},
      {"quality must not be empty", false, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_process_files_reader_text(row.text), row.reader) << row.text;
    EXPECT_EQ(is_process_files_validation_message(row.text), row.validation) << row.text;
  }
}

}  // namespace
}  // namespace tw::features::mcpserver::models
