// The platform module of content/ that the predefined extensions share, in the real JavaScript
// host: a probe extension calls its helpers with the arguments each case gives and hands back
// what they answered, or the text they refused with. The module's catalogue is a small one
// written in here, as content-builder writes the manifest's: two media types, a key of each
// kind of member and one key only the other type offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/content_root.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"
#include "support/test_paths.h"
#include "zodovud/js/runtime.h"

namespace tw::testing::content {
namespace {

namespace jsbridge = features::ext::jsbridge;
using Json = nlohmann::json;

// Has to match the text in platform.mjs character for character, spaces included: answers() looks
// it up there and swaps the whole of it, the empty object with its comment, for kCatalogue. Once
// the two differ, the cases stop at the missing marker instead of running against an empty
// catalogue.
constexpr std::string_view kMarker =
    "/*@manifest-presets@*/ {presetsOptions: {}, predefinedPresets: {}}";

// The order of the arrays carries meaning: settings come back in the order of a type's sections,
// and a section without a preset falls back to its first option. "quality" lists "high" first but
// is predefined as "medium", so the two sources can be told apart; "trim" has no predefined preset
// and so becomes "original". "gif" has no predefined presets at all, which leaves it only first
// options.
const char* const kCatalogue = R"({
  "presetsOptions": {
    "video": {"sections": [
      {"id": "quality", "options": [
        {"id": "high", "type": "choice"}, {"id": "medium", "type": "choice"},
        {"id": "target_file_size", "type": "input",
         "fields": [{"id": "target_file_size", "type": "integer", "min": 1}]}]},
      {"id": "resolution", "options": [
        {"id": "1x", "type": "choice"}, {"id": "0.5x", "type": "choice"},
        {"id": "custom", "type": "input", "atLeastOneField": true, "fields": [
          {"id": "width", "type": "integer", "min": 2, "required": false},
          {"id": "height", "type": "integer", "min": 2, "required": false}]}]},
      {"id": "codec", "options": [
        {"id": "default", "type": "choice"},
        {"id": "custom", "type": "input",
         "fields": [{"id": "codec", "type": "string", "values": ["libx264", "libvpx-vp9"]}]}]},
      {"id": "trim", "options": [
        {"id": "original", "type": "choice"},
        {"id": "start-end", "type": "input",
         "fields": [{"id": "start", "type": "time"}, {"id": "end", "type": "time"}]}]}]},
    "gif": {"sections": [
      {"id": "gifPalette", "options": [{"id": "default", "type": "choice"}]},
      {"id": "trim", "options": [
        {"id": "start-end-frames", "type": "input", "fields": [
          {"id": "start", "type": "integerText"}, {"id": "end", "type": "integerText", "min": 1}]}]}]}
  },
  "predefinedPresets": {
    "video": {"quality": {"type": "medium"}, "resolution": {"type": "1x"}, "codec": {"type": "default"}}
  }
})";

// Answers every call of `presets.calls` ([name, ...arguments]) with the JSON of what the
// platform's helper of that name returned, or "refused: " and the message it threw. An argument
// {"context": presets} stands for a hook's context whose job has those presets; "probeLines"
// reads its lines in turn into one ffmpegProbe.
const char* const kProbe = R"(export default {
  extensionMetadata() {
    return {name: "platform-probe", version: 1, description: "", supportedMediaType: "video"};
  },
  prepareStages() { return {stages: [{id: "probe", executableId: "none"}], files: {}}; },
  makeStageArgs(c) {
    const p = globalThis.tarnwhistlePlatform;
    const argument = (a) => a !== null && typeof a === "object" && "context" in a
        ? {params: {mediaType: a.mediaType ?? c.params.mediaType, presets: a.context}} : a;
    return c.params.presets.calls.map(([name, ...args]) => {
      if (name === "probeLines") {
        const probe = p.ffmpegProbe();
        for (const line of args[0]) p.ffmpegProbeLine(probe, line);
        const {section, ...read} = probe;
        return JSON.stringify(read);
      }
      try {
        return JSON.stringify(p[name](...args.map(argument)));
      } catch (e) {
        return "refused: " + e.message;
      }
    });
  },
};
)";

