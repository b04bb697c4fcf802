// The four predefined extensions of content/, as the builder publishes them, through the real
// JavaScript host and bridge: the records the catalogue builds from their code, which files each
// takes, the arguments they build, the progress and verdicts they read from their tool; and each
// compressing a sample made here through the job task with the tools unpacked from the built
// archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "content/content_root.h"
#include "content/predefined_samples.h"
#include "content/shared_content.h"
#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/extension_from_code.h"
#include "service/sql/test_support.h"
#include "support/test_paths.h"
#include "utils/wire/writer.h"

namespace tw::testing::content {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
namespace jsbridge = features::ext::jsbridge;
namespace storage = features::ext::storage;
using features::common::MediaType;
using ::testing::Contains;
using ::testing::HasSubstr;
using zodovud::js::ExtensionInstance;

// --- the hooks, with the tools' paths made up ---------------------------------------------------

class PredefinedExtensionHooks : public engine::testing::InstanceFixture {
 protected:
  // The base fixture sets up first, because the manifest's platform settings and the tools' paths
  // below go into members it provides. Each step is an ASSERT, so a failed one ends the set-up,
  // and googletest then skips the test body.
  void SetUp() override {
    // An ASSERT that fails inside the base SetUp returns from that function alone. The wrapper
    // turns such a failure into a return from here too, so nothing below works on a half-made
    // fixture.
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    // shared_content() reports trouble in its error text rather than by a failed call, so the text
    // has to be looked at before built or manifest is used.
    ASSERT_EQ(shared_content().error, "");
    store_manifest(shared_content().manifest.js_platform);
    // Each tool gets a path that names it, such as /opt/tools/qpdf/bin/qpdf, so a test can tell
    // from a path alone which tool an extension asked for. ExecutablesAreTheEmbeddedTools... looks
    // the manifest's tools up in this map with at(), which throws for a missing name, so a tool
    // added to the manifest belongs in this list as well.
    for (const char* tool : {"ffmpeg", "ghostscript", "imagemagick", "jpegoptim", "pngquant",
                             "optipng", "cwebp", "avifenc", "gifsicle", "qpdf", "jpegtran"})
      tools_->paths[tool] = std::string("/opt/tools/") + tool + "/bin/" + tool;
  }
  // By now the test body has returned and the instances it held in local variables are released,
  // so the count can come down to zero. It is checked before the base fixture takes its own state
  // down, and with EXPECT, so that the base TearDown runs whatever the result.
  void TearDown() override {
    EXPECT_TRUE(forwarders_settle_at(0));
    InstanceFixture::TearDown();
  }

  // The module goes through the extension store as an embedded predefined extension, and what
  // comes back is the record built from its code. job_instance calls this each time, so a test
  // that makes several instances of one extension stores the same code again for each of them.
  Result<storage::Extension> from_code(const Predefined& p) {
    return await(storage::ext_store_extension_from_code(
        built_module(shared_content().built, p.name), *extension_store_,
        zodovud::config::JsSettingsConfig{33'554'432, 262'144, 1'048'576}, "predefined",
        storage::ExtensionKind::embedded_predefined, std::nullopt));
  }

  // The instance a job's iteration prepares for the extension.
  std::shared_ptr<ExtensionInstance> job_instance(const Predefined& p,
                                                  const engine::JobParams& job) {
    // Code to stored record, record to settings bound to the job, settings to a live instance:
    // each step needs the one before. A step that fails records the failure and gives a null
    // pointer instead of ending the test, so callers check for null before they use the instance.
    auto extension = from_code(p);
    // The text after << is evaluated only when the expectation fails, so error() is not reached on
    // a result that holds a value. The same form is used throughout these tests.
    EXPECT_TRUE(extension) << extension.error().debug_text();
    if (!extension) return nullptr;
    // The settings are bound to one job's id and input path, which is why tests that change the
    // job make a new instance for it.
    auto settings = await(engine::js_extension_new(engine::JobBinding{job.id, job.input_file_path},
                                                   context(), *extension));
    EXPECT_TRUE(settings) << settings.error().debug_text();
    if (!settings) return nullptr;
    // The settings are moved into the instance and cannot be used afterwards. The fixture's
    // temporary folder is passed along as the instance's folder, and the JPEG 2000 test relies on
    // that: it expects the encoded images' paths, such as jpx-4.jp2, directly inside it.
    auto instance = await(engine::engine_build_execution_context(
        std::move(*settings), dir_.path().string(), context(), *extension, false, 0));
    EXPECT_TRUE(instance) << instance.error().debug_text();
    return instance ? *instance : nullptr;
  }

  // For tests that expect the presets to be accepted. A refusal or an empty list is recorded as a
  // failure and comes back as an empty Stages, so a caller that indexes the stages has to check
  // their number. Tests of refused presets call the bridge directly instead.
  jsbridge::Stages stages(const ExtensionInstance& instance, const engine::JobParams& job) {
    auto stages = await(jsbridge::jsbridge_prepare_stages(instance, engine::job_input_params(job)));
    EXPECT_TRUE(stages) << stages.error().debug_text();
    // A successful call with no stages fails here too, since the expectation above passes for it.
    if (!stages || stages->stages.empty()) {
      ADD_FAILURE() << "expected a stage";
      return {};
    }
    return *stages;
  }
  // Every declared file of the job's stages at "/out/<its name>".
  std::map<std::string, std::string> files_of(const jsbridge::Stages& all) {
    // The hooks are given paths by the key under which a stage declared its file. The paths are
    // invented and need not exist: the tests read them back from the arguments, as with
    // /out/update.json in the JPEG 2000 cases.
    std::map<std::string, std::string> out;
    // Each entry is a variant type derived from std::variant. The cast to its base lets std::visit
    // take it, and the generic lambda requires every kind of file to have a name_with_extension.
    for (const auto& [key, file] : all.files)
      out[key] = "/out/" + std::visit([](const auto& f) { return f.name_with_extension; },
                                      static_cast<const jsbridge::StagesFile::variant&>(file));
    return out;
  }
  // What a stage before the one that writes hears, as in a job: the banner of a 5-second
  // 640x360 clip with sound, then its exit.
  void hear_banner(const ExtensionInstance& instance, const jsbridge::Stage& stage,
                   const jsbridge::InputParams& input) {
    // Other tests count on these figures: the 5-second duration is the whole against which
    // ffmpeg's progress is measured, and the 128 kb/s of sound comes off the bit rate of a target
    // size. Changing a line here changes the numbers expected there.
    for (const char* line :
         {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/a.mp4':",
          "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1205 kb/s",
          "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile), yuv420p, 640x360 [SAR 1:1 "
          "DAR 16:9], 1071 kb/s, 30 fps, 30 tbr, 15360 tbn (default)",
          "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s"}) {
      // The lines go in as standard error, where ffmpeg prints its banner, one hook call for each.
      // What the script gathers from them stays in the instance, so later stages have to be asked
      // through the same one.
      auto r = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStderr{line}, instance, stage,
                                                    input, {}));
      EXPECT_TRUE(r) << r.error().debug_text();
    }
    // The exit comes after the last line, in the order of a real run, and exit code 0 tells the
    // script that this stage succeeded.
    auto exit =
        await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, instance, stage, input, {}));
    EXPECT_TRUE(exit) << exit.error().debug_text();
  }
  // The stage that writes the output, the last, the stages before it having heard the banner.
  jsbridge::Stage encode_stage(const ExtensionInstance& instance, const engine::JobParams& job) {
    // The stages are prepared on the same instance that hears the banner and that the caller goes
    // on using. The stage is returned by value, since the list it comes from ends with this
    // function.
    const jsbridge::Stages all = stages(instance, job);
    if (all.stages.empty()) return {};
    // Written as i + 1 < size so that the last stage hears nothing here. With one stage the loop
    // does not run; with probe, pass1 and pass2 the banner goes to probe and pass1.
    for (std::size_t i = 0; i + 1 < all.stages.size(); ++i)
      hear_banner(instance, all.stages[i], engine::job_input_params(job));
    return all.stages.back();
  }
};

