// Native dialogs (open, save, message) as a layer the program asks and tests answer.
//
// There is no display on this platform's headless shell, so `HeadlessDialogs` answers every
// dialog as the user cancelling it (and a message box with its default button, a confirmation as
// dismissed), and writes each message box to the log at warning level, where someone may read
// what nobody could answer. Tests install a `ScriptedDialogs`, queue the answers the "user" gives
// (or a failure, or an answer held back until the test gives it), and read back what was asked.
// Dialogs are asked from blocking threads, never from the main thread's callbacks or the run
// time's workers, since a real one blocks its caller until it is answered.
//
//   auto dialogs = std::make_shared<tw::platform::dialogs::ScriptedDialogs>();
//   dialogs->answer_open({{"/home/u/a.mp4"}});
//   auto picked = dialogs->open_files({.title = "Add files", .multiple = true});  //
//   {"/home/u/a.mp4"}
//   auto held = dialogs->hold_message();     // the next message box waits for held->give(...)
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace tw::platform::dialogs {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenOptions {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool pick_folders = false;
  // The label of the window that owns the dialog; none: no owner.
  std::optional<std::string> owner;
};

struct SaveOptions {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::string file_name;
  std::vector<FileFilter> filters;
  // The label of the window that owns the dialog; none: no owner.
  std::optional<std::string> owner;
};

enum class MessageKind { kInfo, kWarning, kError };
// `kConfirmCancel`: two buttons with the program's own texts, confirm first and the default.
enum class MessageButtons { kOk, kOkCancel, kYesNo, kConfirmCancel };
// `kDismissed`: closed without a button (Escape, the close box).
enum class MessageAnswer { kOk, kCancel, kYes, kNo, kConfirm, kDismissed };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
  // The texts of the `kConfirmCancel` buttons.
  std::string confirm_label;
  std::string cancel_label;
  // The label of the window that owns the dialog; none: no owner.
  std::optional<std::string> owner;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The picked paths, or nothing when the user cancelled; an error when the dialog could not be
  // shown.
  virtual Result<std::optional<std::vector<std::filesystem::path>>> open_files(
      const OpenOptions& o) = 0;
  virtual std::optional<std::filesystem::path> save_file(const SaveOptions& o) = 0;
  // Blocks until answered; an error when the dialog could not be shown.
  virtual Result<MessageAnswer> message(const MessageOptions& o) = 0;
};

// The button a message box answers with when nobody presses one.
MessageAnswer default_answer(MessageButtons buttons);

class HeadlessDialogs final : public DialogProvider {
 public:
  Result<std::optional<std::vector<std::filesystem::path>>> open_files(
      const OpenOptions&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(const SaveOptions&) override {
    return std::nullopt;
  }
  Result<MessageAnswer> message(const MessageOptions& o) override;
};

// A message-box answer that the test gives while the dialog is open.
class HeldMessage {
 public:
  void give(Result<MessageAnswer> answer);
  // Waits until the dialog is shown; false when `timeout` passes first.
  bool wait_shown(std::chrono::milliseconds timeout);
  // The dialog's side: shown now, then blocks until the answer comes.
  Result<MessageAnswer> show();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  std::optional<Result<MessageAnswer>> answer_;
};

// Answers from queues filled by the test, in order; an empty queue answers as HeadlessDialogs.
class ScriptedDialogs final : public DialogProvider {
 public:
  using Asked = std::variant<OpenOptions, SaveOptions, MessageOptions>;

  void answer_open(std::optional<std::vector<std::filesystem::path>> answer);
  // The next open dialog fails to show with `text`.
  void fail_open(std::string text);
  void answer_save(std::optional<std::filesystem::path> answer);
  void answer_message(MessageAnswer answer);
  // The next message box fails to show with `text`.
  void fail_message(std::string text);
  // The next message box stays open until the answer is given through the result.
  std::shared_ptr<HeldMessage> hold_message();
  std::vector<Asked> asked() const;

  Result<std::optional<std::vector<std::filesystem::path>>> open_files(
      const OpenOptions& o) override;
  std::optional<std::filesystem::path> save_file(const SaveOptions& o) override;
  Result<MessageAnswer> message(const MessageOptions& o) override;

 private:
  using MessageEntry = std::variant<MessageAnswer, Error, std::shared_ptr<HeldMessage>>;
  mutable std::mutex mutex_;
  std::deque<Result<std::optional<std::vector<std::filesystem::path>>>> open_;
  std::deque<std::optional<std::filesystem::path>> save_;
  std::deque<MessageEntry> message_;
  std::vector<Asked> asked_;
};

}  // namespace tw::platform::dialogs
