/*
 * Checks the hooks' input record, the merging of presets and the temporary directory of an
 * iteration. The record tests build jobs from two preset values and compare the resulting JSON key
 * by key. The directory test runs the real coroutine to its end against throwaway data
 * directories, so it looks at actual folders as well as at the returned path and error codes.
 */
#include "features/ext/engine/iteration_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::engine {
namespace {

// Only the two preset values vary between tests; either may be null. The remaining members are
// fixed, and the assertions on "abc", "gif" and 1234 depend on them.
JobParams job_params(nlohmann::json global, nlohmann::json override_value) {
  JobParams job;
  job.id = "abc";
  job.input_file_path = "/in/a.mp4";
  job.files_params = jsbridge::FilesParams{"/in/a.mp4", "mp4", 1234, "/out", "a-small"};
  job.presets_global = std::move(global);
  job.presets_override = std::move(override_value);
  job.media_type = common::MediaType::gif;
  return job;
}

// nlohmann's default object iterates in sorted key order, so expected lists must be alphabetical
// whatever order the writer used.
std::vector<std::string> keys(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items())
    out.push_back(key);
  return out;
}

TEST(InputParams, HasExactlyItsKeysAndTheRawPresetsOnlyWhenAsked) {
  const auto job = job_params({{"quality", 80}, {"resolution", 720}}, {{"resolution", 480}});
  auto plain = job_input_params_to_json(job, false);
  ASSERT_TRUE(plain) << plain.error().debug_text();
  EXPECT_EQ(keys(*plain), (std::vector<std::string>{"filesParams", "id", "mediaType", "presets"}));
  EXPECT_EQ(plain->at("id"), "abc");
  EXPECT_EQ(plain->at("mediaType"), "gif");
  // The merge works by key: the override's 480 replaces 720, while quality 80, absent from the
  // override, comes through from the global presets.
  EXPECT_EQ(plain->at("presets"), (nlohmann::json{{"quality", 80}, {"resolution", 480}}));
  EXPECT_EQ(plain->at("filesParams").at("inputFileSize"), 1234);

  auto raw = job_input_params_to_json(job, true);
  ASSERT_TRUE(raw);
  EXPECT_EQ(keys(*raw), (std::vector<std::string>{"filesParams", "id", "mediaType", "presets",
                                                  "presetsGlobal", "presetsOverride"}));
  EXPECT_EQ(raw->at("presetsGlobal"), job.presets_global);
  EXPECT_EQ(raw->at("presetsOverride"), job.presets_override);
}

// A null side must not wipe out the other, as a plain JSON merge patch with null would. The stored
// null override still appears as null in the extended form.
TEST(InputParams, ANullSideOfThePresetsGivesTheOtherSide) {
  const nlohmann::json presets{{"quality", 80}};
  EXPECT_EQ(job_effective_presets(job_params(presets, nullptr)), presets);
  EXPECT_EQ(job_effective_presets(job_params(nullptr, presets)), presets);
  EXPECT_EQ(job_input_params_to_json(job_params(presets, nullptr), true)->at("presetsOverride"),
            nullptr);
}

TEST(RunName, NamesTheIterationAndItsTemporaryDirectory) {
  EXPECT_EQ(job_iteration_run_name("abc", 0), "abc-iteration-0");
  EXPECT_EQ(job_iteration_run_name("abc", 1), "abc-iteration-1");

  service::sql::testing::TempDir data("jobs-temp");
  platform::shell::PathResolverRoots roots;
  roots.identifier = "com.tarnwhistle";
  roots.data_home = data.path();
  const platform::shell::PathResolver resolver(roots);
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1});
  auto create = [&](const platform::shell::PathResolver& r, std::string name) {
    return tw::runtime::block_on(engine_create_job_temp_dir(rt, r, std::move(name)));
  };
  // With these roots the cache base is the data directory plus the identifier, and the run name is
  // the last component.
  const auto expected = data.path() / "com.tarnwhistle" / "temporary-jsext" / "abc-iteration-1";
  auto made = create(resolver, "abc-iteration-1");
  ASSERT_TRUE(made) << made.error().debug_text();
  EXPECT_EQ(*made, expected.string());
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  // Compares whole results, so the second call must succeed and return the same path.
  EXPECT_EQ(create(resolver, "abc-iteration-1"), made);  // exists: fine

  // None of these is a single file name: empty, the parent, a climb out of the folder, and two
  // components. Each must fail at the name check.
  for (const char* bad : {"", "..", "../x", "a/b"}) {
    auto refused = create(resolver, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "cli-ext-new-tmp-dir-path");
  }
  // A file where the folder of all runs belongs.
  service::sql::testing::TempDir other("jobs-temp-blocked");
  // A regular file occupies "temporary-jsext", so the name check and the resolving still succeed
  // and the failure comes from creating the directory, which has its own code.
  roots.data_home = other.path();
  std::filesystem::create_directories(other.path() / "com.tarnwhistle");
  std::ofstream(other.path() / "com.tarnwhistle" / "temporary-jsext") << "a file";
  auto blocked = create(platform::shell::PathResolver(roots), "abc-iteration-2");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "cli-ext-new-tmp-dir-create");
}

}  // namespace
}  // namespace tw::features::ext::engine