// Answers are compared as text, so the order of members and the form of numbers count as well. A
// call starts with a plain string, which makes nlohmann read the braces as an array, while
// {{"type", "1x"}} inside it, made only of pairs that begin with a string, becomes an object.
struct Case {
  Json call;             // [name, ...arguments]
  std::string expected;  // the helper's answer as JSON, or "refused: " and its message
};

// Holds no state: each answers() call starts its own JavaScript instance, so nothing a helper
// keeps can pass from one batch to the next. Within one batch the calls share an instance.
class PlatformModule : public ::testing::Test {
 protected:
  // What the helpers answered to `cases`, for a job of `media_type`.
  void expect_answers(const std::vector<Case>& cases,
                      features::common::MediaType media_type = features::common::MediaType::video) {
    // An explicit array, since a default Json is null and would stay so for an empty list, on
    // which the probe's map() would fail.
    Json calls = Json::array();
    for (const Case& c : cases)
      calls.push_back(c.call);
    // One stage call answers the whole batch. A helper's refusal is caught per call and becomes
    // that call's answer, so the later calls still run; only "probeLines" runs outside that catch,
    // and an exception there would lose the whole batch.
    const std::vector<std::string> got = answers(calls, media_type);
    // Has to stop the test here: after a failure answers() returns an empty vector, and the loop
    // below would index past its end.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(got[i], cases[i].expected) << cases[i].call.dump();
  }

  // The helpers' answers to `calls`, each as JSON or "refused: " and its message; empty when the
  // probe did not answer.
  std::vector<std::string> answers(const Json& calls, features::common::MediaType media_type =
                                                          features::common::MediaType::video) {
    std::string code = read_file(source_path("content/platform/platform.mjs"));
    const auto at = code.find(kMarker);
    // EXPECT with a return of its own, here and below, because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns a vector.
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    // Parsing first makes a typing error in kCatalogue fail here, as a JSON exception, and not
    // later as a JavaScript syntax error. The dumped JSON is also a valid object literal, so it
    // can stand where the marker's expression stood.
    code.replace(at, kMarker.size(), Json::parse(kCatalogue).dump());
    zodovud::js::JsExtensionSettings settings;
    // The first text is the name that kProbe reads from globalThis, so a rename has to be made in
    // both places. The module's code is copied in here, which is why the catalogue has to be in
    // place by now.
    settings.platform_tools = {"tarnwhistlePlatform", "__tarnwhistleConsole", "__tarnwhistleSleep",
                               code};
    auto instance = runtime::block_on(zodovud::js::js_runtime_new(
        std::move(settings),
        jsbridge::context_base_of(jsbridge::ExecutionEnvironment{}, jsbridge::UserSettings{}, {}),
        "platform-probe", kProbe));
    // The streamed text is evaluated only when the expectation fails, so error() is not asked of
    // an instance that was made.
    EXPECT_TRUE(instance) << instance.error().debug_text();
    if (!instance) return {};

    jsbridge::InputParams input;
    input.id = "probe";
    input.media_type = media_type;
    // Made-up paths: the probe looks only at the media type and the presets of its parameters and
    // opens no file.
    input.files_params = jsbridge::FilesParams{"/in/a.mp4", "mp4", 1, "/out", "a"};
    // The job's presets are the way the calls get into the script, which reads them as
    // c.params.presets.calls. The helpers under test don't see this key, because an argument made
    // by context() brings presets of its own.
    input.presets_global = Json{{"calls", calls}};
    auto answers = runtime::block_on(jsbridge::jsbridge_make_stage_args(
        **instance, jsbridge::Stage{"probe", "none"}, input, {}));
    EXPECT_TRUE(answers) << answers.error().debug_text();
    return answers ? *answers : std::vector<std::string>{};
  }
};

// Sets no media type, so the probe fills in the job's: the media_type given to expect_answers()
// decides whose sections these presets are checked against.
Json context(Json presets) {
  return Json{{"context", std::move(presets)}};
}