TEST_F(PredefinedExtensionHooks, EachModuleBecomesAPredefinedExtensionEmbeddingItsTools) {
  for (const Predefined& p : kPredefined) {
    auto extension = from_code(p);
    ASSERT_TRUE(extension) << p.name << ": " << extension.error().debug_text();
    EXPECT_EQ(extension->name, p.name);
    EXPECT_TRUE(jsbridge::extension_name_validate(extension->name)) << p.name;
    EXPECT_EQ(extension->kind, storage::ExtensionKind::embedded_predefined);
    // The test's store starts without this extension and each one is stored once here, so the
    // record carries the first version.
    EXPECT_EQ(extension->version, 1u);
    EXPECT_EQ(extension->supported_media_type, p.media_type) << p.name;
    // The pairs are put as tool name, then variable name, the other way round from the record's
    // map, to match the form tool_variables gives. The vectors are compared in order, so the order
    // of the record's variables counts too.
    std::vector<std::pair<std::string, std::string>> embedded;
    for (const auto& [name, spec] : extension->variables) {
      // Any other kind of variable gives a null pointer here and fails the test, so a predefined
      // extension may declare embedded executables and nothing else.
      const auto* tool = std::get_if<jsbridge::EmbeddedDependencyExecutableVariable>(&spec);
      ASSERT_NE(tool, nullptr) << p.name << " " << name;
      embedded.emplace_back(tool->dependency_name, name);
    }
    EXPECT_EQ(embedded, tool_variables(p)) << p.name;
  }
}

// Eleven files are put to four extensions, 44 questions in all, so a file claimed by two
// extensions fails as surely as one claimed by none.
TEST_F(PredefinedExtensionHooks, EachFileIsTakenByItsOwnExtensionOnly) {
  std::map<std::string, std::shared_ptr<ExtensionInstance>> instances;
  for (const Predefined& p : kPredefined) {
    // One instance per extension answers for all the files. It is bound to a sample path, but the
    // question carries the file's own parameters, so the answer has to come from those and not
    // from the job the instance was made for.
    instances[p.name] = job_instance(p, job_on(p, "/in/sample.mp4", "/out", "sample"));
    ASSERT_NE(instances[p.name], nullptr) << p.name;
  }
  // The upper-case endings check that letter case does not matter, and README that a name without
  // an ending is refused. Sound files such as a.mp3 belong to the video extension.
  struct Case {
    const char* file;
    const char* owner;  // empty: none takes it
  } cases[] = {{"/in/a.mp4", "video-optimizer"},
               {"/in/a.MOV", "video-optimizer"},
               {"/in/a.mp3", "video-optimizer"},
               {"/in/a.WAV", "video-optimizer"},
               {"/in/a.flac", "video-optimizer"},
               {"/in/a.png", "images-optimizer"},
               {"/in/a.WEBP", "images-optimizer"},
               {"/in/a.gif", "gif-optimizer"},
               {"/in/a.PDF", "pdf-optimizer"},
               {"/in/a.txt", ""},
               {"/in/README", ""}};
  for (const Case& c : cases) {
    for (const Predefined& p : kPredefined) {
      const auto job = job_on(p, c.file, "/out", "a");
      auto taken = await(jsbridge::jsbridge_check_extension_supports_file(
          *instances[p.name], engine::job_input_params(job), job.files_params));
      ASSERT_TRUE(taken) << taken.error().debug_text();
      // One comparison covers both answers. For a.gif it is true for gif-optimizer alone; an empty
      // owner equals no extension's name, so for a.txt all four have to say no.
      EXPECT_EQ(*taken, std::string_view(c.owner) == p.name) << c.file << " by " << p.name;
    }
  }
}

TEST_F(PredefinedExtensionHooks, ExecutablesAreTheEmbeddedToolsWithTheManifestsHealthChecks) {
  // Health checks are compared with the manifest's linux-x64 entry whatever machine runs the test.
  // The at() throws if the manifest has no such platform.
  const auto& tools = shared_content().manifest.dependencies_sideloaded.at("linux-x64").executables;
  for (const Predefined& p : kPredefined) {
    auto instance = job_instance(p, job_on(p, "/in/a.mp4", "/out", "a"));
    ASSERT_NE(instance, nullptr);
    auto executables = await(jsbridge::jsbridge_prepare_executables(*instance));
    ASSERT_TRUE(executables) << executables.error().debug_text();
    // The number is checked first, because the loop below would pass without a single comparison
    // if the extension returned no executables.
    ASSERT_EQ(executables->size(), tool_variables(p).size()) << p.name;
    for (const auto& [id, spec] : *executables) {
      // The returned id is the extension's own name for the executable, so the manifest's entry is
      // found by path instead, through the invented paths of SetUp: /opt/tools/qpdf/bin/qpdf leads
      // to the entry named qpdf.
      const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) {
        return spec.absolute_path == tools_->paths.at(t.name);
      });
      ASSERT_NE(tool, tools.end()) << p.name << " " << id << " " << spec.absolute_path;
      // Arguments, exit code and output pattern are each compared, so a health check written into
      // an extension cannot drift from the manifest's unnoticed.
      EXPECT_EQ(spec.healthcheck.args, tool->healthcheck.args) << p.name << " " << id;
      EXPECT_EQ(spec.healthcheck.exit_code, tool->healthcheck.exit_code) << p.name;
      EXPECT_EQ(spec.healthcheck.combined_output_regex, tool->healthcheck.combined_output_regex)
          << p.name << " " << id;
    }
  }
}

// Each argument of a stage is one argument however the path reads: the input whole (or with
// ImageMagick's frame selection), and the output whole at the end of the last stage's argument
// that writes it (after a format prefix or an option name).
TEST_F(PredefinedExtensionHooks, StageArgumentsCarryThePreparedPathsWhole) {
  for (const Predefined& p : kPredefined) {
    // Spaces, double quotes and an apostrophe would each break a path that was pasted into a
    // command line and split again. An argument list that holds it as one element shows that no
    // such splitting takes place.
    const fs::path input = std::string("/in/my \"best\" it's/a b.") + p.sample_extension;
    const auto job = job_on(p, input, "/out/x y", "a b");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    auto files = files_of(all);
    const std::string output = std::string("/out/x y/it's \"a\" b.") + p.sample_extension;
    // The path made by files_of is replaced under the extension's own output key, so that the
    // output name is as awkward as the input's.
    files[p.output_key] = output;
    bool input_seen = false;
    std::vector<std::string> last;
    for (const jsbridge::Stage& stage : all.stages) {
      auto args = await(jsbridge::jsbridge_make_stage_args(*instance, stage,
                                                           engine::job_input_params(job), files));
      ASSERT_TRUE(args) << p.name << " " << stage.id << ": " << args.error().debug_text();
      // Equality, not a search within the argument, is what proves the path whole. The form with
      // [0] is ImageMagick's way of picking the first frame. The flag gathers over all stages,
      // since the input may be read by any of them.
      input_seen = input_seen || std::ranges::any_of(*args, [&](const std::string& a) {
                     return a == input.string() || a == input.string() + "[0]";
                   });
      // Overwritten on each round, so after the loop it holds the arguments of the last stage, the
      // one that writes the output.
      last = *args;
      // The addresses tell the last stage from the others, which works because the loop variable
      // refers into the list. Each earlier stage is heard and ended before the next one is asked
      // for arguments, as those may depend on what it printed.
      if (&stage != &all.stages.back())
        hear_banner(*instance, stage, engine::job_input_params(job));
    }
    EXPECT_TRUE(input_seen) << p.name;
    // The end of the argument is compared because the path may follow something, as in
    // -sOutputFile=/out/a.pdf.
    EXPECT_TRUE(
        std::ranges::any_of(last, [&](const std::string& a) { return a.ends_with(output); }))
        << p.name << ": " << ::testing::PrintToString(last);
  }
}

