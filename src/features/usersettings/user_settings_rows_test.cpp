/*
 * Checks the typed readers and writers of user-settings rows against a real key-value table kept
 * in a temporary directory. Reader tests put raw JSON text into the table and compare the typed
 * answer; writer tests call the typed setter and compare the raw text left behind, so both the
 * stored form and the fallback for odd rows are pinned down. Coroutines are run to their end while
 * the test thread blocks. Rows last from step to step within one test, so the order of steps
 * matters there, while each test gets its own fixture and database.
 */
#include "features/usersettings/user_settings_rows.h"

#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <future>

namespace tw::features::usersettings {
namespace {

namespace kv = service::kv_store;
using common::MediaType;

class UserSettingsRowsTest : public ::testing::Test {
 protected:
  // The table has to exist before a test touches a row. The checks are EXPECT because gtest's
  // ASSERT macros return from the enclosing function, which a constructor does not allow.
  UserSettingsRowsTest() {
    auto t = kv::kv_store_table_new(db_, "user_settings");
    EXPECT_TRUE(t);
    rows_.emplace(*t);
    EXPECT_TRUE(run(kv::kv_store_create_table(*t)));
  }
  // Blocks the calling thread until the task finishes on the callers_ pool. Several threads may be
  // in here at once, as the concurrency test needs.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers_.get_executor(), std::move(task));
  }
  // The text goes in as it stands, so a JSON string must bring its own quotes: R"("video")" stores
  // seven characters, quotes included.
  void put(std::string_view key, const std::string& text) {
    ASSERT_TRUE(run(kv::kv_store_set_text(rows_->table(), std::string(key), text)));
  }
  void remove(std::string_view key) {
    ASSERT_TRUE(run(kv::kv_store_delete(rows_->table(), std::string(key))));
  }
  // The star unwraps the store's result; the optional left over tells an absent row (nullopt) from
  // a row with text.
  std::optional<std::string> text(std::string_view key) {
    return *run(kv::kv_store_get_text(rows_->table(), std::string(key)));
  }