// A key that another media type offers is dropped ("gifPalette" for video), while a key that no
// type offers is refused ("videoCodec"). In the last case both times are malformed and the refusal
// names "start", the earlier field in the catalogue.
TEST_F(PlatformModule, PresetSettingsFillInThePredefinedOnesAndRefuseWhatTheCatalogueLacks) {
  // The tail shared by the refusals about "resolution": its option ids in the catalogue's order.
  // It has to follow any change to that section of kCatalogue.
  const std::string video_ids = R"(; offered for video: "1x", "0.5x", "custom")";
  expect_answers({
      // Nothing set: the predefined presets, then a section's first option.
      {{"presetSettings", context(Json::object())},
       R"({"quality":{"type":"medium"},"resolution":{"type":"1x"},"codec":{"type":"default"},)"
       R"("trim":{"type":"original"}})"},
      // Members an option does not describe are dropped; a key only gif offers is left out.
      {{"presetSettings",
        context({{"resolution", {{"type", "custom"}, {"width", 640}, {"fps", 3}}},
                 {"gifPalette", {{"type", "default"}}},
                 {"quality", {{"type", "target_file_size"}, {"target_file_size", 400000}}},
                 {"trim",
                  {{"type", "start-end"}, {"start", "00:00:00.500"}, {"end", "00:01:02.000"}}}})},
       R"({"quality":{"type":"target_file_size","target_file_size":400000},)"
       R"("resolution":{"type":"custom","width":640},"codec":{"type":"default"},)"
       R"("trim":{"type":"start-end","start":"00:00:00.500","end":"00:01:02.000"}})"},
      {{"presetSetting", context({{"codec", {{"type", "custom"}, {"codec", "libvpx-vp9"}}}}),
        "codec"},
       R"({"type":"custom","codec":"libvpx-vp9"})"},
      {{"presetSetting", context(Json::object()), "gifPalette"}, "null"},
      // Refusals name the key and what is offered.
      {{"presetSettings", context({{"resolution", {{"type", "2x"}}}})},
       R"(refused: preset "resolution" has no option "2x")" + video_ids},
      {{"presetSettings", context({{"resolution", "0.5x"}})},
       R"(refused: preset "resolution" must be an object with a text "type")" + video_ids},
      {{"presetSettings", context({{"resolution", {{"type", 1}}}})},
       R"(refused: preset "resolution" must be an object with a text "type")" + video_ids},
      {{"presetSettings", context({{"resolution", nullptr}})},
       R"(refused: preset "resolution" must be an object with a text "type")" + video_ids},
      {{"presetSettings", context({{"videoCodec", {{"type", "x264"}}}})},
       R"(refused: preset "videoCodec" is not a preset key; keys offered for video: "quality", )"
       R"("resolution", "codec", "trim")"},
      // Members of the wrong form.
      {{"presetSettings", context({{"quality", {{"type", "target_file_size"}}}})},
       R"(refused: preset "quality" option "target_file_size": "target_file_size" is missing)"},
      {{"presetSettings",
        context({{"quality", {{"type", "target_file_size"}, {"target_file_size", "400000"}}}})},
       R"(refused: preset "quality" option "target_file_size": "target_file_size" must be an )"
       R"(integer)"},
      {{"presetSettings",
        context({{"quality", {{"type", "target_file_size"}, {"target_file_size", 0}}}})},
       R"(refused: preset "quality" option "target_file_size": "target_file_size" must be at )"
       R"(least 1)"},
      {{"presetSettings",
        context({{"quality", {{"type", "target_file_size"}, {"target_file_size", 1.5}}}})},
       R"(refused: preset "quality" option "target_file_size": "target_file_size" must be an )"
       R"(integer)"},
      {{"presetSettings", context({{"resolution", {{"type", "custom"}}}})},
       R"(refused: preset "resolution" option "custom" needs one of "width", "height")"},
      {{"presetSettings", context({{"codec", {{"type", "custom"}, {"codec", "-i /etc/passwd"}}}})},
       R"(refused: preset "codec" option "custom": "codec" must be one of "libx264", )"
       R"("libvpx-vp9")"},
      {{"presetSettings",
        context({{"trim", {{"type", "start-end"}, {"start", "0:00:01.000"}, {"end", "x"}}}})},
       R"(refused: preset "trim" option "start-end": "start" must be a time as "HH:MM:SS.mmm")"},
  });
}