TEST_F(PredefinedExtensionHooks, APercentSignInThePdfOutputIsNotAPageFormat) {
  const Predefined& pdf = kPredefined[3];
  const auto job = job_on(pdf, "/in/a.pdf", "/out", "a");
  auto instance = job_instance(pdf, job);
  ASSERT_NE(instance, nullptr);
  auto files = files_of(stages(*instance, job));
  // Ghostscript reads %d in its output name as a page number and would write one file for each
  // page. The extension therefore has to double every percent sign: "100% %d.pdf" must be passed
  // as "100%% %%d.pdf", which ghostscript turns back into the single name.
  files["written"] = "/out/100% %d.pdf";
  auto args = await(jsbridge::jsbridge_make_stage_args(*instance, stages(*instance, job).stages[0],
                                                       engine::job_input_params(job), files));
  ASSERT_TRUE(args) << args.error().debug_text();
  EXPECT_THAT(*args, Contains("-sOutputFile=/out/100%% %%d.pdf"));
  EXPECT_THAT(*args, Contains("-dSAFER"));
}

// A job of `p` on `file` with `presets` (JSON text) as its presets.
engine::JobParams job_with(const Predefined& p, const char* file, const char* presets) {
  // The given presets replace whatever job_on put there; nothing is merged, so a key left out is
  // absent for the extension. Text that is not JSON throws from parse.
  auto job = job_on(p, file, "/out", "a");
  job.presets_global = nlohmann::json::parse(presets);
  return job;
}

// The stages a job's presets make and a setting each passes to its tool: the quality ids by
// format, jpegoptim only where the JPEG keeps its size and metadata, pngquant left out where it
// would drop the ICC profile, and the smaller of the result and the input kept on a job's last
// try ("low" here) where the format and the size stay.
TEST_F(PredefinedExtensionHooks, PresetsPickTheirStagesAndSettings) {
  // One row is one job: which extension, on which file, with which presets, and then what its
  // stages and one stage's arguments must be. Rows that repeat a job with no stage ids look at
  // another stage of it.
  struct Case {
    // An index into kPredefined: 0 is video, 1 GIF, 2 images, 3 PDF. The order of that table is
    // therefore part of these tests.
    int extension;
    const char* file;
    const char* presets;
    std::vector<std::string> stage_ids;  // empty: not looked at
    const char* stage;                   // whose arguments are looked at; "": the last
    // Matched as one unbroken run, so an option and its value have to stand side by side: "-crf",
    // "23" is not met by a 23 elsewhere among the arguments.
    std::vector<std::string> expected;   // consecutive arguments
  } cases[] = {
      {0, "/in/a.mp4", R"({"quality":{"type":"high"}})", {}, "", {"-crf", "23"}},
      {0, "/in/a.mp4", R"({"quality":{"type":"medium"}})", {}, "", {"-crf", "28"}},
      {0, "/in/a.mp4", R"({"quality":{"type":"low"}})", {}, "", {"-crf", "32"}},
      {1,
       "/in/a.gif",
       R"({"quality":{"type":"high"}})",
       {"gifsicle"},
       "gifsicle",
       {"-O3", "--colors", "128"}},
      {1,
       "/in/a.gif",
       R"({"quality":{"type":"low"}})",
       {"gifsicle", "keep-smaller"},
       "gifsicle",
       {"--lossy=60", "--colors", "64"}},
      {1,
       "/in/a.gif",
       R"({"trim":{"type":"start-end-frames","start":"10","end":"40"}})",
       {"gifsicle"},
       "gifsicle",
       {"#10-40"}},
      {1,
       "/in/a.gif",
       R"({"gifPalette":{"type":"enhanced"}})",
       {"ffmpeg", "gifsicle"},
       "gifsicle",
       {"--lossy=20"}},
      {2,
       "/in/a.jpg",
       R"({"quality":{"type":"medium"}})",
       {"measure", "turn", "jpegoptim"},
       "jpegoptim",
       {"--all-progressive", "--strip-icc", "-m78"}},
      {2,
       "/in/a.png",
       R"({"quality":{"type":"medium"},"outputFormat":{"type":"jpg"}})",
       {"encode"},
       "encode",
       {"-quality", "78", "-interlace", "Plane"}},
      {2,
       "/in/a.JPEG",
       R"({"quality":{"type":"high"},"metadata":{"type":"original"}})",
       {"measure", "copy", "jpegoptim"},
       "jpegoptim",
       {"-m88"}},
      {2,
       "/in/a.png",
       R"({"quality":{"type":"high"}})",
       {"prepare", "pngquant", "optipng"},
       "pngquant",
       {"--quality", "0-95"}},
      {2,
       "/in/a.png",
       R"({"quality":{"type":"low"}})",
       {"prepare", "pngquant", "optipng", "keep-smaller"},
       "pngquant",
       {"--quality", "0-60"}},
      // The last try's guard needs the orientation, which the stage reading the input tells
      // before turning the picture upright.
      {2,
       "/in/a.png",
       R"({"quality":{"type":"low"}})",
       {},
       "prepare",
       {"/in/a.png[0]", "-format", "%[orientation]\n", "-write", "info:", "-auto-orient"}},
      {2,
       "/in/a.tif",
       R"({"quality":{"type":"low"}})",
       {"encode", "keep-smaller"},
       "encode",
       {"-format", "%[orientation]\n", "-write", "info:", "-auto-orient"}},
      {2,
       "/in/a.png",
       R"({"quality":{"type":"high"},"colorProfile":{"type":"keep"}})",
       {"prepare", "optipng"},
       "prepare",
       {"+profile", "!icc,*"}},
      {2,
       "/in/a.webp",
       R"({"quality":{"type":"original"}})",
       {"prepare", "cwebp"},
       "cwebp",
       {"-lossless"}},
      {2,
       "/in/a.jpg",
       R"({"quality":{"type":"low"},"outputFormat":{"type":"avif"}})",
       {"prepare", "avifenc"},
       "avifenc",
       {"--min", "36", "--max", "36"}},
      {3,
       "/in/a.pdf",
       R"({"quality":{"type":"medium"}})",
       {"rewrite", "pack"},
       "rewrite",
       {"-dPDFSETTINGS=/ebook"}},
      {3,
       "/in/a.pdf",
       R"({"quality":{"type":"high"},"compatibility":{"type":"1.4"},"imagesFormat":{"type":"jpg"}})",
       {"rewrite", "pack"},
       "pack",
       {"--object-streams=disable"}},
      {3,
       "/in/a.pdf",
       R"({"quality":{"type":"low"}})",
       {"rewrite", "pack", "keep-smaller"},
       "rewrite",
       {"-dPDFSETTINGS=/screen"}},
      // JPEG 2000: the JPEG rewrite is the document packed, the lossless one gives the samples.
      {3,
       "/in/a.pdf",
       R"({"imagesFormat":{"type":"jp2"}})",
       {"rewrite", "rewrite-lossless", "describe-jpeg", "describe-lossless", "encode", "update",
        "pack"},
       "rewrite",
       {"-dColorImageFilter=/DCTEncode"}},
      {3,
       "/in/a.pdf",
       R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"2.0"}})",
       {},
       "rewrite-lossless",
       {"-dAutoFilterColorImages=false", "-dColorImageFilter=/FlateEncode"}},
      {3,
       "/in/a.pdf",
       R"({"imagesFormat":{"type":"jp2"}})",
       {},
       "pack",
       {"--update-from-json=/out/update.json", "/out/written.pdf", "/out/a.pdf"}},
  };
  // Every row gets an instance of its own, so nothing a script remembered from one row's presets
  // reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.presets);
    const Predefined& p = kPredefined[c.extension];
    const auto job = job_with(p, c.file, c.presets);
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    ASSERT_FALSE(all.stages.empty());
    std::vector<std::string> ids;
    for (const auto& stage : all.stages)
      ids.push_back(stage.id);
    // Compared whole and in order, so an extra stage fails as well as a missing one. This is how
    // the rows show that keep-smaller appears at "low" and is absent at "high".
    if (!c.stage_ids.empty()) EXPECT_EQ(ids, c.stage_ids);
    const auto named = std::ranges::find_if(
        all.stages, [&](const jsbridge::Stage& s) { return s.id == std::string_view(c.stage); });
    const jsbridge::Stage stage =
        std::string_view(c.stage).empty() ? encode_stage(*instance, job) : *named;
    ASSERT_TRUE(std::string_view(c.stage).empty() || named != all.stages.end());
    // A stage picked by name is asked here without the earlier ones having printed anything. The
    // JPEG row at "medium" therefore expects -m78: with no quality told, the picture is
    // re-encoded.
    auto args = await(jsbridge::jsbridge_make_stage_args(
        *instance, stage, engine::job_input_params(job), files_of(all)));
    ASSERT_TRUE(args) << args.error().debug_text();
    // std::search gives the end of the list when the run does not occur, so the expectation below
    // means found.
    const auto at = std::search(args->begin(), args->end(), c.expected.begin(), c.expected.end());
    EXPECT_NE(at, args->end()) << ::testing::PrintToString(*args);
  }
}

