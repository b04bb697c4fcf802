// The system clipboard as a layer: one per process, chosen at start-up by the shell.
//
// The program runs without a desktop, so the clipboard it has is `HeadlessClipboard`: a text
// (UTF-8) and a file list (paths in order) that the program and other programs (played by tests
// through `OtherProgram`, or reaching it from outside the process through copy_feed.h) share.
// Whoever opens it holds it until closing; while it is held, every other holder's open is refused,
// and `open` itself retries briefly before it gives up, as a desktop clipboard's users do. The
// changes made while it is open take effect, and are announced to the change listeners with the new
// sequence number, when it is closed; a placing refused while it is open drops that opening's
// changes, so a failed write leaves the clipboard as it was.
//
//   auto opened = Opened::open(clipboard, program_holder());
//   if (!opened) return fail(std::move(opened).error());
//   opened->clipboard().empty();
//   TW_TRY(opened->clipboard().set_text("hello"));
//   // closed when `opened` goes
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/error.h"

namespace tw::platform::clipboard {

inline constexpr char kHeldByAnotherProgram[] = "the clipboard is held by another program";
inline constexpr char kNotOpen[] = "the clipboard is not open";
inline constexpr char kTextNotPlaced[] = "Could not place the specified text to the clipboard";
inline constexpr char kFileListNotPlaced[] = "SetClipboardData failed with error";

// What the clipboard holds.
struct Content {
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> file_list;
  friend bool operator==(const Content&, const Content&) = default;
};

// How long an open waits for another holder to let go.
struct RetryPolicy {
  int tries = 10;
  std::chrono::milliseconds interval{10};
};

using ChangeListener = std::function<void(std::uint64_t sequence)>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Refused (after the retries) while another holder keeps the clipboard open.
  virtual Result<void> open(const std::string& holder) = 0;
  // Ends `holder`'s opening; a holder that does not hold it closes nothing.
  virtual void close(const std::string& holder) = 0;

  // These act for whoever holds the clipboard open, and fail when nobody does.
  virtual Result<void> empty() = 0;
  // Places the text beside the other formats.
  virtual Result<void> set_text(std::string text) = 0;
  // Places the file list beside the other formats, without emptying the clipboard.
  virtual Result<void> add_file_list(std::vector<std::string> paths) = 0;
  virtual Result<bool> has_file_list() const = 0;
  virtual Result<std::optional<std::vector<std::string>>> file_list() const = 0;
  virtual Result<std::optional<std::string>> text() const = 0;

  // Whether the clipboard holds a file list, asked without opening it (so while another holder
  // keeps it open too).
  virtual bool file_list_available() const = 0;

  virtual std::uint64_t sequence() const = 0;
  // Called after every change, by anyone, with the new sequence number, on the thread that
  // closed the clipboard.
  virtual std::uint64_t add_change_listener(ChangeListener listener) = 0;
  virtual void remove_change_listener(std::uint64_t id) = 0;
};

// The holder the program's own accesses open the clipboard as: the calling thread.
std::string program_holder();

// Holds the clipboard open for one holder and closes it when it goes.
class Opened {
 public:
  static Result<Opened> open(Clipboard& clipboard, std::string holder);
  Opened(Opened&& other) noexcept;
  Opened& operator=(Opened&&) = delete;
  ~Opened();
  Clipboard& clipboard() const { return *clipboard_; }

 private:
  Opened(Clipboard& clipboard, std::string holder)
      : clipboard_(&clipboard), holder_(std::move(holder)) {}
  Clipboard* clipboard_;
  std::string holder_;
};

// One entry of the record of opens and closes.
struct Access {
  enum class Kind { kOpened, kRefused, kClosed };
  Kind kind;
  std::string holder;
  friend bool operator==(const Access&, const Access&) = default;
};

class HeadlessClipboard final : public Clipboard {
 public:
  explicit HeadlessClipboard(RetryPolicy retry = {}) : retry_(retry) {}

  Result<void> open(const std::string& holder) override;
  void close(const std::string& holder) override;
  Result<void> empty() override;
  Result<void> set_text(std::string text) override;
  Result<void> add_file_list(std::vector<std::string> paths) override;
  Result<bool> has_file_list() const override;
  Result<std::optional<std::vector<std::string>>> file_list() const override;
  Result<std::optional<std::string>> text() const override;
  bool file_list_available() const override;
  std::uint64_t sequence() const override;
  std::uint64_t add_change_listener(ChangeListener listener) override;
  void remove_change_listener(std::uint64_t id) override;

  // -- for tests: looks without opening --
  Content content() const;
  std::optional<std::string> holder() const;
  // The newest kAccessesKept opens (refused attempts included) and closes, in order: the
  // record serves tests, and a running program must not keep one for every copy it ever saw.
  static constexpr std::size_t kAccessesKept = 4096;
  std::vector<Access> accesses() const;
  void clear_accesses();
  // The next placing of data (text or file list) is refused.
  void refuse_next_placing();

 private:
  Result<void> require_open() const;

  const RetryPolicy retry_;
  mutable std::mutex mutex_;
  Content content_;
  // The content as this opening leaves it, applied at close.
  Content pending_;
  bool changed_ = false;
  bool placing_refused_ = false;
  bool refuse_next_placing_ = false;
  std::optional<std::string> holder_;
  std::uint64_t sequence_ = 1;
  std::deque<Access> accesses_;
  void record(Access::Kind kind, const std::string& holder);

  // Held while listeners run, so that a removed listener is never called afterwards.
  mutable std::mutex listeners_mutex_;
  std::map<std::uint64_t, ChangeListener> listeners_;
  std::uint64_t next_listener_ = 1;
};

// The process's clipboard, for the shell to choose at start-up.
std::shared_ptr<Clipboard> process_clipboard();

// Another program on the same clipboard, as tests play it.
class OtherProgram {
 public:
  OtherProgram(std::shared_ptr<HeadlessClipboard> clipboard, std::string name = "other-program");
  ~OtherProgram();

  const std::string& name() const { return name_; }
  // Each copy opens, empties, places and closes.
  Result<void> copy_text(std::string text);
  Result<void> copy_files(std::vector<std::string> paths);
  // Opens the clipboard and keeps it open until `release`.
  Result<void> hold();
  // Lets go of it `after` from now, from a thread of its own.
  void release_after(std::chrono::milliseconds after);
  void release();
  void refuse_next_placing() { clipboard_->refuse_next_placing(); }

 private:
  std::shared_ptr<HeadlessClipboard> clipboard_;
  std::string name_;
  std::thread releaser_;
};

}  // namespace tw::platform::clipboard