  // Declaration order matters, since members are destroyed in reverse: the database goes before
  // the pool whose executor it was given, and both go before the directory that holds its file.
  service::sql::testing::TempDir dir_{"user-settings-rows"};
  boost::asio::thread_pool callers_{2};
  boost::asio::thread_pool blocking_{2};
  service::sql::DatabaseEncryptionKey key_{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  kv::KvDatabase db_{(dir_.path() / "kv.db").string(), key_, false, blocking_.get_executor()};
  std::optional<UserSettingsRows> rows_;
};

TEST_F(UserSettingsRowsTest, MediaTypeLists) {
  const std::vector<MediaType> all = {MediaType::video, MediaType::image, MediaType::gif,
                                      MediaType::pdf};
  // A list is taken whole or not at all: one unknown name such as "movie", a wrong letter case or
  // a value that is not an array gives all four types. An empty array is a valid choice and stays
  // empty, and repeats and order are kept.
  const std::vector<std::pair<std::optional<std::string>, std::vector<MediaType>>> cases = {
      {std::nullopt, all},
      {R"("video")", all},
      {R"(["video","movie"])", all},
      {R"(["Video"])", all},
      {R"({"video":null})", all},
      {R"([])", {}},
      {R"(["gif","gif"])", {MediaType::gif, MediaType::gif}},
      {R"( ["pdf","image"] )", {MediaType::pdf, MediaType::image}},
  };
  for (auto key : {kClipboardAutoCompressionMediaTypesKey, kDropDirectoriesMediaTypesKey}) {
    for (const auto& [stored, expected] : cases) {
      if (stored) {
        put(key, *stored);
      } else {
        // The first case removes a row that was never written, so deleting a missing key has to
        // succeed.
        remove(key);
      }
      EXPECT_EQ(run(usersettings_get_media_types(*rows_, key)), expected)
          << key << " " << stored.value_or("(absent)");
    }
  }
  // The order given is the order stored: gif stays ahead of video, although the full default list
  // starts with video.
  ASSERT_TRUE(run(usersettings_set_media_types(*rows_, kDropDirectoriesMediaTypesKey,
                                               {MediaType::gif, MediaType::video})));
  EXPECT_EQ(text(kDropDirectoriesMediaTypesKey), R"(["gif","video"])");
}

TEST_F(UserSettingsRowsTest, TheModeRowDecidesWhenItReadsElseTheLegacyFlag) {
  using enum MediaNotificationsMode;
  struct Case {
    std::optional<std::string> mode, legacy;
    MediaNotificationsMode expected;
  };
  // With "Always" the capital letter makes the mode row unreadable, so the legacy "true" decides
  // and the answer is always. A readable "never" wins over the same legacy "true". A legacy value
  // that is no boolean, such as the string "yes", counts as never.
  const std::vector<Case> cases = {
      {std::nullopt, "true", always},
      {std::nullopt, "false", never},
      {std::nullopt, std::nullopt, never},
      {R"("Always")", "true", always},
      {R"("never")", "true", never},
      {R"("afterFiveSeconds")", std::nullopt, afterFiveSeconds},
      {std::nullopt, R"("yes")", never},
  };
  for (const auto& c : cases) {
    // Both rows are written or removed for each case, so nothing from the case before can decide
    // the answer.
    for (const auto& [key, value] : {std::pair{kNotificationsOnCompleteModeKey, c.mode},
                                     std::pair{kNotificationsOnCompleteEnabledKey, c.legacy}}) {
      if (value) {
        put(key, *value);
      } else {
        remove(key);
      }
    }
    EXPECT_EQ(run(usersettings_get_notifications_on_complete_mode(*rows_)), c.expected)
        << c.mode.value_or("-") << " / " << c.legacy.value_or("-");
  }
  // The legacy row is filled first, so its absence afterwards shows that the setter removed it.
  put(kNotificationsOnCompleteEnabledKey, "true");
  ASSERT_TRUE(run(usersettings_set_notifications_on_complete_mode(*rows_, never)));
  EXPECT_EQ(text(kNotificationsOnCompleteEnabledKey), std::nullopt);
  EXPECT_EQ(text(kNotificationsOnCompleteModeKey), R"("never")");
  EXPECT_EQ(run(usersettings_get_notifications_on_complete_mode(*rows_)), never);
}

TEST_F(UserSettingsRowsTest, Shortcuts) {
  // No row, a JSON null and a value of another type all read as no shortcut, but an empty string
  // is handed back as an empty string.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {R"("")", ""},
      {R"("Ctrl+Shift+K")", "Ctrl+Shift+K"},
  };
  for (const auto& [stored, expected] : cases) {
    if (stored) {
      put(kShowPopoverShortcutKey, *stored);
    } else {
      remove(kShowPopoverShortcutKey);
    }
    EXPECT_EQ(run(usersettings_get_shortcut(*rows_, kShowPopoverShortcutKey)), expected)
        << stored.value_or("(absent)");
  }
  // Clearing a shortcut stores a JSON null instead of deleting the row; the cases above show that
  // both read the same.
  ASSERT_TRUE(run(usersettings_set_shortcut(*rows_, kShowMainWindowShortcutKey, std::nullopt)));
  EXPECT_EQ(text(kShowMainWindowShortcutKey), "null");
}

TEST_F(UserSettingsRowsTest, BannersAreTrimmedSetOnceAndAnEmptyIdTouchesNothing) {
  EXPECT_TRUE(run(usersettings_get_closed_banner_ids(*rows_)).empty());
  put(kClosedBannerIdsKey, R"(["a","a","b"])");
  EXPECT_EQ(run(usersettings_get_closed_banner_ids(*rows_)), (std::set<std::string>{"a", "b"}));
  ASSERT_TRUE(run(usersettings_set_banner_closed(*rows_, "  results-banner\t", true)));
  EXPECT_EQ(run(usersettings_get_closed_banner_ids(*rows_)),
            (std::set<std::string>{"a", "b", "results-banner"}));
  // Reopening a banner that was not closed succeeds and leaves the three ids in place.
  ASSERT_TRUE(run(usersettings_set_banner_closed(*rows_, "not-there", false)));
  EXPECT_EQ(run(usersettings_get_closed_banner_ids(*rows_)).size(), 3u);
  // The row began with "a" twice; one removal leaves no copy of it.
  ASSERT_TRUE(run(usersettings_set_banner_closed(*rows_, "a", false)));
  EXPECT_EQ(text(kClosedBannerIdsKey), R"(["b","results-banner"])");

  auto empty = run(usersettings_set_banner_closed(*rows_, " \n ", true));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full_text(), "user-settings-set-banner-closed-empty-id");

  // This id also has a boolean row of its own, which the listing adds to the ids of the set.
  ASSERT_TRUE(run(usersettings_set_banner_closed(*rows_, "notifications-suggestion", true)));
  EXPECT_EQ(text(kNotificationsSuggestionDismissedKey), "true");

  put(kClosedBannerIdsKey, "{}");  // the listing drops the set, the boolean still counts
  EXPECT_EQ(run(usersettings_get_closed_banner_ids(*rows_)),
            (std::set<std::string>{"notifications-suggestion"}));
  // Listing puts up with the unreadable "{}", but a change has to build on the stored set, so it
  // fails with the key of that read.
  auto broken = run(usersettings_set_banner_closed(*rows_, "x", true));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "user-settings-get-closed-banner-ids");
}

// Adding an id means reading the set, extending it and writing it back. If two changes overlapped,
// the later write would drop the other's id and fewer than 20 would remain.
TEST_F(UserSettingsRowsTest, ConcurrentBannerChangesLoseNothing) {
  std::vector<std::future<Result<void>>> changes;
  for (int i = 0; i < 20; ++i) {
    // The async policy forces a thread for each change; deferred tasks would run one after another
    // inside get() and never overlap.
    changes.push_back(std::async(std::launch::async, [this, i] {
      return run(usersettings_set_banner_closed(*rows_, "banner-" + std::to_string(i), true));
    }));
  }
  for (auto& c : changes)
    ASSERT_TRUE(c.get());
  EXPECT_EQ(run(usersettings_get_closed_banner_ids(*rows_)).size(), 20u);
}

}  // namespace
}  // namespace tw::features::usersettings