// On a job's last try a PNG kept as PNG falls back to the input's bytes only when they show the
// picture as the output does: not when the orientation that the output was turned by (and lost)
// is what turns the input.
TEST_F(PredefinedExtensionHooks, TheLastTryFallsBackToTheInputOnlyForAnUprightPicture) {
  // Each row is what the reading stage prints about the orientation and whether the input may
  // stand in for the output. "RightTop" means the input is shown turned while the output is
  // already upright and has lost the tag, so the two are not the same picture. Silence counts as
  // not knowing and refuses the fallback as well.
  const struct {
    std::optional<std::string> told;  // what the stage reading the input printed; none: nothing
    bool input_is_fallback;
  } cases[] = {{"Undefined", true}, {"TopLeft", true}, {"RightTop", false}, {std::nullopt, false}};
  const Predefined& p = kPredefined[2];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told.value_or("(nothing)"));
    // The guard stage exists on a job's last try, so the preset has to be "low", the end of the
    // retry order. At "high" the same PNG has no keep-smaller stage.
    const auto job = job_with(p, "/in/a.png", R"({"quality":{"type":"low"}})");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    const auto files = files_of(all);
    const auto input = engine::job_input_params(job);
    // The stages are played in order as a job would: arguments, output, exit. The guard's
    // arguments depend on what "prepare" printed, so that line has to reach the instance before
    // the guard is asked.
    for (const auto& stage : all.stages) {
      auto args = await(jsbridge::jsbridge_make_stage_args(*instance, stage, input, files));
      ASSERT_TRUE(args) << args.error().debug_text();
      if (stage.id == "keep-smaller") {
        // The count, rather than mere presence, also catches the input being named twice. When the
        // input is refused, the option must be gone altogether.
        EXPECT_EQ(std::ranges::count(*args, std::string("-sOriginal=/in/a.png")),
                  c.input_is_fallback ? 1 : 0)
            << ::testing::PrintToString(*args);
        break;
      }
      // For the row that tells nothing the stage still runs and exits with 0, so the script meets
      // a successful stage that printed no orientation.
      if (stage.id == "prepare" && c.told) {
        auto heard = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStdout{*c.told},
                                                          *instance, stage, input, files));
        ASSERT_TRUE(heard) << heard.error().debug_text();
      }
      auto exit = await(
          jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, *instance, stage, input, files));
      ASSERT_TRUE(exit) << exit.error().debug_text();
    }
  }
}

// What the image extension's measuring stage prints is read whole or not at all: a JPEG kept at
// its size is turned by the orientation it names and re-encoded only above the id's quality
// (78 for "medium"), and a scaled picture takes the size it names; a line of any other form tells
// nothing, and a scaled picture whose size was not told fails its stage.
TEST_F(PredefinedExtensionHooks, TheImageMeasuringStageReadsOnlyWholeLinesOfItsForms) {
  // What jpegtran is given when no turn is needed. It is also the result for a line the script
  // refuses to read, so these rows tell "not turned" apart from "turned".
  const std::vector<std::string> upright = {"-copy", "none", "-optimize"};
  // The arguments for "RightTop", whose upright form is a quarter turn clockwise. jpegtran turns
  // without re-encoding, and -trim drops edge blocks that cannot be turned that way.
  const std::vector<std::string> turned = {"-rotate", "90", "-trim", "-optimize"};
  // At "medium" the limit is 78: a JPEG told as 79 is re-encoded with these, while one at 70 is
  // not, as raising its quality would add bytes and no detail. With no readable quality the
  // picture is re-encoded too.
  const std::vector<std::string> reencoded = {"--strip-icc", "-m78"};
  // Half of 1280 by 720. The exclamation mark makes ImageMagick take both numbers exactly instead
  // of fitting the picture inside them.
  const std::vector<std::string> halved = {"-resize", "640x360!"};
  // Most rows come in pairs on one printed line, one for the turning stage and one for jpegoptim.
  // "RightTop 7x" shows that a bad quality spoils the whole line: the orientation in it is dropped
  // too, so the picture is neither turned nor spared the re-encoding.
  const struct Case {
    const char* presets;
    // Heard in order. The row with "1280 720" and then "1280 72O", which ends in a letter, shows
    // that an unreadable line leaves the size told before it in place. The row "01280 0720" shows
    // that leading zeros do not change the numbers.
    std::vector<std::string> heard;  // the measuring stage's standard output
    const char* stage;               // whose arguments are looked at
    std::vector<std::string> expected;
    // False is for the row at quality 70, where the re-encoding arguments must be missing. An
    // expected list alone could not say that.
    bool present;  // whether `expected` is among them
  } cases[] = {
      {R"({"quality":{"type":"medium"}})", {"RightTop 70"}, "turn", turned, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop 70"}, "jpegoptim", reencoded, false},
      {R"({"quality":{"type":"medium"}})", {"RightTop 79"}, "jpegoptim", reencoded, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop"}, "turn", turned, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop"}, "jpegoptim", reencoded, true},
      {R"({"quality":{"type":"medium"}})", {"TopLeft 70"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop 7x"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop 7x"}, "jpegoptim", reencoded, true},
      {R"({"quality":{"type":"medium"}})", {"Right Top 70"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {" RightTop 70"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop  70"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {"RightTop 70 "}, "jpegoptim", reencoded, true},
      {R"({"quality":{"type":"medium"}})", {"Right-Top"}, "turn", upright, true},
      {R"({"quality":{"type":"medium"}})", {"1280 720"}, "turn", upright, true},
      {R"({"resolution":{"type":"0.5x"}})", {"TopLeft", "1280 720"}, "encode", halved, true},
      {R"({"resolution":{"type":"0.5x"}})", {"01280 0720"}, "encode", halved, true},
      {R"({"resolution":{"type":"0.5x"}})", {"1280 720", "1280 72O"}, "encode", halved, true},
  };
  const Predefined& p = kPredefined[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.presets) + " " + ::testing::PrintToString(c.heard) + " " + c.stage);
    const auto job = job_with(p, "/in/a.jpg", c.presets);
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    const auto files = files_of(all);
    const auto input = engine::job_input_params(job);
    // Remembers that the looked-at stage was reached. Without it a misspelt or vanished stage
    // would let the row pass with nothing compared.
    bool seen = false;
    for (const auto& stage : all.stages) {
      // Arguments are asked of every stage up to the one looked at, not of that one alone, since a
      // job does so before each stage runs and a script may keep something from the call.
      auto args = await(jsbridge::jsbridge_make_stage_args(*instance, stage, input, files));
      ASSERT_TRUE(args) << args.error().debug_text();
      if (stage.id == c.stage) {
        seen = true;
        const bool found = std::search(args->begin(), args->end(), c.expected.begin(),
                                       c.expected.end()) != args->end();
        EXPECT_EQ(found, c.present) << ::testing::PrintToString(*args);
        // Nothing after the looked-at stage matters to the row, so it is neither played nor ended.
        break;
      }
      for (const std::string& line : c.heard) {
        // The lines belong to the measuring stage; the others run silently and exit with 0.
        if (stage.id != "measure") break;
        auto heard = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStdout{line}, *instance,
                                                          stage, input, files));
        ASSERT_TRUE(heard) << heard.error().debug_text();
      }
      auto exit = await(
          jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, *instance, stage, input, files));
      ASSERT_TRUE(exit) << exit.error().debug_text();
    }
    EXPECT_TRUE(seen);
  }
  // Told no size in a form it reads, the scaled picture's stage fails rather than guess.
  for (const char* line : {"1280x720", "1280 720 3", "1280 ", " 720"}) {
    SCOPED_TRACE(line);
    const auto job = job_with(p, "/in/a.jpg", R"({"resolution":{"type":"0.5x"}})");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    // Checked before the indexing below: the first stage measures and the second encodes.
    ASSERT_EQ(all.stages.size(), 2u);
    const auto files = files_of(all);
    const auto input = engine::job_input_params(job);
    // These three calls have to succeed: a line the script cannot read is no error by itself. The
    // failure comes at the next stage, when the size is needed for its arguments.
    ASSERT_TRUE(await(jsbridge::jsbridge_make_stage_args(*instance, all.stages[0], input, files)));
    ASSERT_TRUE(await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStdout{line}, *instance,
                                                     all.stages[0], input, files)));
    auto args = await(jsbridge::jsbridge_make_stage_args(*instance, all.stages[1], input, files));
    // On failure the arguments are printed, which is allowed because the result then holds a
    // value.
    ASSERT_FALSE(args) << ::testing::PrintToString(*args);
    EXPECT_THAT(args.error().debug_text(),
                HasSubstr("ImageMagick did not tell the picture's size"));
  }
}

