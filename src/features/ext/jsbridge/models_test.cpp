#include "features/ext/jsbridge/models.h"
#include "features/ext/jsbridge/call_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::features::ext::jsbridge {
namespace {

// The reading outcome as one text: the record written back, or "error: " and the reader's text.
template <class R>
std::string read_text(const std::string& json) {
  auto r = wire::read_json<R>(json);
  if (!r) return "error: " + r.error().debug_text();
  return wire::write_json(*r);
}

struct Case {
  std::string json;
  std::string expected;  // the written record, or a part of the error text
};

template <class R>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string got = read_text<R>(c.json);
    if (c.expected.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with("error: ") && got.find(c.expected.substr(7)) != std::string::npos)
          << c.json << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.json;
    }
  }
}

TEST(ExecutableRecords, HealthcheckIsRequiredAndExitCodeIsAnI32) {
  const std::string hc_ok = R"({"exitCode":0,"args":[],"combinedOutputRegex":null})";
  expect_cases<ExecutableSpecs>({
      {R"({"ffmpeg":{"absolutePath":"/bin/ff"}})", "error: missing field `healthcheck`"},
      {R"({"ffmpeg":{"absolutePath":"/bin/ff","healthcheck":{"exitCode":0,"args":[]}}})",
       R"({"ffmpeg":{"absolutePath":"/bin/ff","healthcheck":)" + hc_ok + "}}"},
      {R"({"ffmpeg":{"absolutePath":"/bin/ff","healthcheck":{"exitCode":0,"args":[],"combinedOutputRegex":null}}})",
       R"({"ffmpeg":{"absolutePath":"/bin/ff","healthcheck":)" + hc_ok + "}}"},
      {R"({"x":{"absolutePath":"/a","healthcheck":{"exitCode":2.5,"args":[]}}})",
       "error: invalid type"},
      {R"({"x":{"absolutePath":"/a","healthcheck":{"exitCode":2147483648,"args":[]}}})", "error: "},
      {R"({"x":{"absolutePath":"/a","healthcheck":{"exitCode":-1,"args":["-v"],"combinedOutputRegex":"ok"}}})",
       R"({"x":{"absolutePath":"/a","healthcheck":{"exitCode":-1,"args":["-v"],"combinedOutputRegex":"ok"}}})"},
      {R"({"x":["/a",[0,[]]]})",
       "error: invalid length 2, expected struct ExecutableSpecHealthcheck with 3 elements"},
      {R"({"x":["/a",[0,[],null]]})", R"({"x":{"absolutePath":"/a","healthcheck":)" + hc_ok + "}}"},
      {"{}", "{}"},
  });
}

TEST(StageRecords, ShapesOfThePrepareStagesAnswer) {
  expect_cases<Stages>({
      {R"({"stages":[],"files":{},"comment":"x"})", R"({"stages":[],"files":{}})"},
      {R"({"stages":[]})", "error: missing field `files`"},
      {R"({"stages":[],"files":[]})", "error: invalid type: sequence, expected a map"},
      {R"({"stages":[{"id":"a"}],"files":{}})", "error: missing field `executableId`"},
      {R"({"stages":[{"executableId":"ff"}],"files":{}})", "error: missing field `id`"},
      {R"([[],{}])", R"({"stages":[],"files":{}})"},
      {R"([[],[]])", "error: invalid type: sequence, expected a map"},
      {R"({"stages":[{"id":"s","executableId":"ff"}],"files":{"o":{"nameWithExtension":"a.mp4","type":"output"},"t":{"type":"temporary","nameWithExtension":"t.wav"}}})",
       R"({"stages":[{"id":"s","executableId":"ff"}],"files":{"o":{"type":"output","nameWithExtension":"a.mp4"},"t":{"type":"temporary","nameWithExtension":"t.wav"}}})"},
      {R"({"stages":[],"files":{"o":{"type":"Output","nameWithExtension":"a"}}})",
       "error: unknown variant `Output`, expected `output` or `temporary`"},
      {R"({"stages":[],"files":{"o":{"nameWithExtension":"a"}}})", "error: missing field `type`"},
      {R"({"stages":[],"files":{"o":{"type":"output"}}})",
       "error: missing field `nameWithExtension`"},
      {"null", "error: invalid type: unit value"},
  });
}

TEST(StageRecords, ArgumentsAndSupportAnswers) {
  expect_cases<std::vector<std::string>>({
      {R"(["-i","in"])", R"(["-i","in"])"},
      {R"(["-i",5])", "error: invalid type: integer `5`"},
      {"null", "error: invalid type: unit value"},
  });
  expect_cases<bool>({
      {"true", "true"},
      {"false", "false"},
      {"1", "error: invalid type"},
      {R"("true")", "error: invalid type"},
      {"null", "error: invalid type: unit value"},
  });
}

TEST(LineAndExitRecords, VerdictsOfTheScript) {
  expect_cases<OnNewLineResult>({
      {R"({"type":"progress","percentage":50})", R"({"type":"progress","percentage":50.0})"},
      {R"({"type":"progress","percentage":12.5})", R"({"type":"progress","percentage":12.5})"},
      {R"({"type":"progress","percentage":250})", R"({"type":"progress","percentage":250.0})"},
      {R"({"type":"progress","percentage":"50"})",
       "error: invalid type: string \"50\", expected f32"},
      {R"({"type":"progress","percentage":null})", "error: "},
      {R"({"type":"Skip"})",
       "error: unknown variant `Skip`, expected one of `skip`, `progressIndeterminate`, "
       "`progress`, "
       "`error`"},
      {R"({"type":"skip","extra":1})", R"({"type":"skip"})"},
      {R"({"type":"error"})", "error: missing field `error`"},
      {R"(["progress",20])", R"({"type":"progress","percentage":20.0})"},
      {"null", "error: invalid type: unit value"},
  });
  expect_cases<OnExitResult>({
      {R"({"type":"complete","error":"ignored"})", R"({"type":"complete"})"},
      {R"({"type":"error","error":"bad"})", R"({"type":"error","error":"bad"})"},
      {R"({"type":"done"})", "error: unknown variant `done`, expected `complete` or `error`"},
  });
}