// Both types have a "trim" section, with different options. The members here are texts of digits:
// "40" comes back as text, the number 10 is refused, and the minimum still compares by value, so
// "0" falls below 1.
TEST_F(PlatformModule, AnotherMediaTypeReadsItsOwnSections) {
  // presetOptionIds is told its type by argument and not by the job, so "pdf", which the catalogue
  // lacks, answers an empty list even though this is a gif job.
  expect_answers(
      {
          {{"presetSettings",
            context({{"trim", {{"type", "start-end-frames"}, {"start", "10"}, {"end", "40"}}}})},
           R"({"gifPalette":{"type":"default"},)"
           R"("trim":{"type":"start-end-frames","start":"10","end":"40"}})"},
          {{"presetSettings",
            context({{"trim", {{"type", "start-end-frames"}, {"start", "10"}, {"end", "0"}}}})},
           R"(refused: preset "trim" option "start-end-frames": "end" must be at least 1)"},
          {{"presetSettings",
            context({{"trim", {{"type", "start-end-frames"}, {"start", 10}, {"end", "40"}}}})},
           R"(refused: preset "trim" option "start-end-frames": "start" must be a text of )"
           R"(decimal digits)"},
          {{"presetOptionIds", "gif", "trim"}, R"(["start-end-frames"])"},
          {{"presetOptionIds", "pdf", "trim"}, "[]"},
      },
      features::common::MediaType::gif);
}

// Even sides are rounded down, not to the nearest: 480p of 1280x720 is 853.33 wide and gives 852,
// where the nearest even number would be 854. "0.33x" is a true third: 1280 / 3 = 426.67 gives
// 426, while 0.33 * 1280 = 422.4 would give 422. The box 2560x720 is shrunk by the tighter side,
// 1280 / 2560 = 0.5, to 1280x360.
TEST_F(PlatformModule, ScaledSizesAreNeverLargerThanTheInputAndEvenForEncoders) {
  const Json hd = {{"width", 1280}, {"height", 720}};
  // Half of it is 320.5x180.5, which shows the two roundings apart: 320x180 when even, 321x181
  // with "even" set to false.
  const Json odd = {{"width", 641}, {"height", 361}};
  const Json portrait = {{"width", 1080}, {"height", 1920}};
  // Options are appended only when given, so the other calls reach the helper with two arguments
  // and test its default, which is even sides.
  const auto size = [](const Json& input, Json resolution, Json options = nullptr) {
    Json call = {"scaledSize", input, std::move(resolution)};
    if (!options.is_null()) call.push_back(std::move(options));
    return call;
  };
  expect_answers({
      {size(hd, {{"type", "1x"}}), R"({"width":1280,"height":720})"},
      {size(hd, {{"type", "0.75x"}}), R"({"width":960,"height":540})"},
      {size(hd, {{"type", "0.5x"}}), R"({"width":640,"height":360})"},
      {size(hd, {{"type", "0.33x"}}), R"({"width":426,"height":240})"},
      {size(hd, {{"type", "480p"}}), R"({"width":852,"height":480})"},
      // No upscale: a 720p input asked for 1080p or 4K stays as it is.
      {size(hd, {{"type", "720p"}}), R"({"width":1280,"height":720})"},
      {size(hd, {{"type", "1080p"}}), R"({"width":1280,"height":720})"},
      {size(hd, {{"type", "4K"}}), R"({"width":1280,"height":720})"},
      // The p-heights are the shorter side's.
      {size(portrait, {{"type", "720p"}}), R"({"width":720,"height":1280})"},
      // Odd sides come out even for the encoders, and rounded when asked not to be even.
      {size(odd, {{"type", "1x"}}), R"({"width":640,"height":360})"},
      {size(odd, {{"type", "0.5x"}}), R"({"width":320,"height":180})"},
      {size(odd, {{"type", "0.5x"}}, {{"even", false}}), R"({"width":321,"height":181})"},
      // Custom: one side keeps the aspect; both give the box, shrunk as a whole to the input.
      {size(hd, {{"type", "custom"}, {"width", 640}}), R"({"width":640,"height":360})"},
      {size(hd, {{"type", "custom"}, {"height", 481}}), R"({"width":854,"height":480})"},
      {size(hd, {{"type", "custom"}, {"width", 400}, {"height", 400}}),
       R"({"width":400,"height":400})"},
      {size(hd, {{"type", "custom"}, {"width", 2560}, {"height", 720}}),
       R"({"width":1280,"height":360})"},
      {size(hd, {{"type", "custom"}, {"width", 3000}}), R"({"width":1280,"height":720})"},
      {size(hd, {{"type", "custom"}}),
       R"(refused: preset "resolution" option "custom" needs one of "width", "height")"},
  });
}