// The extensions tell their job's last try by the retry order the platform module holds: it must
// be the order the engine follows, the manifest's, or a try that a retry follows would write the
// input's bytes, and the last one would not.
TEST_F(PredefinedExtensionHooks, ThePlatformModulesRetryOrderIsTheManifests) {
  // The constant is read from the module's source text, without running it. The regular expression
  // ties the declaration to this spelling: renaming it or writing it other than as a plain const
  // array makes the assertion fail.
  const std::string module = read_file(tw::testing::source_path("content/platform/platform.mjs"));
  // The match refers into the module's text and does not copy it, so the string has to stay alive
  // until the group is read below.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(module, m, std::regex(R"(const kSizeRetryOrder = (\[[^\]]*\]);)")));
  // The array's text is parsed as JSON, so in the module it needs double quotes and no comma after
  // its last entry, which JavaScript alone would allow. The order is compared, not just the
  // entries.
  EXPECT_EQ(nlohmann::json::parse(m[1].str()).get<std::vector<std::string>>(),
            shared_content().manifest.quality_size_retry_order);
}

// What the catalogue does not offer, and what a tool cannot make, is the job's error, in words
// that name the key and what is offered.
TEST_F(PredefinedExtensionHooks, PresetsTheToolsCannotMakeAreRefusedWithTheOfferedIds) {
  // Each row breaks one rule: an option that is not offered, a preset of the wrong shape, a value
  // outside its list, a range that ends before it starts, or two presets that exclude each other,
  // such as JPEG 2000 images in PDF 1.4.
  struct Case {
    int extension;
    const char* file;
    const char* presets;
    // A part of the message is enough, so the text around it may change. The lists of offered ids
    // are spelt out, however, and a new option in the catalogue has to be added to them here.
    const char* error;
  } cases[] = {
      {2, "/in/a.png", R"({"quality":{"type":"target_file_size"}})",
       R"(preset "quality" has no option "target_file_size"; offered for image: "original", )"
       R"("balanced", "high", "medium", "low")"},
      {2, "/in/a.png", R"({"outputFormat":"webp"})",
       R"(preset "outputFormat" must be an object with a text "type")"},
      {2, "/in/a.png", R"({"outputFormat":{"type":"custom","fileExtension":"bmp"}})",
       R"("fileExtension" must be one of "jpg", "jpeg", "png", "webp", "avif", "tif", "tiff")"},
      {1, "/in/a.gif", R"({"trim":{"type":"start-end-frames","start":"40","end":"10"}})",
       R"("end" 10 is before "start" 40)"},
      {1, "/in/a.gif", R"({"framerate":{"type":"12"}})",
       R"(preset "framerate" has no option "12"; offered for gif: "original", "60", "30", "24", )"
       R"("15", "10", "custom")"},
      {3, "/in/a.pdf", R"({"imagesFormat":{"type":"webp"}})", "no PDF version holds WebP images"},
      {3, "/in/a.pdf", R"({"imagesFormat":{"type":"jp2"},"compatibility":{"type":"1.4"}})",
       "PDF 1.4 holds no JPEG 2000 images"},
      {3, "/in/a.pdf",
       R"({"imagesFormat":{"type":"untouched"},"imagesResize":{"type":"rescaled"}})",
       R"("imagesResize" must be "original")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.presets);
    const Predefined& p = kPredefined[c.extension];
    const auto job = job_with(p, c.file, c.presets);
    auto instance = job_instance(p, job);
    // The instance is made without complaint even for bad presets; they are judged when the stages
    // are prepared, before a tool has anything to run.
    ASSERT_NE(instance, nullptr);
    // Called directly, as the fixture's stages() would record the refusal as a test failure.
    auto refused =
        await(jsbridge::jsbridge_prepare_stages(*instance, engine::job_input_params(job)));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().full_text(), HasSubstr(c.error));
  }
}