TEST(MetadataRecords, VersionUrlAndMediaType) {
  const std::string tail = R"(,"description":"d","url":null,"supportedMediaType":"video"})";
  expect_cases<Metadata>({
      {R"({"name":"x","version":0,"description":"d","supportedMediaType":"video"})",
       R"({"name":"x","version":0)" + tail},
      {R"({"name":"x","version":1000,"description":"d","url":null,"supportedMediaType":"video"})",
       R"({"name":"x","version":1000)" + tail},
      {R"({"name":"x","version":1,"description":"","url":"https://e","supportedMediaType":"pdf"})",
       R"({"name":"x","version":1,"description":"","url":"https://e","supportedMediaType":"pdf"})"},
      {R"({"name":"x","version":-1,"description":"d","supportedMediaType":"video"})",
       "error: invalid value: integer `-1`"},
      {R"({"name":"x","version":1.5,"description":"d","supportedMediaType":"video"})", "error: "},
      {R"({"name":"x","version":"1","description":"d","supportedMediaType":"video"})", "error: "},
      {R"({"name":"x","version":18446744073709551616,"description":"d","supportedMediaType":"video"})",
       "error: "},
      {R"({"name":"x","version":1,"description":"d","supportedMediaType":"audio"})",
       "error: unknown variant `audio`"},
  });
}

TEST(VariableRecords, TaggedSpecs) {
  expect_cases<VariableSpecs>({
      {R"({"key":{"type":"external","format":"string","description":"API key"}})",
       R"({"key":{"type":"external","format":"string","defaultValue":null,"description":"API key"}})"},
      {R"({"n":{"type":"external","format":"string","defaultValue":5,"description":""}})",
       R"({"n":{"type":"external","format":"string","defaultValue":5,"description":""}})"},
      {R"({"ff":{"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg","description":"d"}})",
       R"({"ff":{"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg","description":"d"}})"},
      {R"({"k":{"type":"string","description":"d"}})",
       "error: unknown variant `string`, expected `external` or `embeddedDependencyExecutable`"},
      {R"({"k":{"format":"string","description":"d"}})", "error: missing field `type`"},
      {R"({"k":{"type":"external","format":"number","description":"d"}})",
       "error: unknown variant `number`"},
      {"{}", "{}"},
      {"null", "error: invalid type: unit value"},
  });
}

TEST(ResultReading, ConversionErrorEndsWithTheJsonText) {
  auto r = jsbridge_read_result<Stages>(R"({"stages":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug_text(),
            "Error converting from js 'json' into type 'Stages': missing field `files`: "
            R"({"stages":[]})");
}

TEST(ExtensionName, Rule) {
  const std::string longest(214, 'a');
  const std::vector<std::string> pass = {
      "my-ext", "@acme/my-ext", "123", "a--b", "  my-ext \t", longest, "  " + longest + " "};
  for (const auto& name : pass) {
    EXPECT_TRUE(extension_name_validate(name)) << name;
  }
  const std::string too_long(215, 'a');
  const std::vector<std::string> refuse = {
      "",   "   ",      "@acme",  "@acme/", "@/x",    "@acme/a/b",   "acme/x", "-x",
      "x-", "@-acme/x", "My-Ext", "my_ext", "my.ext", "caf\xC3\xA9", too_long, "a@b"};
  for (const auto& name : refuse) {
    auto r = extension_name_validate(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().debug_text(), "extension-name-invalid");
  }
}

TEST(ToolOutput, ClassifiesStandardErrorInTableOrder) {
  EXPECT_EQ(tool_output_error_kind("[x] error setting option fps to value 0"),
            engine::JobErrorKind::invalid_frame_rate);
  EXPECT_EQ(tool_output_error_kind("line 1\nunable to find a suitable output format for 'a.xyz'"),
            engine::JobErrorKind::invalid_output_format);
  EXPECT_EQ(tool_output_error_kind("error setting option crf"),
            engine::JobErrorKind::invalid_tool_arguments);
  EXPECT_EQ(tool_output_error_kind("Invalid argument"), std::nullopt);  // lower-cased by the caller
  EXPECT_EQ(tool_output_error_kind(""), std::nullopt);
  EXPECT_FALSE(output_text_matches_any("anything", {}));
}

TEST(Environment, OsVersionFromKernelRelease) {
  EXPECT_EQ(os_version_from_release("6.1.0-18-amd64"), "6.1.0");
  EXPECT_EQ(os_version_from_release("5.15.153.1-microsoft-standard-WSL2"), "5.15.153");
  EXPECT_EQ(os_version_from_release("6.8"), "6.8.0");
  EXPECT_EQ(os_version_from_release("linux"), "Unknown");
  EXPECT_EQ(os_version_from_release(""), "Unknown");
  auto env = execution_environment_current(std::nullopt, 0);
  EXPECT_EQ(env.os_name, "linux");
  EXPECT_EQ(env.os_arch, "x86_64");
  EXPECT_NE(env.os_version, "Unknown");
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
