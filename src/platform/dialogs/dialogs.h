// Native dialogs (open, save, message) as a layer the program asks and tests answer.
//
// There is no display on this platform's headless shell, so `HeadlessDialogs` answers every
// dialog as the user cancelling it (and a message box with its default button). Tests install a
// `ScriptedDialogs`, queue the answers the "user" gives, and read back what was asked. Dialogs are
// asked from tasks, never from the main thread's callbacks, since a real one blocks its caller.
//
//   auto dialogs = std::make_shared<tw::platform::dialogs::ScriptedDialogs>();
//   dialogs->answer_open({{"/home/u/a.mp4"}});
//   auto picked = dialogs->open_files({.title = "Add files", .multiple = true});  //
//   {"/home/u/a.mp4"}
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
enum class MessageButtons { kOk, kOkCancel, kYesNo };
enum class MessageAnswer { kOk, kCancel, kYes, kNo };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The picked paths, or nothing when the user cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open_files(const OpenOptions& o) = 0;
  virtual std::optional<std::filesystem::path> save_file(const SaveOptions& o) = 0;
  virtual MessageAnswer message(const MessageOptions& o) = 0;
};

// The button a message box answers with when nobody presses one.
MessageAnswer default_answer(MessageButtons buttons);

class HeadlessDialogs final : public DialogProvider {
 public:
  std::optional<std::vector<std::filesystem::path>> open_files(const OpenOptions&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(const SaveOptions&) override {
    return std::nullopt;
  }
  MessageAnswer message(const MessageOptions& o) override { return default_answer(o.buttons); }
};

// Answers from queues filled by the test, in order; an empty queue answers as HeadlessDialogs.
class ScriptedDialogs final : public DialogProvider {
 public:
  using Asked = std::variant<OpenOptions, SaveOptions, MessageOptions>;

  void answer_open(std::optional<std::vector<std::filesystem::path>> answer);
  void answer_save(std::optional<std::filesystem::path> answer);
  void answer_message(MessageAnswer answer);
  std::vector<Asked> asked() const;

  std::optional<std::vector<std::filesystem::path>> open_files(const OpenOptions& o) override;
  std::optional<std::filesystem::path> save_file(const SaveOptions& o) override;
  MessageAnswer message(const MessageOptions& o) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_;
  std::deque<std::optional<std::filesystem::path>> save_;
  std::deque<MessageAnswer> message_;
  std::vector<Asked> asked_;
};

}  // namespace tw::platform::dialogs