// qpdf's descriptions of the two rewrites, as its stages print them, decide what is encoded: each
// 8-bit grey or RGB JPEG image (an ICC-based one by its profile's channels, a length given by
// reference read through it) from the lossless rewrite's samples, at 85% of its JPEG's bytes;
// images of other kinds stay, and the update gives each encoded stream its new filter and bytes.
TEST_F(PredefinedExtensionHooks, Jp2EncodesEachJpegImageFromTheLosslessSamples) {
  using Json = nlohmann::json;
  const Predefined& pdf = kPredefined[3];
  const auto job = job_with(pdf, "/in/a.pdf", R"({"imagesFormat":{"type":"jp2"}})");
  const auto input = engine::job_input_params(job);
  // Builds a 40 by 20, 8-bit JPEG image object as qpdf describes one. The length is JSON so that
  // it can be a number or a reference such as "7 0 R", and the entries of more replace those of
  // the same name.
  const auto image = [](const char* space, const Json& length, Json more = Json::object()) {
    Json dict = {{"/Subtype", "/Image"}, {"/Width", 40},           {"/Height", 20},
                 {"/ColorSpace", space}, {"/BitsPerComponent", 8}, {"/Filter", "/DCTDecode"},
                 {"/Length", length}};
    dict.update(more);
    return Json{{"stream", {{"dict", dict}}}};
  };
  // Objects 4 and 5 are to be encoded. Object 5 takes two detours: its colour space leads through
  // 6 to profile 8, whose /N of 1 means grey, and its length through 7 to 500. Objects 9, 10 and
  // 11 have to be left alone, for another filter, for CMYK and for a /Decode array.
  Json jpeg_objects = {
      {"obj:4 0 R", image("/DeviceRGB", 1000)},
      {"obj:5 0 R", image("6 0 R", "7 0 R")},
      {"obj:6 0 R", {{"value", Json::array({"/ICCBased", "8 0 R"})}}},
      {"obj:7 0 R", {{"value", 500}}},
      {"obj:8 0 R", {{"stream", {{"dict", {{"/N", 1}, {"/Length", 3144}}}}}}},
      {"obj:9 0 R", image("/DeviceRGB", 900, {{"/Filter", "/FlateDecode"}})},
      {"obj:10 0 R", image("/DeviceCMYK", 900)},
      {"obj:11 0 R", image("/DeviceRGB", 900, {{"/Decode", {1, 0, 1, 0, 1, 0}}})},
  };
  // The same objects, each image's samples decoded into a file and its filter gone.
  const auto lossless_of = [](Json objects) {
    // The objects are taken by value, so the JPEG description stays as it was and every mismatch
    // case starts from a fresh copy.
    for (auto& [key, object] : objects.items()) {
      // Objects 6 and 7 are plain values without a stream and pass through unchanged.
      if (!object.contains("stream")) continue;
      object["stream"]["dict"].erase("/Filter");
      object["stream"]["dict"].erase("/Length");
      // The object's number is cut from its key: in "obj:10 0 R" it starts at 4 and the first
      // space is at 6, so two characters are taken and the file is raw-10.
      object["stream"]["datafile"] = "/tmp/run/raw-" + key.substr(4, key.find(' ') - 4);
    }
    return objects;
  };
  const auto described = [](const Json& objects) {
    return Json{{"version", 2},
                {"qpdf", Json::array({{{"jsonversion", 2}, {"maxobjectid", 11}}, objects})}};
  };
  // What the two reading stages say, then the verdict of the second.
  const auto read = [&](ExtensionInstance& instance, const jsbridge::Stages& all,
                        const Json& lossless) -> std::string {
    // The JPEG description is heard first and the lossless one second, in the order of the stages.
    // Indented by dump(2), each spans many lines, so the script has to put the JSON together from
    // pieces.
    for (const auto& [id, text] : {std::pair{"describe-jpeg", described(jpeg_objects).dump(2)},
                                   std::pair{"describe-lossless", described(lossless).dump(2)}}) {
      const auto stage = *std::ranges::find_if(
          all.stages, [&](const jsbridge::Stage& s) { return s.id == std::string(id); });
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStdout{line}, instance,
                                                         stage, input, files_of(all))));
      // The verdict on a description comes with the stage's exit, when its text is complete. The
      // hook call itself succeeds even if the verdict is an error.
      auto verdict = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, instance, stage,
                                                      input, files_of(all)));
      EXPECT_TRUE(verdict) << verdict.error().debug_text();
      if (!verdict) return "no verdict";
      const std::string written = wire::write_json(*verdict);
      // The first verdict other than complete is handed back as JSON, so a caller can look for
      // words in it. An empty text means that both descriptions were accepted.
      if (written != R"({"type":"complete"})") return written;
    }
    return "";
  };
  const auto args_of = [&](ExtensionInstance& instance, const jsbridge::Stages& all,
                           const char* id) {
    const auto stage = *std::ranges::find_if(
        all.stages, [&](const jsbridge::Stage& s) { return s.id == std::string(id); });
    auto args = await(jsbridge::jsbridge_make_stage_args(instance, stage, input, files_of(all)));
    EXPECT_TRUE(args) << args.error().debug_text();
    return args ? *args : std::vector<std::string>{};
  };

  auto instance = job_instance(pdf, job);
  ASSERT_NE(instance, nullptr);
  const jsbridge::Stages all = stages(*instance, job);
  // The encode and update arguments below are made from what the instance has just heard, so both
  // descriptions have to be accepted before either is asked for.
  ASSERT_EQ(read(*instance, all, lossless_of(jpeg_objects)), "");
  const std::vector<std::string> encode = args_of(*instance, all, "encode");
  const std::string folder = dir_.path().string();
  // The rate is the raw size over the wanted size. Object 4 has 40 x 20 x 3 = 2400 bytes of
  // samples and may take 85% of 1000, so 2400 / 850 = 2.8235. Object 5 is grey: 800 / 425 =
  // 1.8824. One command encodes both, and +delete drops the first picture so that it does not end
  // up in the second file.
  EXPECT_EQ(encode, (std::vector<std::string>{
                        "-size", "40x20", "-depth", "8", "rgb:/tmp/run/raw-4", "-define",
                        "jp2:rate=2.8235", "-write", "jp2:" + folder + "/jpx-4.jp2", "+delete",
                        "-size", "40x20", "-depth", "8", "gray:/tmp/run/raw-5", "-define",
                        "jp2:rate=1.8824", "jp2:" + folder + "/jpx-5.jp2"}));

  // ghostscript's pieces of the update, joined, are qpdf's JSON for the two streams.
  std::string update;
  // The pieces are joined in the order of the arguments. Each is cut at its first equals sign, so
  // one inside the JSON itself is kept.
  for (const std::string& arg : args_of(*instance, all, "update"))
    if (arg.starts_with("-sPiece")) update += arg.substr(arg.find('=') + 1);
  // Parsing without exceptions gives a discarded value for broken JSON; the next line then fails
  // and prints the joined text instead of throwing.
  const Json updated = Json::parse(update, nullptr, false);
  ASSERT_TRUE(updated.is_object()) << update;
  EXPECT_EQ(updated["qpdf"][0]["maxobjectid"], 11);
  const Json& streams = updated["qpdf"][1];
  // Two streams and no more: the images that are not encoded must not appear in the update, or
  // qpdf would replace them as well.
  EXPECT_EQ(streams.size(), 2u) << streams.dump();
  EXPECT_EQ(streams["obj:4 0 R"]["stream"]["datafile"], folder + "/jpx-4.jp2");
  // The filter becomes /JPXDecode and the JPEG's length is gone, since it would be wrong for the
  // new bytes. The colour space stays the reference it was and is not replaced by what it leads
  // to.
  EXPECT_EQ(streams["obj:5 0 R"]["stream"]["dict"], (Json{{"/Subtype", "/Image"},
                                                          {"/Width", 40},
                                                          {"/Height", 20},
                                                          {"/ColorSpace", "6 0 R"},
                                                          {"/BitsPerComponent", 8},
                                                          {"/Filter", "/JPXDecode"}}));

  // Rewrites that differ, or samples qpdf could not decode, end the job instead of a document
  // whose images are another's.
  struct Mismatch {
    // A label for the trace; the object named below it is changed in the lossless description and
    // has to be the one the error names.
    const char* what;
    const char* object;
    // Laid over the object's dictionary. A /Width of 41 against the JPEG's 40, for instance, means
    // that the samples cannot be the same image's.
    Json dict_change;
  } mismatches[] = {
      {"another size", "obj:4 0 R", {{"/Width", 41}}},
      {"another colour space", "obj:5 0 R", {{"/ColorSpace", "/DeviceRGB"}}},
      {"samples still encoded", "obj:4 0 R", {{"/Filter", "/DCTDecode"}}},
  };
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(m.what);
    Json lossless = lossless_of(jpeg_objects);
    lossless[m.object]["stream"]["dict"].update(m.dict_change);
    // A new instance for each case, because the first one already holds two descriptions that
    // agreed.
    auto other = job_instance(pdf, job);
    ASSERT_NE(other, nullptr);
    const jsbridge::Stages again = stages(*other, job);
    EXPECT_THAT(read(*other, again, lossless),
                HasSubstr(std::string("rewrite of the document differ at ") + m.object));
  }
}