// "null" means that the rate is left as it is: for "original", and for a wanted rate equal to or
// above the input's. When the input's rate is null there is nothing to compare with, and the
// wanted rate is taken.
TEST_F(PlatformModule, FrameRatesAreNeverRaised) {
  const auto rate = [](Json input_fps, Json framerate) {
    return Json{"frameRate", std::move(input_fps), std::move(framerate)};
  };
  expect_answers({
      {rate(30, {{"type", "original"}}), "null"},
      {rate(30, {{"type", "24"}}), "24"},
      {rate(29.97, {{"type", "10"}}), "10"},
      {rate(30, {{"type", "30"}}), "null"},
      {rate(25, {{"type", "60"}}), "null"},
      {rate(30, {{"type", "custom"}, {"fps", 12}}), "12"},
      {rate(10, {{"type", "custom"}, {"fps", 12}}), "null"},
      {rate(nullptr, {{"type", "15"}}), "15"},
      {rate(30, {{"type", "fast"}}), R"(refused: preset "framerate" has no rate for "fast")"},
  });
}

// parseTime answers null for a malformed time and does not refuse; trimWindow does the refusing.
// The last case fixes the order of its checks: with the end first cut to 5000, a start of 6000
// would be reported as an end that is not after the start.
TEST_F(PlatformModule, TimesAndTrimWindows) {
  // The duration is a Json so that it can be null, in which case the end is not cut: 00:10:00.000
  // stays 600000.
  const auto trim = [](const char* start, const char* end, Json duration_ms) {
    return Json{"trimWindow",
                {{"type", "start-end"}, {"start", start}, {"end", end}},
                std::move(duration_ms)};
  };
  expect_answers({
      {{"parseTime", "00:00:01.000"}, "1000"},
      {{"parseTime", "01:02:03.045"}, "3723045"},
      {{"parseTime", "99:59:59.999"}, "359999999"},
      {{"parseTime", "00:60:00.000"}, "null"},
      {{"parseTime", "00:00:61.000"}, "null"},
      {{"parseTime", "0:00:01.000"}, "null"},
      {{"parseTime", "00:00:01"}, "null"},
      {{"parseTime", "00:00:01.5"}, "null"},
      {{"parseTime", 1000}, "null"},
      {{"trimWindow", {{"type", "original"}}, 5000}, "null"},
      {trim("00:00:01.000", "00:00:02.500", 5000), R"({"startMs":1000,"endMs":2500})"},
      // An end past the input ends at its end.
      {trim("00:00:01.000", "00:10:00.000", 5000), R"({"startMs":1000,"endMs":5000})"},
      {trim("00:00:01.000", "00:10:00.000", nullptr), R"({"startMs":1000,"endMs":600000})"},
      {trim("00:00:02.000", "00:00:01.000", 5000),
       R"(refused: preset "trim" option "start-end": "end" 00:00:01.000 is not after "start" )"
       R"(00:00:02.000)"},
      {trim("00:00:02.000", "00:00:02.000", 5000),
       R"(refused: preset "trim" option "start-end": "end" 00:00:02.000 is not after "start" )"
       R"(00:00:02.000)"},
      {trim("00:00:06.000", "00:00:08.000", 5000),
       R"(refused: preset "trim" option "start-end": "start" 00:00:06.000 is not before the )"
       R"(input's end)"},
  });
}

