/*
 * Checks when the file is rewritten, what a failure leaves behind and whether the file follows the
 * saved presets. The first fixture drives sync_presets with made-up titles and a fault hook that
 * counts file steps and can refuse them, so a test can tell "not written" from "written with equal
 * bytes". The second puts the writer behind a real store and manifest and goes through
 * shared_data_sync_presets or the preset commands. Both record the reports, because a sync returns
 * nothing and a failure shows only there.
 */
#include "features/shareddata/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "features/analytics/media_presets_case.h"
#include "features/analytics/report.h"
#include "features/mediapresets/reusable_commands.h"
#include "features/mediapresets/storage.h"
#include "features/mediapresets/store_test_support.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/test_support.h"
#include "support/file_tree.h"
#include "zodovud/path/fs.h"

namespace tw::features::shareddata {
namespace {

namespace fs = std::filesystem;
using common::MediaType;
using zodovud::path::ScopedFsFault;

// All four media groups are present but empty, which is enough for the document to be built, so
// the tests of the first fixture vary only the titles.
const nlohmann::json kNoQuality = nlohmann::json::parse(
    R"({"video":{"sections":[]},"image":{"sections":[]},"gif":{"sections":[]},
        "pdf":{"sections":[]}})");

using tw::testing::read_file_bytes;

// Every file step the writer asks the fault hook about, and the errno to answer for some.
class StepLog {
 public:
  // Counts the step before looking for a fault, so refused steps are counted too. 0 lets the real
  // step run. The mutex is needed because file steps run on blocking threads while the test reads
  // the counts on its own.
  int ask(std::string_view step, std::string_view) {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(step)];
    auto it = faults_.find(std::string(step));
    return it == faults_.end() ? 0 : it->second;
  }
  // The fault stays until clear(), so each repetition of the step gets it; with EEXIST on "create"
  // this uses up all the name draws.
  void fail(std::string step, int err) {
    std::lock_guard lock(mutex_);
    faults_[std::move(step)] = err;
  }
  // A step that was not asked about is inserted with 0, so a test can expect zero without a
  // special case.
  int count(const std::string& step) {
    std::lock_guard lock(mutex_);
    return counts_[step];
  }
  // Drops the faults along with the counts, so a case starts with every step allowed.
  void clear() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    faults_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> faults_;
};

class SharedDataWriterTest : public ::testing::Test {
 protected:
  // The body runs once the members exist, so rt_ is complete when it is registered; the destructor
  // unregisters it before the members are destroyed.
  SharedDataWriterTest() { platform::shell::set_async_runtime(rt_); }
  ~SharedDataWriterTest() override { platform::shell::reset_async_runtime_for_tests(); }

  fs::path dir() const { return xdg_.data() / "com.tarnwhistle"; }
  fs::path file() const { return dir() / kSharedDataFileName; }
  // A sync whose saved presets are `titles`, ids "p0", "p1", ...
  void sync(const std::vector<std::string>& titles) {
    std::vector<ReusablePresetOption> items;
    for (std::size_t i = 0; i < titles.size(); ++i)
      items.push_back({"p" + std::to_string(i), titles[i]});
    // Waits for the whole sync, so the file and the reports are final when this returns.
    runtime::block_on(
        rt_.executor(),
        writer_.sync_presets(items, kNoQuality, remote_config_manifest::MediaTypesMapping{}));
  }
  // Uses the writer's own builder for the expected bytes. These tests therefore check when and how
  // bytes are written, not the format of the document.
  std::string bytes_of(const std::vector<std::string>& titles) {
    std::vector<ReusablePresetOption> items;
    for (std::size_t i = 0; i < titles.size(); ++i)
      items.push_back({"p" + std::to_string(i), titles[i]});
    return *shared_data_document_bytes(items, kNoQuality,
                                       remote_config_manifest::MediaTypesMapping{});
  }
  // Looks for the ".tmp" prefix that create_temporary gives its names. A missing folder counts as
  // no leftovers, as iterating over it would throw.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with(".tmp")) out.push_back(e.path().string());
    return out;
  }

  // Declared first because writer_'s initialiser calls file(), which needs the temporary data
  // folder.
  platform::shell::testing::TempXdg xdg_;
  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  // With an empty application handle only sync_presets is of use here; shared_data_sync_presets
  // would return at once.
  Writer writer_{
      std::make_shared<Writer::Shared>(std::weak_ptr<platform::shell::App>(), file().string())};
  // Must be declared before hook_, whose callback uses it: members are destroyed in reverse order,
  // so the hook goes first.
  StepLog steps_;
  ScopedFsFault hook_{
      [this](std::string_view step, std::string_view path) { return steps_.ask(step, path); }};
};

