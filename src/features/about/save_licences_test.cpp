// Saving the licence texts through the settings window's IPC, the user's choice in the save
// dialog scripted, into a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "features/about/test_support.h"
#include "support/file_tree.h"
#include "zodovud/path/fs.h"

namespace tw::features::about {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tw::testing::read_file_bytes;

// Directory iteration has no fixed order, so the names are sorted and can be compared with a
// literal list. An empty folder gives an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class AboutSaveLicencesTest : public ::testing::Test {
 protected:
  // The folder has to exist before any save, and names_in throws on a missing one. Members are
  // initialised before this body runs, so folder_ already has its value.
  AboutSaveLicencesTest() { fs::create_directories(folder_); }
  // Unwraps each recorded dialog as a save dialog. std::get throws when another kind of dialog was
  // asked, so a wrong kind fails the test instead of being skipped.
  std::vector<platform::dialogs::SaveOptions> asked() const {
    std::vector<platform::dialogs::SaveOptions> out;
    for (const auto& a : f_.dialogs_->asked())
      out.push_back(std::get<platform::dialogs::SaveOptions>(a));
    return out;
  }

  // Must stay declared before folder_, whose initialiser reads the temporary root out of it.
  testing::AboutFixture f_;
  fs::path folder_ = f_.kv_.xdg.root() / "saved";
};

TEST_F(AboutSaveLicencesTest, TheTextAndNameComeFromTheCallOrTheStoreAndTheChoiceIsWritten) {
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> stored;
    std::string proposed;
    std::string written;
  };
  // A null argument counts as not given, so the stored text and the default name step in. An empty
  // text counts as given: the last case has "# stored\n" in the store and still writes an empty
  // file.
  const Case cases[] = {
      {"both given, nothing stored",
       {{"markdown", "# ffmpeg\n"}, {"fileName", "ffmpeg licence"}},
       std::nullopt,
       "ffmpeg licence",
       "# ffmpeg\n"},
      {"neither given", Json::object(), "# stored\n", "tarnwhistle-open-source-licences.md",
       "# stored\n"},
      {"nulls",
       {{"markdown", nullptr}, {"fileName", nullptr}},
       "# stored\n",
       "tarnwhistle-open-source-licences.md",
       "# stored\n"},
      {"an empty text",
       {{"markdown", ""}},
       "# stored\n",
       "tarnwhistle-open-source-licences.md",
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the table is dropped to keep one case's row from
    // reaching the next. In the first case no row exists, which shows that a text passed in the
    // call needs nothing stored.
    f_.kv_.sql("DROP TABLE IF EXISTS \"about\"");
    // Rows hold JSON text, so the string is stored with its quotes and escapes, not raw.
    if (c.stored) f_.put(storage::kLicencesMarkdownKey, nlohmann::json(*c.stored).dump());
    // Each case gets its own file, file-1.md to file-4.md, so a save that wrote nothing cannot
    // pass on the content of the case before.
    const fs::path target = folder_ / ("file-" + std::to_string(++n) + ".md");
    f_.dialogs_->answer_save(target);
    // The dialog record grows across cases, so the check is for exactly one more entry, not for a
    // fixed count.
    const std::size_t before = asked().size();
    auto answer = f_.call("feature_about_save_licences_markdown", c.args);
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, true);
    ASSERT_EQ(asked().size(), before + 1);
    const auto options = asked().back();
    EXPECT_EQ(options.file_name, c.proposed);
    // The dialog belongs to the window that made the call; call() uses "settings" unless told
    // otherwise.
    EXPECT_EQ(options.owner, "settings");
    EXPECT_EQ(options.title, "");
    EXPECT_TRUE(options.filters.empty());
    EXPECT_FALSE(options.directory);
    EXPECT_EQ(read_file_bytes(target), c.written);
  }
  EXPECT_TRUE(f_.reports_.keys().empty());
}

