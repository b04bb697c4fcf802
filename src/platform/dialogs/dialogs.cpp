/*
 * Answers dialogs without a display, either with fixed defaults or from queues that a test fills.
 * A scripted dialog records what was asked, then takes the front entry of the queue for its kind;
 * an empty queue means cancelled, or the default answer for a message box. A message entry can
 * also be an error or a HeldMessage, on which the asking thread blocks until another thread gives
 * the answer.
 */
#include "platform/dialogs/dialogs.h"

#include <spdlog/spdlog.h>

namespace tw::platform::dialogs {

MessageAnswer default_answer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk:
      return MessageAnswer::kOk;
    case MessageButtons::kOkCancel:
      return MessageAnswer::kCancel;
    case MessageButtons::kYesNo:
      return MessageAnswer::kNo;
    case MessageButtons::kConfirmCancel:
      return MessageAnswer::kDismissed;
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one is not handled.
  return MessageAnswer::kCancel;
}

Result<MessageAnswer> HeadlessDialogs::message(const MessageOptions& o) {
  // Nobody can answer here: the log is the only place the question can be read.
  spdlog::warn("message dialog (nobody can answer, taken as {}): {}",
               o.buttons == MessageButtons::kConfirmCancel ? "dismissed" : "its default button",
               o.message);
  return default_answer(o.buttons);
}

void HeldMessage::give(Result<MessageAnswer> answer) {
  {
    std::lock_guard lock(mutex_);
    // The answer is kept, so it may be given before the dialog is shown; show() then returns at
    // once.
    answer_ = std::move(answer);
  }
  changed_.notify_all();
}

bool HeldMessage::wait_shown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Tests the flag and not the wake-up, so a dialog shown before this call counts and a spurious
  // wake-up does not.
  return changed_.wait_for(lock, timeout, [&] { return shown_; });
}

Result<MessageAnswer> HeldMessage::show() {
  std::unique_lock lock(mutex_);
  shown_ = true;
  // One condition variable serves both directions, the test waiting for shown_ and the dialog for
  // answer_, hence notify_all.
  changed_.notify_all();
  // Waiting releases the mutex, which lets give() in. There is no time limit: without an answer
  // the caller stays blocked.
  changed_.wait(lock, [&] { return answer_.has_value(); });
  return *answer_;
}

void ScriptedDialogs::answer_open(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(answer));
}
void ScriptedDialogs::fail_open(std::string text) {
  std::lock_guard lock(mutex_);
  // An error in the queue differs from std::nullopt, which means that the user cancelled.
  open_.push_back(fail(std::move(text)));
}
void ScriptedDialogs::answer_save(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_message(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  message_.push_back(answer);
}
void ScriptedDialogs::fail_message(std::string text) {
  std::lock_guard lock(mutex_);
  message_.push_back(Error(std::move(text)));
}
std::shared_ptr<HeldMessage> ScriptedDialogs::hold_message() {
  // Shared by the queue and the test, so the object lasts until both have let go of it.
  auto held = std::make_shared<HeldMessage>();
  std::lock_guard lock(mutex_);
  message_.push_back(held);
  return held;
}
std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

Result<std::optional<std::vector<std::filesystem::path>>> ScriptedDialogs::open_files(
    const OpenOptions& o) {
  std::lock_guard lock(mutex_);
  // Recorded before an answer is picked, so asked() also lists dialogs that fail or find the queue
  // empty.
  asked_.emplace_back(o);
  if (open_.empty()) return std::nullopt;
  auto a = std::move(open_.front());
  open_.pop_front();
  // A single-file dialog never answers more than one path.
  if (a && *a && !o.multiple && (*a)->size() > 1) (*a)->resize(1);
  return a;
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const SaveOptions& o) {
  std::lock_guard lock(mutex_);
  asked_.emplace_back(o);
  if (save_.empty()) return std::nullopt;
  auto a = std::move(save_.front());
  save_.pop_front();
  return a;
}

Result<MessageAnswer> ScriptedDialogs::message(const MessageOptions& o) {
  // Starts as the default answer, which stands if the queue turns out empty.
  MessageEntry entry = default_answer(o.buttons);
  {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(o);
    if (!message_.empty()) {
      entry = std::move(message_.front());
      message_.pop_front();
    }
  }
  // Called after the lock's scope has ended: show() blocks, and with mutex_ held the test could
  // neither call asked() nor queue further answers.
  if (auto* held = std::get_if<std::shared_ptr<HeldMessage>>(&entry)) return (*held)->show();
  if (auto* error = std::get_if<Error>(&entry)) return fail(std::move(*error));
  return std::get<MessageAnswer>(entry);
}

}  // namespace tw::platform::dialogs
