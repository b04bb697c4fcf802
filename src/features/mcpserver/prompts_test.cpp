// The three prompts: their list, the texts they build from their arguments, and their errors.
#include "features/mcpserver/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw::features::mcpserver {
namespace {

using Json = nlohmann::json;

// Throws when the answer is an error or a member is missing, which fails the calling test instead
// of comparing an empty text.
std::string text_of(const McpAnswer& answer) {
  return std::get<Json>(answer).at("messages").at(0).at("content").at("text");
}

// Throws unless the answer is an error, so callers first assert which alternative it holds.
RpcError error_of(const McpAnswer& answer) {
  return std::get<RpcError>(answer);
}

TEST(McpPromptsTest, TheListHoldsTheThreePromptsWithTheirArgumentsInOrder) {
  const Json list = mcp_list_prompts();
  // Stops the test on a wrong size, since the loop below indexes the list without a bounds check.
  ASSERT_EQ(list.size(), 3u);
  // A trailing "!" marks a required argument, so one string carries both the name and the flag.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"tarnwhistle_simple", {"filesRequest!", "followUpGoal"}},
      {"tarnwhistle_overrides",
       {"filesRequest!", "quality", "outputDirectory", "namingRequirements", "inputFileBehaviour"}},
      {"tarnwhistle_advanced_video",
       {"filesRequest!", "sharedVideoRequirements!", "perFileExceptions", "outputDirectory",
        "namingRequirements", "followUpGoal"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i]["name"], expected[i].first);
    std::vector<std::string> arguments;
    for (const auto& a : list[i]["arguments"]) {
      // A required argument says so; an optional one has no `required` member at all.
      if (a.contains("required")) {
        EXPECT_EQ(a["required"], true);
      }
      EXPECT_FALSE(a.contains("title"));
      // The "" default makes a missing description fail just as an empty one does.
      EXPECT_FALSE(a.value("description", "").empty());
      arguments.push_back(a["name"].get<std::string>() + (a.contains("required") ? "!" : ""));
    }
    // Comparing whole vectors checks the order and the number of arguments as well as their names.
    EXPECT_EQ(arguments, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(list[0]["title"], "Tarnwhistle Simple");
  EXPECT_EQ(list[2]["description"],
            "Compress videos with advanced Tarnwhistle presets including codec, output format, "
            "audio removal, trim, framerate, and resolution changes.");
}

// Three cases meet in one call: the required value loses its outer blanks and line feed, the blank
// `followUpGoal` adds no section, and `quality`, which this prompt does not take, is ignored. The
// result is therefore the base text alone.
TEST(McpPromptsTest, TheWorkedExampleYieldsItsTextExactly) {
  const auto answer = mcp_get_prompt("tarnwhistle_simple",
                                     {{"filesRequest", "  all PDF files in my Downloads folder\n"},
                                      {"followUpGoal", " \t "},
                                      {"quality", "high"}});
  ASSERT_TRUE(std::holds_alternative<Json>(answer));
  const Json& got = std::get<Json>(answer);
  EXPECT_EQ(got["description"], "Simple Tarnwhistle workflow using saved presets");
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["role"], "user");
  EXPECT_EQ(got["messages"][0]["content"]["type"], "text");
  EXPECT_EQ(text_of(answer),
            "Use Tarnwhistle MCP tools for this task, not raw ffmpeg.\n"
            "\n"
            "Files to compress:\n"
            "all PDF files in my Downloads folder\n"
            "\n"
            "Requirements:\n"
            "- Use saved Tarnwhistle presets unless the user explicitly asked for overrides.\n"
            "- Call `tarnwhistle_process_files` with a `files` array of objects.\n"
            "- Poll `tarnwhistle_list_files` until the files are completed.\n"
            "- Use returned `outputFiles` paths for any follow-up work.\n");
}

TEST(McpPromptsTest, SectionsFollowTheValuesGiven) {
  // Only `inputFileBehaviour` has a section in this prompt. `followUpGoal` belongs to other
  // prompts and must leave no trace, even though its value is good.
  const std::string overrides = text_of(mcp_get_prompt(
      "tarnwhistle_overrides",
      {{"filesRequest", "a"}, {"inputFileBehaviour", " keep "}, {"followUpGoal", "upload"}}));
  // " keep " arrives trimmed, and the blank line before the heading comes from the line feed put
  // in front of each section.
  EXPECT_TRUE(
      overrides.ends_with("- Poll `tarnwhistle_list_files` until completion.\n\n"
                          "Input file behaviour after compression:\n- keep\n"))
      << overrides;
  EXPECT_EQ(overrides.find("Follow-up"), std::string::npos);
  // An optional argument that was not given leaves out its heading too, not just its value.
  EXPECT_EQ(overrides.find("Quality override"), std::string::npos);

  // A value keeps its inner line feeds and backticks; markers in it are not filled.
  const std::string video = text_of(mcp_get_prompt(
      "tarnwhistle_advanced_video", {{"filesRequest", "one\n`two` [[sharedVideoRequirements]]"},
                                     {"sharedVideoRequirements", "mp4"},
                                     {"perFileExceptions", "trim the first"},
                                     {"followUpGoal", "zip"},
                                     {"outputDirectory", 5}}));
  // The first value contains the name of a marker that the same base text really uses. If values
  // were filled one after another over the growing text, it would turn into "mp4"; it has to stay
  // as typed.
  EXPECT_THAT(video,
              ::testing::HasSubstr("Files to process:\none\n`two` [[sharedVideoRequirements]]\n\n"
                                   "Shared video requirements:\nmp4\n"));
  // `outputDirectory` is the number 5, not a string, so its section is skipped without an error
  // and the follow-up section comes straight after the exceptions.
  EXPECT_TRUE(
      video.ends_with("until completion.\n\nPer-file exceptions:\ntrim the first\n\n"
                      "Follow-up goal:\n- zip\n"))
      << video;
}

TEST(McpPromptsTest, UnknownNamesAndMissingArgumentsAreRefused) {
  struct Case {
    std::string name;
    Json arguments;
    std::string message;
  };
  // The names differ from a real one by a capital or a trailing blank, since no trimming or case
  // folding applies to them. The argument rows cover null arguments, a misspelt key, a number, a
  // boolean and a second required argument left out. In the last row both required values fail,
  // one blank and one absent, and the error names `filesRequest` because it stands first in the
  // table.
  const Case cases[] = {
      {"Tarnwhistle_simple", {{"filesRequest", "a"}}, "Unknown prompt: Tarnwhistle_simple"},
      {"tarnwhistle_simple ", {{"filesRequest", "a"}}, "Unknown prompt: tarnwhistle_simple "},
      {"tarnwhistle_simple", Json(), "Prompt argument `filesRequest` is required"},
      {"tarnwhistle_simple", {{"FilesRequest", "a"}}, "Prompt argument `filesRequest` is required"},
      {"tarnwhistle_simple", {{"filesRequest", 3}}, "Prompt argument `filesRequest` is required"},
      {"tarnwhistle_overrides",
       {{"filesRequest", true}},
       "Prompt argument `filesRequest` is required"},
      {"tarnwhistle_advanced_video",
       {{"filesRequest", "a"}},
       "Prompt argument `sharedVideoRequirements` is required"},
      {"tarnwhistle_advanced_video",
       {{"sharedVideoRequirements", "\u2003"}},
       "Prompt argument `filesRequest` is required"},
  };
  for (const auto& c : cases) {
    const auto answer = mcp_get_prompt(c.name, c.arguments);
    ASSERT_TRUE(std::holds_alternative<RpcError>(answer)) << c.name << c.arguments.dump();
    // Comparing the whole object also proves that the error carries no member besides its code and
    // message.
    EXPECT_EQ(error_of(answer).to_json(), (Json{{"code", -32602}, {"message", c.message}}))
        << c.name << c.arguments.dump();
  }
}

}  // namespace
}  // namespace tw::features::mcpserver
