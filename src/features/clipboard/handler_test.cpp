// The clipboard handler over a headless clipboard that another program shares: what each
// operation leaves on the clipboard, contention with that program, the serialisation of the
// program's own accesses and refused placings.
#include "features/clipboard/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <functional>
#include <thread>

namespace tw::features::clipboard {
namespace {

namespace fs = std::filesystem;
namespace layer = platform::clipboard;
using layer::Access;
using layer::Content;
using Paths = std::vector<fs::path>;

// Gives each test its own directory and its own headless clipboard. The handler and the other
// program are built over the same clipboard object, so a hold or refusal set through one is met by
// the other, and the test can inspect the outcome directly.
class ClipboardHandlerTest : public ::testing::Test {
 protected:
  ClipboardHandlerTest() {
    // The temporary directory is made canonical first because set_file_list stores real paths. If
    // it were reached through a link, the stored paths would differ from the expected ones. The
    // process id and test name keep parallel runs apart.
    root_ = fs::canonical(fs::temp_directory_path()) /
            ("tw-clipboard-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
    std::ofstream(root_ / "a.mp4") << "a";
    std::ofstream(root_ / "b.png") << "b";
    // Resolving this link gives b.png, a path other than the one passed in, which the link case
    // relies on.
    fs::create_symlink(root_ / "b.png", root_ / "link.png");
  }
  ~ClipboardHandlerTest() override { fs::remove_all(root_); }

  std::string path(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
  // Must stay declared before the two members below: members are initialised in declaration order,
  // and both of their initialisers read this pointer.
  std::shared_ptr<layer::HeadlessClipboard> clipboard_ =
      std::make_shared<layer::HeadlessClipboard>();
  // Naming only the clipboard leaves the lock at its default, a fresh mutex, and keeps the default
  // process clipboard from being asked for.
  Handler handler_{.clipboard = clipboard_};
  layer::OtherProgram other_{clipboard_};
};

TEST_F(ClipboardHandlerTest, OperationsLeaveTheClipboardAsTheyShould) {
  using Answer = std::variant<std::monostate, Paths, std::string>;  // done, a list, an error text
  // One row: the content placed first, the operation run on it, the content expected afterwards
  // and the expected return value.
  struct Case {
    const char* name;
    Content before;
    std::function<Answer(const Handler&)> operation;
    Content after;
    Answer answer;
  };
  // Folds a result into an Answer, so that success and the full error text can be compared by the
  // same check.
  const auto done = [](Result<void> r) -> Answer {
    if (r) return std::monostate{};
    return r.error().full_text();
  };
  const auto listed = [](Result<Paths> r) -> Answer {
    if (r) return *r;
    return r.error().full_text();
  };
  // An "e" followed by a combining accent, then a character beyond the Basic Multilingual Plane.
  // The row passes only if the text is neither normalised nor cut to 16-bit units.
  const std::string composed = "e\u0301 \U0001F600";
  const Content text_only{.text = "held"};
  const std::vector<Case> cases = {
      {"empty text",
       {.text = "x", .file_list = std::vector<std::string>{path("a.mp4")}},
       [&](const Handler& h) { return done(h.set_text("")); },
       {.text = ""},
       std::monostate{}},
      {"text of every plane",
       {},
       [&](const Handler& h) { return done(h.set_text(composed)); },
       {.text = composed},
       std::monostate{}},
      {"existing and missing file",
       {},
       [&](const Handler& h) {
         // One path resolves, so the call succeeds and the missing one is dropped without an
         // error.
         return done(h.set_file_list({path("a.mp4"), path("gone.mp4")}));
       },
       {.file_list = std::vector<std::string>{path("a.mp4")}},
       std::monostate{}},
      {"only missing files", text_only,
       [&](const Handler& h) {
         // With no path left the call fails, and the text held before must still be there.
         return done(h.set_file_list({path("gone.mp4"), path("nope")}));
       },
       text_only, std::string(kSetFileListKey) + ": " + kNoPathResolved},
      {"a link to a file",
       {},
       [&](const Handler& h) { return done(h.set_file_list({path("link.png")})); },
       {.file_list = std::vector<std::string>{path("b.png")}},
       std::monostate{}},
      {"a list beside a text",
       text_only,
       [&](const Handler& h) {
         // The list keeps the caller's order, b.png before a.mp4, and is not sorted.
         return done(h.set_file_list({path("b.png"), path("a.mp4")}));
       },
       {.text = "held", .file_list = std::vector<std::string>{path("b.png"), path("a.mp4")}},
       std::monostate{}},
      {"reading with only a text", text_only,
       [&](const Handler& h) { return listed(h.get_file_list()); }, text_only, Paths{}},
      {"reading a list with an empty entry",
       {.file_list = std::vector<std::string>{path("a.mp4"), ""}},
       [&](const Handler& h) { return listed(h.get_file_list()); },
       {.file_list = std::vector<std::string>{path("a.mp4"), ""}},
       Paths{}},
      {"reading a list",
       {.file_list = std::vector<std::string>{path("b.png"), path("a.mp4")}},
       [&](const Handler& h) { return listed(h.get_file_list()); },
       {.file_list = std::vector<std::string>{path("b.png"), path("a.mp4")}},
       Paths{path("b.png"), path("a.mp4")}},
  };
  for (const auto& c : cases) {
    // A new board for each row, so that nothing carries over from the row before.
    auto board = std::make_shared<layer::HeadlessClipboard>();
    {
      // The block limits the setup's hold. Were the board still held when the operation runs, the
      // operation would fail instead of giving the listed answer.
      layer::OtherProgram setup(board);
      ASSERT_TRUE(setup.hold());
      if (c.before.text) {
        ASSERT_TRUE(board->set_text(*c.before.text));
      }
      if (c.before.file_list) {
        ASSERT_TRUE(board->add_file_list(*c.before.file_list));
      }
    }
    const Handler handler{.clipboard = board};
    EXPECT_EQ(c.operation(handler), c.answer) << c.name;
    EXPECT_EQ(board->content(), c.after) << c.name;
    // Checked after failing rows too: an error path has to close the clipboard as well.
    EXPECT_EQ(board->holder(), std::nullopt) << c.name << ": left open";
  }
}

TEST_F(ClipboardHandlerTest, ABriefHoldIsWaitedOutAndALongOneFailsEveryOperation) {
  ASSERT_TRUE(other_.hold());
  // Ends the hold after about 30 ms, so the write below succeeds only if the retries last longer
  // than that.
  other_.release_after(std::chrono::milliseconds(30));
  ASSERT_TRUE(handler_.set_text("after the hold"));
  EXPECT_EQ(clipboard_->content().text, "after the hold");

  // Held past every retry of the three operations below, and released by the test after them.
  ASSERT_TRUE(other_.hold());
  const auto before = clipboard_->content();
  // Elements of a braced list are evaluated in order, so the three calls run one after another,
  // all within the hold.
  const std::pair<const char*, Result<void>> failed[] = {
      {kSetTextKey, handler_.set_text("never")},
      {kSetFileListKey, handler_.set_file_list({path("a.mp4")})},
      {kGetFileListKey,
       [&]() -> Result<void> {
         // Drops the list and keeps the error, so that the read fits the same result type as the
         // two writes.
         auto r = handler_.get_file_list();
         if (!r) return fail(std::move(r).error());
         return {};
       }()},
  };
  other_.release();
  for (const auto& [key, r] : failed) {
    ASSERT_FALSE(r) << key;
    // The chain runs from the outside in: the operation's key first, then the clipboard layer's
    // reason.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{key, layer::kHeldByAnotherProgram}));
  }
  EXPECT_EQ(clipboard_->content(), before);
}

TEST_F(ClipboardHandlerTest, ThreadsThroughOneHandlerNeverOverlap) {
  constexpr int kThreads = 8;
  constexpr int kOperations = 200;
  // Atomic because all the workers add to it; it is checked once they have been joined.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Handler copy = handler_;  // copies share the lock
      for (int i = 0; i < kOperations; ++i) {
        bool ok = true;
        // Adding the thread number staggers the operations: at i = 0, thread 0 sets a text, thread
        // 1 sets a list and thread 2 reads.
        switch ((t + i) % 3) {
          case 0:
            ok = copy.set_text(std::to_string(i)).has_value();
            break;
          case 1:
            ok = copy.set_file_list({path("a.mp4")}).has_value();
            break;
          default:
            ok = copy.get_file_list().has_value();
            break;
        }
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures, 0);
  const auto accesses = clipboard_->accesses();
  // Each operation must log one opening and one closing, 2 * 8 * 200 = 3200 entries. The even size
  // also keeps the i + 1 below in range.
  ASSERT_EQ(accesses.size(), 2u * kThreads * kOperations);
  for (std::size_t i = 0; i < accesses.size(); i += 2) {
    ASSERT_EQ(accesses[i].kind, Access::Kind::kOpened) << i;  // never a refused attempt
    // An opening must be followed directly by the same holder's closing; two overlapping accesses
    // would break the pairing.
    ASSERT_EQ(accesses[i + 1], (Access{Access::Kind::kClosed, accesses[i].holder})) << i;
  }
}

TEST_F(ClipboardHandlerTest, ARefusedPlacingKeepsTheEarlierContent) {
  ASSERT_TRUE(other_.copy_text("earlier"));
  const auto before = clipboard_->content();
  // The operations are stored as callables, not results, because each must run after its own
  // refusal has been armed.
  const std::pair<std::function<Result<void>()>, std::vector<std::string>> cases[] = {
      {[&] { return handler_.set_file_list({path("a.mp4")}); },
       {kSetFileListKey, layer::kFileListNotPlaced}},
      {[&] { return handler_.set_text("later"); }, {kSetTextKey, layer::kTextNotPlaced}},
  };
  for (const auto& [operation, chain] : cases) {
    other_.refuse_next_placing();
    auto r = operation();
    ASSERT_FALSE(r) << chain.front();
    EXPECT_EQ(r.error().chain(), chain);
    // Both rows compare with the same snapshot, since neither refused write may change the
    // content.
    EXPECT_EQ(clipboard_->content(), before) << chain.front();
  }
}

}  // namespace
}  // namespace tw::features::clipboard
