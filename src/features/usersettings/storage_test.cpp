// The user-settings store: the per-media-type keys, every typed read's default and its handling
// of rows that do not decode, the concurrency read with its reports, and a table that cannot be
// created.
#include "features/usersettings/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "features/analytics/report.h"
#include "features/usersettings/test_support.h"

namespace tw::features::usersettings {
namespace {

using analytics::ScopedRecordingReports;
using common::MediaType;
using testing::LogLines;
using testing::SettingsFixture;

// One typed read, its key and its result as compact JSON.
struct TypedRead {
  // The exact row key. Cases find their read by it and failure messages print it.
  std::string key;
  // Takes the fixture as an argument, so one list can run against a store with a table, without
  // one, or one that cannot be opened.
  std::function<std::string(SettingsFixture&)> read;
  // Compared as text, so it must match the writer's compact form exactly, with no spaces and the
  // same field order.
  std::string default_json;
};

// Turns a read of any result type into one that answers JSON text, so that booleans, lists, depths
// and counters fit in a single list. T is deduced from the function pointer.
template <class T>
std::function<std::string(SettingsFixture&)> reader(
    boost::asio::awaitable<T> (*read)(storage::Storage)) {
  // The pointer is captured by value because the lambda outlives this call. The fixture is passed
  // in at each run and must be alive then.
  return [read](SettingsFixture& f) { return wire::write_json(f.run(read(f.store))); };
}

// Builds a fresh list on every call. The concurrency read is left out because its fallback depends
// on the manifest and it sends reports, which the tests looping over this list rule out.
std::vector<TypedRead> typed_reads() {
  using namespace storage;
  // Three switches are on by default and the other eight are off. A new typed read belongs here to
  // be covered by the empty-table, missing-table and unopenable-store tests together.
  std::vector<TypedRead> reads = {
      {"analytics_enabled", reader(&usersettings_get_analytics_enabled), "true"},
      {"retry_larger_outputs_enabled", reader(&usersettings_get_retry_larger_outputs_enabled),
       "true"},
      {"enable_drop_directories", reader(&usersettings_get_enable_drop_directories), "true"},
      {"hardware_acceleration", reader(&usersettings_get_hardware_acceleration_enabled), "false"},
      {"jobs_debug_mode_enabled", reader(&usersettings_get_jobs_debug_mode_enabled), "false"},
      {"output_files_to_clipboard_on_complete_enabled",
       reader(&usersettings_get_output_files_to_clipboard_on_complete_enabled), "false"},
      {"clipboard_auto_compression_enabled",
       reader(&usersettings_get_clipboard_auto_compression_enabled), "false"},
      {"clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled",
       reader(&usersettings_get_clipboard_auto_compression_output_files_to_clipboard_enabled),
       "false"},
      {"deeplink_compression_show_popover_enabled",
       reader(&usersettings_get_deeplink_compression_show_popover_enabled), "false"},
      {"enable_watch_directories", reader(&usersettings_get_enable_watch_directories), "false"},
      {"watch_directories_show_popover_enabled",
       reader(&usersettings_get_watch_directories_show_popover_enabled), "false"},
      {"clipboard_auto_compression_media_types",
       reader(&usersettings_get_clipboard_auto_compression_media_types),
       R"(["video","image","gif","pdf"])"},
      {"drop_directories_media_types", reader(&usersettings_get_drop_directories_media_types),
       R"(["video","image","gif","pdf"])"},
      {"drop_directories_depth", reader(&usersettings_get_drop_directories_depth),
       R"({"type":"limited","depth":1})"},
      {"main_window_file_drop_behaviour", reader(&usersettings_get_main_window_file_drop_behaviour),
       R"("add")"},
      {"output_file_counter", reader(&usersettings_get_output_file_counter), "1"},
  };
  // The preferred extension also needs a media type, so it does not fit reader(). Each type gets
  // its own lambda, and "null" is how an empty optional is written.
  for (auto type : common::kAllMediaTypes) {
    reads.push_back({preferred_extension_key(type),
                     [type](SettingsFixture& f) {
                       return wire::write_json(
                           f.run(usersettings_get_preferred_extension(f.store, type)));
                     },
                     "null"});
  }
  return reads;
}

// Returns a reference into the given vector, which must outlive its use.
const TypedRead& read_of(const std::vector<TypedRead>& reads, std::string_view key) {
  for (const auto& r : reads)
    if (r.key == key) return r;
  // A misspelt key in a case stops the test with the key's name instead of passing unnoticed.
  throw std::runtime_error("no read of " + std::string(key));
}

TEST(UserSettingsKeysTest, EachFamilyHasExactlyItsFourKeys) {
  // The keys are spelled out rather than computed, since a stored row is found by its exact text.
  // Note the single underscore before MediaType in the first family and the double one in the
  // second.
  const std::tuple<MediaType, std::string, std::string> rows[] = {
      {MediaType::video, "preferred_extension_MediaType::Video",
       "media_type_concurrent_jobs__MediaType::Video"},
      {MediaType::image, "preferred_extension_MediaType::Image",
       "media_type_concurrent_jobs__MediaType::Image"},
      {MediaType::gif, "preferred_extension_MediaType::Gif",
       "media_type_concurrent_jobs__MediaType::Gif"},
      {MediaType::pdf, "preferred_extension_MediaType::Pdf",
       "media_type_concurrent_jobs__MediaType::Pdf"},
  };
  for (const auto& [type, preferred, concurrent] : rows) {
    EXPECT_EQ(preferred_extension_key(type), preferred);
    EXPECT_EQ(concurrent_jobs_key(type), concurrent);
  }
}

// The look-alikes differ by one underscore, by letter case or by the missing MediaType:: part.
// Their values would decode well, so a read that matched one would answer 7 or gif-extension and
// fail the test.
TEST(UserSettingsStorageTest, RowsUnderLookAlikeKeysAreNeverRead) {
  SettingsFixture f;
  f.store_manifest();  // gif: 2
  for (const char* key :
       {"media_type_concurrent_jobs_gif", "media_type_concurrent_jobs_MediaType::Gif",
        "media_type_concurrent_jobs__gif", "media_type_concurrent_jobs__Gif"})
    f.put(key, "7");
  for (const char* key : {"preferred_extension_gif", "preferred_extension__MediaType::Gif"})
    f.put(key, R"("gif-extension")");
  // The 2 comes from the manifest, which shows that none of the rows holding 7 was used.
  EXPECT_EQ(f.run(storage::usersettings_get_concurrent_jobs(f.store, MediaType::gif)), 2u);
  EXPECT_EQ(f.run(storage::usersettings_get_preferred_extension(f.store, MediaType::gif)),
            std::nullopt);

  // The look-alike rows are still stored here, so the write and the read after it must both use
  // the exact key.
  ASSERT_TRUE(
      f.run(storage::usersettings_set_preferred_extension(f.store, MediaType::gif, "gif-x")));
  EXPECT_EQ(f.text("preferred_extension_MediaType::Gif"), R"("gif-x")");
  EXPECT_EQ(f.run(storage::usersettings_get_preferred_extension(f.store, MediaType::gif)), "gif-x");
  // Writing the gif preference must leave the other types without one.
  EXPECT_EQ(f.run(storage::usersettings_get_preferred_extension(f.store, MediaType::video)),
            std::nullopt);
}

TEST(UserSettingsStorageTest, AnEmptyTableGivesEveryDefault) {
  SettingsFixture f;
  for (const auto& r : typed_reads())
    EXPECT_EQ(r.read(f), r.default_json) << r.key;
}

TEST(UserSettingsStorageTest, UndecodableRowsGiveTheDefaultWithoutLogOrReport) {
  // One stored row and what its read must answer. Each case is alone in the table while it is
  // read.
  struct Case {
    std::string key;
    std::string stored;
    // The bare word cannot clash with a real answer, because a JSON string would carry its own
    // quotes.
    std::string read;  // compact JSON; "default" for the read's default
  };
  // One unknown media type drops the whole list, while an empty list and repeated types are kept
  // as stored. For the depth, field order and unknown fields do not matter, but a repeated field,
  // a missing depth or a negative one gives the default. Enum names are case-sensitive.
  std::vector<Case> cases = {
      {"analytics_enabled", "false", "false"},
      {"drop_directories_media_types", R"(["video","audio"])", "default"},
      {"clipboard_auto_compression_media_types", R"(["video","audio"])", "default"},
      {"drop_directories_media_types", "[]", "[]"},
      {"clipboard_auto_compression_media_types", R"(["gif","gif"])", R"(["gif","gif"])"},
      {"drop_directories_depth", R"({"type":"limited"})", "default"},
      {"drop_directories_depth", R"({"type":"unlimited","x":1})", R"({"type":"unlimited"})"},
      {"drop_directories_depth", R"({"type":"Unlimited"})", "default"},
      {"drop_directories_depth", R"({"depth":3,"type":"limited","x":[]})",
       R"({"type":"limited","depth":3})"},
      {"drop_directories_depth", R"({"type":"limited","depth":2,"depth":3})", "default"},
      {"drop_directories_depth", R"({"type":"limited","depth":-1})", "default"},
      {"main_window_file_drop_behaviour", R"("Replace")", "default"},
      {"main_window_file_drop_behaviour", R"("replace")", R"("replace")"},
      {"output_file_counter", "0", "0"},
      {"output_file_counter", "-1", "default"},
      {"output_file_counter", "2.5", "default"},
      {"preferred_extension_MediaType::Pdf", "5", "default"},
      {"preferred_extension_MediaType::Pdf", R"("")", R"("")"},
  };
  // Kept in a variable because read_of() hands out references into it.
  const auto reads = typed_reads();
  for (const auto& r : reads) {
    // Picks the boolean reads by their default text. Each of the eleven gets four more rows, 44 in
    // all, so that neither 1 nor null is taken for a boolean.
    if (r.default_json != "true" && r.default_json != "false") continue;
    for (const char* stored : {R"("yes")", "null", "1", "not json"})
      cases.push_back({r.key, stored, "default"});
  }
  SettingsFixture f;
  // The recorder and the log capture start before the first read and span the whole loop, so one
  // check at the end covers all cases.
  ScopedRecordingReports reports;
  LogLines log;
  for (const auto& c : cases) {
    const auto& r = read_of(reads, c.key);
    f.put(c.key, c.stored);
    EXPECT_EQ(r.read(f), c.read == "default" ? r.default_json : c.read) << c.key << " " << c.stored;
    // Leaves the table empty for the next case, which may use another key.
    f.remove(c.key);
  }
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(log.text(), "");
}

// The setters do not check or adjust what they are given: a counter of 0 is stored although the
// default is 1.
TEST(UserSettingsStorageTest, TheCounterAndThePreferredExtensionAreWrittenAsGiven) {
  SettingsFixture f;
  ASSERT_TRUE(f.run(storage::usersettings_set_output_file_counter(f.store, 0)));
  EXPECT_EQ(f.text("output_file_counter"), "0");
  // This is the largest 64-bit unsigned value. Passing through a signed integer or a double on the
  // way would change it, so it is also read back.
  ASSERT_TRUE(f.run(storage::usersettings_set_output_file_counter(f.store, 18446744073709551615u)));
  EXPECT_EQ(f.run(storage::usersettings_get_output_file_counter(f.store)), 18446744073709551615u);
  // The name matches no real extension and holds quotes, which shows that it is not looked up in a
  // list and that the row is escaped as JSON.
  ASSERT_TRUE(f.run(storage::usersettings_set_preferred_extension(f.store, MediaType::video,
                                                                  "no such \"extension\"")));
  EXPECT_EQ(f.text("preferred_extension_MediaType::Video"), R"("no such \"extension\"")");
}

// The match is exact: another letter case or a trailing space keeps the row, and so does a row
// such as [1] that is not a string.
TEST(UserSettingsStorageTest, ThePreferenceIsRemovedOnlyWhenItNamesTheExtension) {
  struct Case {
    std::optional<std::string> stored;  // the row's text, none for no row
    bool removed;
  };
  const Case cases[] = {
      {R"("sample-ext")", true},
      {R"("other-ext")", false},
      {R"("Sample-ext")", false},
      {R"("sample-ext ")", false},
      {"[1]", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so a row kept by one case cannot reach the next.
    SettingsFixture f;
    f.set("preferred_extension_MediaType::Gif", c.stored);
    // The same extension under another type, which would vanish if the removal ignored its media
    // type argument.
    f.put("preferred_extension_MediaType::Video", R"("sample-ext")");
    auto r = f.run(storage::usersettings_remove_preferred_extension_if_equals(
        f.store, MediaType::gif, "sample-ext"));
    // Finding nothing to remove is a success, also for an absent or undecodable row.
    ASSERT_TRUE(r) << r.error().full_text();
    // A kept row must still have its original text, not a rewritten form of it.
    EXPECT_EQ(f.text("preferred_extension_MediaType::Gif"), c.removed ? std::nullopt : c.stored)
        << c.stored.value_or("no row");
    EXPECT_EQ(f.text("preferred_extension_MediaType::Video"), R"("sample-ext")");
  }
  // A failed delete is returned.
  SettingsFixture f;
  f.put("preferred_extension_MediaType::Gif", R"("sample-ext")");
  // The trigger aborts deletes on the table, so the stored row matches and can be read, and only
  // the removal itself fails.
  f.sql(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON user_settings "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = f.run(storage::usersettings_remove_preferred_extension_if_equals(f.store, MediaType::gif,
                                                                            "sample-ext"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "kv-store-delete");
}

// The row wins, then the manifest's default, then 1. A stored -1 without a manifest passes through
// all three: the row is reported, the missing default is reported, and the answer is 1.
TEST(UserSettingsStorageTest, ConcurrencyComesFromTheRowTheManifestOrOneWithItsReports) {
  struct Case {
    std::optional<std::string> row;
    bool manifest;
    std::uint64_t jobs;
    // The expected report keys in the order they are sent.
    std::vector<std::string> reports;
  };
  const std::string bad = "user-settings-get-concurrent-jobs-error";
  const std::string no_default = "user-settings-get-default-concurrent-jobs-error";
  // A stored 0 is a real value and does not fall back, with or without a manifest. An absent row
  // is normal and gives no report as long as the manifest can answer.
  const Case cases[] = {
      {std::nullopt, true, 2, {}},
      {"5", true, 5, {}},
      {"0", true, 0, {}},
      {"0", false, 0, {}},
      {"-1", true, 2, {bad}},
      {"2.5", true, 2, {bad}},
      {R"("3")", true, 2, {bad}},
      {std::nullopt, false, 1, {no_default}},
      {"-1", false, 1, {bad, no_default}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.value_or("(no row)") + (c.manifest ? " with manifest" : " no manifest"));
    SettingsFixture f;
    if (c.manifest) f.store_manifest();  // video 1, image 4, gif 2, pdf 2
    f.set(concurrent_jobs_key(MediaType::gif), c.row);
    // Created after the rows are set up and anew for each case, so it holds only what this read
    // reports.
    ScopedRecordingReports reports;
    EXPECT_EQ(f.run(storage::usersettings_get_concurrent_jobs(f.store, MediaType::gif)), c.jobs);
    EXPECT_EQ(reports.keys(), c.reports);
    // The emptiness check must come first, as it guards the index. The first cause has to name the
    // key of the row that did not decode.
    if (!c.reports.empty() && c.reports[0] == bad) {
      EXPECT_EQ(reports.reports()[0].causes[0],
                "kv-store-get-deserialize key=media_type_concurrent_jobs__MediaType::Gif");
    }
  }
  SettingsFixture f;
  f.store_manifest();
  const std::pair<MediaType, std::uint64_t> defaults[] = {
      {MediaType::video, 1}, {MediaType::image, 4}, {MediaType::gif, 2}, {MediaType::pdf, 2}};
  // With no rows stored, the general read and the default read must agree for each type.
  for (auto [type, jobs] : defaults) {
    EXPECT_EQ(f.run(storage::usersettings_get_concurrent_jobs(f.store, type)), jobs);
    EXPECT_EQ(f.run(storage::usersettings_get_default_concurrent_jobs(f.store, type)), jobs);
  }
}

// The four counts read together answer what four single reads answer, with the same reports in
// the same order: whether a row is stored, unreadable or absent, with or without a manifest, and
// when the table cannot be read at all.
TEST(UserSettingsStorageTest, AllFourCountsAreReadAsFourSingleReadsWouldReadThem) {
  struct Case {
    const char* name;
    SettingsFixture::Kind kind;
    bool manifest;
    // A type missing from the map gets no row at all.
    std::map<MediaType, std::optional<std::string>> rows;
  };
  // In "mixed with manifest" video is 3 from its row, image 4 and pdf 2 come from the manifest,
  // and gif falls from the bad -1 to 2 with a report. Without a manifest, the quoted "4" for image
  // does not decode and gives 1.
  const Case cases[] = {
      {"all stored",
       SettingsFixture::kWithTable,
       false,
       {{MediaType::video, "3"},
        {MediaType::image, "0"},
        {MediaType::gif, "7"},
        {MediaType::pdf, "1"}}},
      {"mixed with manifest",
       SettingsFixture::kWithTable,
       true,
       {{MediaType::video, "3"}, {MediaType::gif, "-1"}}},
      {"mixed without manifest",
       SettingsFixture::kWithTable,
       false,
       {{MediaType::image, R"("4")"}, {MediaType::pdf, "2"}}},
      {"nothing stored", SettingsFixture::kWithTable, true, {}},
      {"no table", SettingsFixture::kWithoutTable, true, {}},
      {"unopenable", SettingsFixture::kUnopenable, false, {}},
  };
  // Reduces each report to its key and causes, copied out so that two recordings can be compared
  // with ==.
  const auto chains = [](const ScopedRecordingReports& reports) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& r : reports.reports())
      out.emplace_back(r.key, r.causes);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture f(c.kind);
    if (c.manifest) f.store_manifest();
    for (const auto& [type, row] : c.rows)
      f.set(concurrent_jobs_key(type), row);

    std::map<MediaType, std::uint64_t> single;
    ScopedRecordingReports single_reports;
    // The single reads set the expectation, so no counts are written out here. This loop's order
    // is also the order in which the combined read has to report.
    for (const MediaType type : common::kAllMediaTypes)
      single[type] = f.run(storage::usersettings_get_concurrent_jobs(f.store, type));
    // Taken before the second recorder exists, so it holds the reports of the single reads alone.
    const auto expected = chains(single_reports);

    ScopedRecordingReports all_reports;
    EXPECT_EQ(f.run(storage::usersettings_get_all_concurrent_jobs(f.store)), single);
    EXPECT_EQ(chains(all_reports), expected);
  }
}

TEST(UserSettingsStorageTest, WithoutATableReadsGiveTheirDefaultsAndInitCreatesIt) {
  SettingsFixture f(SettingsFixture::kWithoutTable);
  ScopedRecordingReports reports;
  for (const auto& r : typed_reads())
    EXPECT_EQ(r.read(f), r.default_json) << r.key;
  EXPECT_TRUE(reports.keys().empty());
  ASSERT_TRUE(f.run(storage::user_settings_store_init_table(f.store)));
  // A second call must succeed and change nothing, since the table may be there from an earlier
  // run.
  ASSERT_TRUE(f.run(storage::user_settings_store_init_table(f.store)));  // exists already
  f.put("analytics_enabled", "false");
  // The temporary list lives until the end of this full expression, which keeps the returned
  // reference valid for the read.
  EXPECT_EQ(read_of(typed_reads(), "analytics_enabled").read(f), "false");
}

TEST(UserSettingsStorageTest, ATableThatCannotBeCreatedFailsInitGivesDefaultsAndFailsWrites) {
  SettingsFixture f(SettingsFixture::kUnopenable);
  auto init = f.run(storage::user_settings_store_init_table(f.store));
  ASSERT_FALSE(init);
  // Must come before the slice below, which starts one past the beginning of the chain.
  ASSERT_GE(init.error().chain().size(), 2u);
  EXPECT_EQ(init.error().message(), "user-settings-store-init-table");
  // The chain without init's own outer entry, leaving the underlying store error that the writes
  // are compared with.
  const std::vector<std::string> store_error(init.error().chain().begin() + 1,
                                             init.error().chain().end());

  ScopedRecordingReports reports;
  for (const auto& r : typed_reads())
    EXPECT_EQ(r.read(f), r.default_json) << r.key;
  EXPECT_TRUE(reports.keys().empty());
  // The concurrency read reports both its row and the manifest it cannot read.
  EXPECT_EQ(f.run(storage::usersettings_get_concurrent_jobs(f.store, MediaType::video)), 1u);
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"user-settings-get-concurrent-jobs-error",
                                                      "user-settings-get-default-concurrent-jobs-"
                                                      "error"}));

  // Reads hide the broken store behind defaults, but writes must fail, and with the bare store
  // error, adding no context of their own.
  for (auto write :
       {f.run(storage::usersettings_set_output_file_counter(f.store, 4)),
        f.run(storage::usersettings_set_preferred_extension(f.store, MediaType::pdf, "pdf"))}) {
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().chain(), store_error);
  }
}

TEST(UserSettingsStorageTest, TheStoreNameIsCheckedAndTheStoreIsTheHardwareAccelerationReader) {
  SettingsFixture f;
  // The space makes the table name invalid. The store is refused on construction, before any read
  // or write.
  auto bad = storage::user_settings_store_new(f.db, "User Settings", f.manifest_store);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), (std::vector<std::string>{"store-init-user-settings",
                                                           "kv-store-invalid-table-name User "
                                                           "Settings"}));
  // A copy of the store, used through the interface. It sees the row put through the fixture
  // afterwards, so copies share the table and do not keep a snapshot.
  std::shared_ptr<UserSettingsReader> reader = std::make_shared<storage::Storage>(f.store);
  EXPECT_FALSE(f.run(reader->usersettings_get_hardware_acceleration_enabled()));
  f.put("hardware_acceleration", "true");
  EXPECT_TRUE(f.run(reader->usersettings_get_hardware_acceleration_enabled()));
}

}  // namespace
}  // namespace tw::features::usersettings