TEST_F(SharedDataWriterTest, AMissingFolderIsCreatedAndAnEqualDocumentIsNeverRewritten) {
  ASSERT_FALSE(fs::exists(dir()));
  sync({"a"});
  EXPECT_EQ(read_file_bytes(file()), bytes_of({"a"}));
  EXPECT_EQ(steps_.count("create"), 1);

  // Held in memory: neither read nor written.
  steps_.clear();
  sync({"a"});
  EXPECT_EQ(steps_.count("open"), 0);
  EXPECT_EQ(steps_.count("create"), 0);

  // Deleted meanwhile: an equal document does not bring it back, a different one does.
  fs::remove(file());
  sync({"a"});
  EXPECT_FALSE(fs::exists(file()));
  // The new title differs from the bytes in memory, so the file is looked for, found missing and
  // written.
  sync({"b"});
  EXPECT_EQ(read_file_bytes(file()), bytes_of({"b"}));
  EXPECT_TRUE(reports_.keys().empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SharedDataWriterTest, TheFirstSyncComparesWithTheFileOnDisk) {
  fs::create_directories(dir());
  { std::ofstream(file(), std::ios::binary) << bytes_of({"a"}); }
  const auto before = fs::last_write_time(file());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets a rewrite show in the time
  sync({"a"});
  // One "open" and no "create": the file was read for the comparison, found equal and left alone.
  // The unchanged modification time confirms it.
  EXPECT_EQ(steps_.count("open"), 1);
  EXPECT_EQ(steps_.count("create"), 0);
  EXPECT_EQ(fs::last_write_time(file()), before);

  // Other content at the first sync of another writer: rewritten.
  { std::ofstream(file(), std::ios::binary) << "{}"; }
  // A second writer is needed because writer_ already holds these bytes in memory and would not
  // look at the file. This one has its own record with no last document.
  Writer fresh(
      std::make_shared<Writer::Shared>(std::weak_ptr<platform::shell::App>(), file().string()));
  runtime::block_on(rt_.executor(),
                    fresh.sync_presets(std::vector<ReusablePresetOption>{{"p0", "a"}}, kNoQuality,
                                       remote_config_manifest::MediaTypesMapping{}));
  EXPECT_EQ(read_file_bytes(file()), bytes_of({"a"}));
}

// Refuses one file step at a time. Each case syncs a title not used before, so the comparison in
// memory cannot end the sync before it reaches the refused step.
TEST_F(SharedDataWriterTest, EveryFileFaultIsReportedOnceAndLeavesThePreviousFile) {
  sync({"before"});
  const std::string previous = read_file_bytes(file());
  const std::string path = file().string();
  const std::string folder = dir().string();
  struct Case {
    const char* step;
    int err;
    std::vector<std::string> outer;  // the chain's first texts
  };
  // Each entry gives the refused step, the errno and the outermost texts of the reported chain.
  // "create" appears twice because EACCES ends the attempt at once, while EEXIST draws new names
  // until they run out.
  const std::vector<Case> cases = {
      {"open", EACCES, {"shared-data-file-read path=" + path}},
      {"mkdir", EACCES, {"shared-data-parent-create path=" + folder, "fs-create-dir-error"}},
      {"create", EACCES, {"shared-data-temp-file-create path=" + folder}},
      {"write", EIO, {"shared-data-temp-file-write"}},
      {"fsync", EIO, {"shared-data-temp-file-sync"}},
      {"rename",
       EACCES,
       {"shared-data-file-persist path=" + path,
        "failed to persist temporary file: " + Error::os(EACCES).message()}},
      {"create",
       EEXIST,
       {"shared-data-temp-file-create path=" + folder, "too many temporary files exist"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.err));
    steps_.clear();
    steps_.fail(c.step, c.err);
    // Reports pile up over the cases, so each case is measured against the number present before
    // it.
    const std::size_t reported = reports_.reports().size();
    sync({"after " + std::to_string(++n)});
    const auto all = reports_.reports();
    ASSERT_EQ(all.size(), reported + 1);
    EXPECT_EQ(all.back().key, kSyncErrorKey);
    // Guards the indexing below. The chain may be longer than the listed texts; its deeper causes
    // are not compared.
    ASSERT_GE(all.back().causes.size(), c.outer.size());
    for (std::size_t i = 0; i < c.outer.size(); ++i)
      EXPECT_EQ(all.back().causes[i], c.outer[i]);
    EXPECT_EQ(read_file_bytes(file()), previous);
    EXPECT_TRUE(leftovers().empty());
    // Each draw asks the hook exactly once, so giving up after 65,536 names shows as 65,536
    // "create" steps.
    if (c.err == EEXIST) {
      EXPECT_EQ(steps_.count("create"), int(kTemporaryNameAttempts));
    }
  }
  // A failed write kept the last document as it was: the next sync of it writes again.
  steps_.clear();
  // "after 1" belonged to the first case, whose read was refused. Had a failure stored its bytes
  // as the last document, this sync would stop in memory and count no "create".
  sync({"after 1"});
  EXPECT_EQ(steps_.count("create"), 1);
  EXPECT_EQ(reports_.reports().size(), cases.size());
}

TEST_F(SharedDataWriterTest, ATakenTemporaryNameDrawsAgain) {
  int refused = 0;
  // The counter moves only on "create". Draws one and two see 0 and 1 and are refused; draw three
  // sees 2, passes and leaves the counter at 3.
  ScopedFsFault twice([&](std::string_view step, std::string_view) {
    return step == "create" && refused++ < 2 ? EEXIST : 0;
  });
  sync({"a"});
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(read_file_bytes(file()), bytes_of({"a"}));
  EXPECT_TRUE(reports_.keys().empty());
}

// The writer over a real saved-presets store and a stored manifest, as the application has them.
class SharedDataStoreTest : public ::testing::Test {
 protected:
  // The store is given the writer, so preset commands can trigger a sync. Both stores are then
  // registered because shared_data_sync_presets fetches them from the application.
  SharedDataStoreTest() {
    writer_ = std::make_shared<Writer>(*shared_data_writer_new(*f_.app));
    store_ = std::make_shared<mediapresets::Storage>(
        mediapresets::PresetRows(f_.table, mediapresets::testing::kDefaultPattern),
        predefinedpresets::storage::Storage(f_.manifest), writer_);
    f_.app->manage(store_);
    f_.app->manage(std::make_shared<remote_config_manifest::storage::Storage>(f_.manifest));
  }
  fs::path file() const { return writer_->shared().path; }
  // A manifest whose presets options the document can take (the usual test manifest's cannot).
  void store_manifest() {
    auto m = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(
            {{"predefined_presets", mediapresets::testing::kPredefinedV1},
             {"presets_options",
              R"({video: {sections: [{id: "quality", options: [{id: "low", type: "singleSelect"}]}]},
                  image: {sections: []}, gif: {sections: []}, pdf: {sections: []}})"}}));
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(m);
    f_.check(f_.run(service::kv_store::kv_store_set_text(
        f_.manifest.table(), remote_config_manifest::kManifestKey, wire::write_json(*m))));
  }
  // Gives "id=title" for each option in the order of the file. stored() does the same for the
  // store, so comparing the two checks order as well as content.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto doc = nlohmann::json::parse(read_file_bytes(file()));
    for (const auto& o : doc["reusable_presets"]["options"])
      out.push_back(o["id"].get<std::string>() + "=" + o["title"].get<std::string>());
    return out;
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    auto items = f_.run(mediapresets::media_presets_get_items(*store_));
    for (const auto& i : *items)
      out.push_back(i.id + "=" + i.display_name);
    return out;
  }

  mediapresets::testing::StoreFixture f_;
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<mediapresets::Storage> store_;
};

TEST_F(SharedDataStoreTest, AnUnreadableInputIsReportedOnceInItsOrderAndNothingIsWritten) {
  // Neither a saved list nor a manifest: the saved list is named.
  f_.run(writer_->shared_data_sync_presets());
  auto reports = f_.reports.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, kSyncErrorKey);
  EXPECT_EQ(reports[0].causes,
            (std::vector<std::string>{"shared-data-reusable-presets-options-build",
                                      "media-presets-shared-data-reusable-options",
                                      "media-presets-items-missing"}));
  // With a manifest but still no saved list, the sync fails again and adds exactly one report.
  f_.set_manifest(mediapresets::testing::kPredefinedV1);
  f_.run(writer_->shared_data_sync_presets());
  ASSERT_EQ(f_.reports.reports().size(), 2u);

  f_.set_manifest(std::nullopt);
  // An empty list is a valid one, so the first input now succeeds and the report moves on to the
  // presets options, whose manifest has just been removed.
  f_.put(std::string(mediapresets::kItemsKey), "[]");
  f_.run(writer_->shared_data_sync_presets());
  reports = f_.reports.reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].causes, (std::vector<std::string>{
                                   "shared-data-presets-options-build",
                                   "remote-config-manifest-not-found key=remote_config_manifest"}));
  EXPECT_FALSE(fs::exists(file()));
}