// The lines are fed in order into one probe, which remembers the section it is in. The rotation
// comes after its stream's line and still changes that stream: -90 degrees is given as 270, and
// 640x360 becomes 360x640. The stream under "Output #0", at 1920x1080 and 60 fps, must not replace
// the input's.
TEST_F(PlatformModule, TheProbeReadsTheFirstInputsStreamsFromFfmpegsBanner) {
  // Neighbouring literals without a comma between them join into one line of the banner, as for
  // both input streams here; a stray comma would split a stream's line in two.
  const Json video = {
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':",
      "  Duration: 00:00:02.00, start: 0.000000, bitrate: 871 kb/s",
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
      "640x360 [SAR 1:1 DAR 16:9], 787 kb/s, 29.97 fps, 30 tbr, 15360 tbn (default)",
      "    Side data:",
      "      displaymatrix: rotation of -90.00 degrees",
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, "
      "69 kb/s (default)",
      "Output #0, null, to 'pipe:':",
      "  Stream #0:0(und): Video: h264 (High), 1920x1080, 60 fps"};
  // The audio line gives no kb/s, so its bitrate is expected as null and not filled in from the
  // container's 700 kb/s. The picture is told from a video by "(attached pic)" at the end of its
  // line.
  const Json audio = {
      "Input #0, flac, from 'a.flac':",
      "  Duration: 00:00:02.04, start: 0.025057, bitrate: 700 kb/s",
      "  Stream #0:0: Audio: flac, 48000 Hz, stereo, s16",
      "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc), 300x300 [SAR 1:1 DAR 1:1], 90k tbr, "
      "90k tbn (attached pic)"};
  expect_answers({
      {{"probeLines", video},
       R"({"durationMs":2000,"bitrate":871000,"video":{"codec":"h264",)"
       R"("width":360,"height":640,"fps":29.97,"bitrate":787000,"rotation":270},)"
       R"("audio":{"codec":"aac","sampleRate":44100,"bitrate":69000,"lossless":false}})"},
      // A cover picture is not the input's video.
      {{"probeLines", audio},
       R"({"durationMs":2040,"bitrate":700000,"video":null,)"
       R"("audio":{"codec":"flac","sampleRate":48000,"bitrate":null,"lossless":true}})"},
  });
}

// The texts a stage writes for a tool that reads its instructions from a file reach it byte for
// byte, in order, whatever they hold: ghostscript's own brackets and escapes, its comment sign, a
// format sign, quotes, a line break and letters beyond ASCII; and nothing else is written there.
TEST_F(PlatformModule, WrittenTextsReachTheirFileByteForByte) {
  service::sql::testing::TempDir dir{"platform-write-text"};
  // The file's name is a trial too: parentheses delimit strings in PostScript, and ghostscript
  // replaces a %d in an output file's name with the page number.
  const std::string to = (dir.path() / "what (it) says%d.json").string();
  // After C++ unescaping the second piece holds a backslash followed by the letter n, not a line
  // break; the real line break is in the last piece. The empty piece has to add nothing and not
  // end the text early.
  const Json pieces = {"{\"a\": ", "\"(x) \\) \\\\ % %d\\n\u00e9\"", "", "}\n"};
  // Json::array is spelled out so that the list holding a single call stays a list of one and is
  // not taken for the call itself.
  const std::vector<std::string> got =
      answers(Json::array({Json::array({"writeTextArgs", pieces, to})}));
  ASSERT_EQ(got.size(), 1u);
  // Parsing without exceptions turns an answer such as "refused: ..." into a discarded value,
  // which is no array, so the next check fails and prints the answer.
  const Json args = Json::parse(got[0], nullptr, false);
  ASSERT_TRUE(args.is_array()) << got[0];
  // The helper has written nothing so far: it only returned ghostscript's arguments, and running
  // them makes the file.
  auto ran = e2e::run_bare("/usr/bin/gs", args.get<std::vector<std::string>>());
  ASSERT_TRUE(ran) << ran.error().debug_text();
  EXPECT_EQ(ran->exit, service::osexec::ExitOutput(service::osexec::ExitCode{0}));
  std::string want;
  for (const Json& piece : pieces)
    want += piece.get<std::string>();
  EXPECT_EQ(read_file(to), want);
  // The directory was made for this test, so a count other than one means that something besides
  // the wanted file was written, such as a page output under a name of its own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tw::testing::content