TEST_F(AboutSaveLicencesTest, NothingStoredFailsBeforeTheDialogAndACancelWritesNothing) {
  // No dialog answer is scripted yet, and the record is still empty afterwards: the missing text
  // is found before the user is asked anything.
  auto nothing = f_.call("feature_about_save_licences_markdown", Json::object(), "main");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(),
            "about-store-get-licences-markdown-error: key=licences_markdown");
  EXPECT_TRUE(f_.dialogs_->asked().empty());

  // An empty choice stands for the user cancelling. It comes back as a successful false, not as an
  // error, and creates no file.
  f_.dialogs_->answer_save(std::nullopt);
  auto cancelled = f_.call("feature_about_save_licences_markdown", {{"markdown", "x"}}, "main");
  ASSERT_TRUE(cancelled) << cancelled.error().full_text();
  EXPECT_EQ(*cancelled, false);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].owner, "main");
  EXPECT_TRUE(names_in(folder_).empty());
  EXPECT_TRUE(f_.reports_.keys().empty());
}

TEST_F(AboutSaveLicencesTest, AFailedWriteNamesThePathAndLeavesAnEarlierFileWhole) {
  const fs::path old = folder_ / "old.md";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the save starts.
  std::ofstream(old) << "earlier licences";
  {
    // The disk fills after the first block of the new text.
    int blocks = 0;
    // The callback returns the errno to inject, or 0 to let the step through. Because && stops
    // early, only writes under folder_ are counted: the first makes blocks 1 and passes, the
    // second makes it 2 and gets ENOSPC. The enclosing braces end this fault before the next one
    // is installed.
    zodovud::path::ScopedFsFault full([&](std::string_view step, std::string_view path) {
      return step == "write" && path.starts_with(folder_.string()) && ++blocks > 1 ? ENOSPC : 0;
    });
    f_.dialogs_->answer_save(old);
    // The text is 204800 bytes long so that it takes more than one write; a text written in one go
    // would never meet the fault.
    auto r = f_.call("feature_about_save_licences_markdown",
                     {{"markdown", std::string(200 * 1024, 'x')}});
    ASSERT_FALSE(r);
    EXPECT_THAT(
        r.error().message(),
        StartsWith("about-save-licences-markdown-write path=" + old.string() + "\n\nCaused by:"));
    EXPECT_THAT(r.error().message(), HasSubstr("No space left on device"));
  }
  EXPECT_EQ(read_file_bytes(old), "earlier licences");
  // The listing also proves that the failed save left no partial file beside the old one.
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"old.md"});

  // A folder that refuses new files.
  zodovud::path::ScopedFsFault read_only([&](std::string_view step, std::string_view path) {
    // Here the creation of the file is refused, not a later write, and the error must carry the
    // same key and path.
    return step == "create" && path.starts_with(folder_.string()) ? EACCES : 0;
  });
  f_.dialogs_->answer_save(folder_ / "new.md");
  auto r = f_.call("feature_about_save_licences_markdown", {{"markdown", "x"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("about-save-licences-markdown-write path=" +
                                              (folder_ / "new.md").string()));
  EXPECT_THAT(r.error().message(), HasSubstr("Permission denied"));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"old.md"});
}

TEST(AboutLicencesGetTest, TheStoredTextIsAnsweredAsAStringAndItsAbsenceByItsKey) {
  testing::AboutFixture f;
  auto nothing = f.call("feature_about_get_licences_markdown");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(),
            "about-store-get-licences-markdown-error: key=licences_markdown");
  // The number 5 is valid JSON but not a string, so the row is found and its decoding fails, with
  // a different error from that of an absent row.
  f.put(storage::kLicencesMarkdownKey, "5");
  auto number = f.call("feature_about_get_licences_markdown");
  ASSERT_FALSE(number);
  EXPECT_THAT(number.error().message(),
              StartsWith("kv-store-get-deserialize key=licences_markdown\n\nCaused by:"));
  // The two trailing newlines must come back unchanged.
  f.put(storage::kLicencesMarkdownKey, nlohmann::json("# L\n\n").dump());
  auto text = f.call("feature_about_get_licences_markdown");
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(*text, "# L\n\n");
  EXPECT_TRUE(f.reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::about