// Walks through start-up, create, rename, reorder and delete without calling a sync itself, so
// each match between file and store shows that the step published its own change.
TEST_F(SharedDataStoreTest, StartUpAndEveryListCommandLeaveTheStoresOrderInTheFile) {
  store_manifest();
  ASSERT_TRUE(f_.run(mediapresets::media_presets_store_init(f_.app, *store_)));
  ASSERT_TRUE(fs::exists(file())) << ::testing::PrintToString(f_.report_keys());
  EXPECT_EQ(listed(), stored());
  // Rules out that the two lists matched only because both were empty.
  ASSERT_EQ(listed().size(), 1u);

  using namespace mediapresets;
  auto localiser = std::make_shared<l10n::Localiser>(f_.localiser);
  auto analytics = std::make_shared<analytics::MediaPresetsAnalyticsCase>();
  ASSERT_TRUE(f_.run(
      feature_mediapresets_create_reusable_media_presets(store_, localiser, analytics, f_.app)));
  ASSERT_EQ(listed().size(), 2u);
  EXPECT_EQ(listed(), stored());

  // Fetched once, before the rename. The later commands use only the ids, which stay the same, so
  // the copy remains usable although its names and order go out of date.
  auto items = *f_.run(media_presets_get_items(*store_));
  ASSERT_TRUE(f_.run(feature_mediapresets_rename_reusable_media_presets(
      items[1].id, "Zweite", store_, localiser, analytics, f_.app)));
  EXPECT_EQ(listed(), stored());
  ASSERT_TRUE(f_.run(feature_mediapresets_reorder_reusable_media_presets(
      {items[1].id, items[0].id}, store_, localiser, analytics, f_.app)));
  EXPECT_EQ(listed(), stored());
  // Comparing with the store alone would also pass if the reorder had changed nothing; this pins
  // the renamed preset to the front.
  EXPECT_EQ(listed().front(), items[1].id + "=Zweite");
  ASSERT_TRUE(f_.run(feature_mediapresets_delete_reusable_media_presets(
      items[0].id, store_, localiser, analytics, f_.app)));
  EXPECT_EQ(listed(), (std::vector<std::string>{items[1].id + "=Zweite"}));
  EXPECT_TRUE(f_.reports.keys().empty());
}