// The encode runs at ffmpeg's warning level, so it prints no banner of its own: its progress is
// its share of the duration the probe read.
TEST_F(PredefinedExtensionHooks, FfmpegProgressLinesRiseTo100) {
  // Written as a loop over one entry: video is the extension whose last stage reports ffmpeg's
  // progress.
  for (const Predefined& p : {kPredefined[0]}) {
    const auto job = job_on(p, std::string("/in/a.") + p.sample_extension, "/out", "a");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stages all = stages(*instance, job);
    ASSERT_EQ(all.stages.size(), 2u);
    // The duration has to be heard from the probe. The encoding stage prints none, so without this
    // step there would be nothing to divide the times by.
    hear_banner(*instance, all.stages[0], engine::job_input_params(job));
    const jsbridge::Stage stage = all.stages[1];
    auto args = await(jsbridge::jsbridge_make_stage_args(
        *instance, stage, engine::job_input_params(job), files_of(all)));
    ASSERT_TRUE(args) << args.error().debug_text();
    const std::vector<std::string> quiet = {"-loglevel", "warning"};
    EXPECT_NE(std::search(args->begin(), args->end(), quiet.begin(), quiet.end()), args->end())
        << ::testing::PrintToString(*args);
    // Against 5 seconds, 1000000 microseconds is 20% and 5000000 is 100%. Despite its name,
    // out_time_ms also counts microseconds in ffmpeg, so 2500000 is 50%. The first line tells no
    // time and gives 0, "progress=continue" gives nothing, and "progress=end" gives 100.
    const jsbridge::ProcessOutput lines[] = {
        jsbridge::ProcessStdout{"frame=30"},
        jsbridge::ProcessStdout{"out_time_us=1000000"},
        jsbridge::ProcessStdout{"progress=continue"},
        jsbridge::ProcessStdout{"out_time_ms=2500000"},
        jsbridge::ProcessStdout{"out_time_us=5000000"},
        jsbridge::ProcessStdout{"progress=end"},
    };
    std::vector<double> progress;
    for (const auto& line : lines) {
      auto r = await(jsbridge::jsbridge_on_new_line(line, *instance, stage,
                                                    engine::job_input_params(job), {}));
      ASSERT_TRUE(r) << r.error().debug_text();
      // A line may have a result other than progress, which is left out here. That is why six
      // lines give five numbers.
      if (const auto* pr = std::get_if<engine::OnNewLineProgress>(&*r))
        progress.push_back(pr->percentage);
    }
    EXPECT_EQ(progress, (std::vector<double>{0, 20, 50, 100, 100})) << p.name;
  }
}

// A target size takes two passes after the reading of the input, each with its own progress from
// 0 to 100 over the part a trim keeps, at the bit rate that fills the target over that part.
TEST_F(PredefinedExtensionHooks, VideoPassesReportTheirOwnShareOfTheTrimmedPart) {
  const Predefined& video = kPredefined[0];
  auto job = job_on(video, "/in/a.mp4", "/out", "a");
  job.files_params.input_file_size = 10'000'000;  // larger than the target
  // The target is 400000 bytes and the trim keeps seconds 1 to 3, so both the bit rate and the
  // progress have to be worked out over 2 seconds and not over the clip's 5.
  job.presets_global = nlohmann::json::parse(R"({
      "quality": {"type": "target_file_size", "target_file_size": 400000},
      "trim": {"type": "start-end", "start": "00:00:01.000", "end": "00:00:03.000"}})");
  auto instance = job_instance(video, job);
  ASSERT_NE(instance, nullptr);
  const auto input = engine::job_input_params(job);
  auto stages = await(jsbridge::jsbridge_prepare_stages(*instance, input));
  ASSERT_TRUE(stages) << stages.error().debug_text();
  std::vector<std::string> ids;
  for (const auto& stage : stages->stages)
    ids.push_back(stage.id);
  // The test stops if the list differs, because the loop below uses the pass number as the index:
  // probe is 0, so stages 1 and 2 are the two passes.
  ASSERT_EQ(ids, (std::vector<std::string>{"probe", "pass1", "pass2"}));
  // More than a check of the id: the call also feeds the banner to the instance, and the passes
  // below need its duration and sound rate.
  EXPECT_EQ(encode_stage(*instance, job).id, "pass2");  // hears the 5-second banner

  for (std::size_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const jsbridge::Stage& stage = stages->stages[pass];
    // The output path is given for both passes, although the checks look at the settings and not
    // at where each pass writes.
    auto args = await(
        jsbridge::jsbridge_make_stage_args(*instance, stage, input, {{video.output_key, "/o"}}));
    ASSERT_TRUE(args) << args.error().debug_text();
    const auto at = [&](const std::vector<std::string>& run) {
      return std::search(args->begin(), args->end(), run.begin(), run.end()) != args->end();
    };
    EXPECT_TRUE(at({"-ss", "1.000", "-to", "3.000"})) << ::testing::PrintToString(*args);
    EXPECT_TRUE(at({"-pass", std::to_string(pass)})) << ::testing::PrintToString(*args);
    // 400 kB over 2 s, less the container's bytes and 128 kb/s of sound.
    const auto rate = std::find(args->begin(), args->end(), "-b:v");
    ASSERT_NE(rate, args->end());
    // stoi reads the leading digits and ignores a unit after them. 400000 bytes over 2 seconds are
    // 1600 kb/s; less 128 for sound that leaves 1472, and the container takes a little more. The
    // bounds leave room for that share without fixing it.
    const int kbps = std::stoi(*std::next(rate));
    EXPECT_GT(kbps, 1300);
    EXPECT_LT(kbps, 1500);

    std::vector<double> progress;
    // The first line gives 0 and tells no time. After it, 500000 microseconds are 25% of the 2
    // seconds kept; measured over the whole clip they would be 10%.
    for (const jsbridge::ProcessOutput& line :
         {jsbridge::ProcessOutput(jsbridge::ProcessStderr{"Input #0, mov, from '/in/a.mp4':"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"out_time_us=500000"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"out_time_us=1000000"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"progress=end"})}) {
      auto r = await(jsbridge::jsbridge_on_new_line(line, *instance, stage, input, {}));
      ASSERT_TRUE(r) << r.error().debug_text();
      if (const auto* p = std::get_if<engine::OnNewLineProgress>(&*r))
        progress.push_back(p->percentage);
    }
    // The same list is expected of both passes on one instance, so the second has to start again
    // from 0 and not go on from the first one's 100.
    EXPECT_EQ(progress, (std::vector<double>{0, 25, 50, 100}));
  }
}