// Renames the first preset 20 times and starts a sync after each rename without waiting for it.
// Which name ends up in the file is not checked: the inputs are read outside the lock, so the last
// sync to write need not have read the last name.
TEST_F(SharedDataStoreTest, OverlappingSyncsLeaveOneWholeDocument) {
  store_manifest();
  ASSERT_TRUE(f_.run(mediapresets::media_presets_store_init(f_.app, *store_)));
  std::atomic<int> done = 0;
  for (int i = 0; i < 20; ++i) {
    f_.run(mediapresets::media_presets_update_items(
        *store_, [i](auto& list) { list.front().display_name = "name " + std::to_string(i); }));
    // The lambda captures nothing and takes the writer and the counter as parameters. Parameters
    // live in the coroutine's frame, whereas captures would go with the temporary lambda at the
    // end of this statement.
    boost::asio::co_spawn(
        f_.rt.executor(),
        [](std::shared_ptr<Writer> w, std::atomic<int>& d) -> boost::asio::awaitable<void> {
          co_await w->shared_data_sync_presets();
          ++d;
        }(writer_, done),
        boost::asio::detached);
  }
  // Waits for the detached syncs in steps of 5 ms, at most 2,000 of them, so about ten seconds
  // before the test fails.
  for (int i = 0; i < 2000 && done < 20; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(done, 20);
  // Parsing without exceptions turns cut-off or mixed text into a discarded value, which the next
  // check reports as a plain failure.
  const auto doc = nlohmann::json::parse(read_file_bytes(file()), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["version"], "1");
  EXPECT_TRUE(f_.reports.keys().empty());
}

}  // namespace
}  // namespace tw::features::shareddata