TEST_F(PredefinedExtensionHooks, ExitZeroCompletesAndAnyOtherCarriesTheLastErrorLine) {
  for (const Predefined& p : kPredefined) {
    const auto job = job_on(p, std::string("/in/a.") + p.sample_extension, "/out", "a");
    // The tool of each extension's last stage for its sample at "medium".
    const std::string tool = p.media_type == MediaType::pdf     ? "qpdf"
                             : p.media_type == MediaType::image ? "jpegoptim"
                             : p.media_type == MediaType::gif   ? "gifsicle"
                                                                : "ffmpeg";

    auto ok = job_instance(p, job);
    ASSERT_NE(ok, nullptr);
    // Preparing through encode_stage lets the earlier stages be heard and ended first, so the exit
    // below is that of a last stage in a job that went well so far.
    const jsbridge::Stage stage = encode_stage(*ok, job);
    auto complete = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, *ok, stage,
                                                     engine::job_input_params(job), {}));
    ASSERT_TRUE(complete) << complete.error().debug_text();
    EXPECT_EQ(wire::write_json(*complete), R"({"type":"complete"})");

    // A fresh instance, so that the error text can come only from the lines given here. It is
    // handed the stage that was prepared on the first one.
    auto failing = job_instance(p, job);
    ASSERT_NE(failing, nullptr);
    // The blank line at the end is the point of the list: the message has to carry the last line
    // with text in it, not the last line.
    for (const char* line : {"starting", "/in/a: Invalid data found when processing input", ""}) {
      auto r = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStderr{line}, *failing, stage,
                                                    engine::job_input_params(job), {}));
      ASSERT_TRUE(r) << r.error().debug_text();
    }
    auto error = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{1}, *failing, stage,
                                                  engine::job_input_params(job), {}));
    // A failed tool is a verdict and not a failed hook call, so the call itself has to succeed
    // even for exit code 1.
    ASSERT_TRUE(error) << error.error().debug_text();
    // The verdicts are compared as JSON, which covers both the kind and the message. For the PDF
    // sample the text starts with "qpdf failed: ", as the tool named is the last stage's.
    EXPECT_EQ(wire::write_json(*error),
              wire::write_json(engine::OnExitResult(engine::OnExitError{
                  tool + " failed: /in/a: Invalid data found when processing input"})))
        << p.name;
  }
}

// --- whole jobs with the built tools ------------------------------------------------------------

// Whether the output reads: ffprobe finds a stream in it, or ghostscript renders every page.
Result<void> readable(const Predefined& p, const fs::path& output,
                      const std::map<std::string, std::string>& tools) {
  // The nullpage device goes through every page and writes no file, and -dPDFSTOPONERROR ends the
  // run with an error where ghostscript would otherwise repair the document and carry on.
  if (p.media_type == MediaType::pdf)
    return run_ok(tools.at("ghostscript"),
                  {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-dPDFSTOPONERROR",
                   output.string()});
  // ffprobe is looked up on the machine, not in the map of built tools, so the check of the output
  // does not lean on the tools under test. A machine without it gets an error, not a pass.
  auto ffprobe = e2e::find_executable("ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe).error());
  auto run = e2e::run_bare(*ffprobe, {"-v", "error", "-show_streams", output.string()});
  if (!run) return fail(std::move(run).error());
  // The exit code alone is not enough. At the "error" level each line on standard error reports a
  // problem, and no line on standard output means that no stream was found.
  if (run->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0}) ||
      run->stdout_lines == 0 || run->stderr_lines != 0)
    return fail("ffprobe cannot read " + output.string());
  return {};
}

class PredefinedExtensionJobs : public ::testing::TestWithParam<Predefined> {
 protected:
  // Holds the sample, the engine's folder and the outputs. As a member it outlives the harness,
  // which is local to the test body, so the engine has shut down before the folder goes.
  service::sql::testing::TempDir dir_{"predefined-jobs"};
};

TEST_P(PredefinedExtensionJobs, CompressTheirSampleWithTheBuiltTools) {
  const Predefined& p = GetParam();
  const SharedContent& content = shared_content();
  ASSERT_EQ(content.error, "");
  // The sample is made with the built tools too, so a tool that does not run can fail the test
  // here, before any job starts.
  auto sample = make_sample(p, dir_.path(), content.tools);
  ASSERT_TRUE(sample) << sample.error().debug_text();

  auto harness = e2e::EngineHarness::create(dir_.path() / "engine");
  ASSERT_TRUE(harness) << harness.error().debug_text();
  // The real paths of the unpacked tools, unlike the invented ones of the hook tests: here the
  // engine starts them.
  for (const auto& [name, path] : content.tools)
    (*harness)->set_tool_path(name, path);
  // Stored before the job starts, since the run depends on these parts of the manifest: the
  // platform settings, the media types and the presets.
  auto stored = (*harness)->store_manifest(
      {{"js_platform", wire::write_json(content.manifest.js_platform)},
       {"media_types_mapping", wire::write_json(content.manifest.media_types_mapping)},
       {"predefined_presets", wire::write_json(content.manifest.predefined_presets)}});
  ASSERT_TRUE(stored) << stored.error().debug_text();
  auto extension = e2e::extension_from_code(built_module(content.built, p.name));
  ASSERT_TRUE(extension) << extension.error().debug_text();
  // The record made from the code is marked as predefined by hand, the kind that the store gives
  // it in the hook tests.
  extension->kind = storage::ExtensionKind::embedded_predefined;

  const fs::path out_dir = dir_.path() / "out";
  // Gives the job's id, under which the state and the events are looked up after the run.
  const auto job = job_on(p, *sample, out_dir, "sample-small");
  // No word is given that the extension is already installed, so this run installs it first.
  auto ran = (*harness)->run_job(
      e2e::own_output(job.id, *sample, out_dir, "sample-small", e2e::video_presets("medium")),
      *extension);
  ASSERT_TRUE(ran) << ran.error().debug_text();

  auto state = (*harness)->job_state(job.id);
  ASSERT_TRUE(state);
  const auto* completed =
      std::get_if<engine::JobCompleted>(&static_cast<engine::Job::variant&>(*state));
  const auto* error = std::get_if<engine::JobError>(&static_cast<engine::Job::variant&>(*state));
  // The error state is fetched beforehand only to explain a failure here; a job in neither state
  // is reported as not completed.
  ASSERT_NE(completed, nullptr) << (error ? error->error : "not completed");
  // Both levels may be empty even for a completed job, so they are checked before the list of
  // files is read.
  ASSERT_TRUE(completed->shared_values && completed->shared_values->output_files);
  ASSERT_EQ(completed->shared_values->output_files->size(), 1u);
  const fs::path output = completed->shared_values->output_files->front().path;
  EXPECT_EQ(output, out_dir / (std::string("sample-small.") + p.sample_extension));
  ASSERT_TRUE(fs::exists(output));
  // Strictly smaller: an output of the input's own size counts as a failure to compress.
  EXPECT_LT(fs::file_size(output), fs::file_size(*sample));
  auto reads = readable(p, output, content.tools);
  EXPECT_TRUE(reads) << reads.error().debug_text();
  if (p.media_type == MediaType::video) {
    auto in = e2e::probe_duration_seconds(*sample);
    auto out = e2e::probe_duration_seconds(output);
    ASSERT_TRUE(in && out);
    // A tenth of a second allows for frames and sound packets that do not end exactly where the
    // input did, while a cut-off output still fails.
    EXPECT_NEAR(*out, *in, 0.1);
    auto events = (*harness)->events(job.id);
    ASSERT_TRUE(events);
    // The series is taken from the stage with the id "encode", so renaming that stage in the
    // extension would touch this test. An empty text means that no problem was found.
    EXPECT_EQ(e2e::progress_series_problem(e2e::job_progress_series(*events, "encode")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(EachExtension, PredefinedExtensionJobs, ::testing::ValuesIn(kPredefined),
                         [](const auto& info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so the hyphens go: "video-optimizer" becomes "videooptimizer".
                           // The names also have to stay different from one another after that.
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tw::testing::content
