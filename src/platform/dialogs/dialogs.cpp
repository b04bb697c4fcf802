#include "platform/dialogs/dialogs.h"

namespace tw::platform::dialogs {

MessageAnswer default_answer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk:
      return MessageAnswer::kOk;
    case MessageButtons::kOkCancel:
      return MessageAnswer::kCancel;
    case MessageButtons::kYesNo:
      return MessageAnswer::kNo;
  }
  return MessageAnswer::kCancel;
}

void ScriptedDialogs::answer_open(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_save(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_message(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  message_.push_back(answer);
}
std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::optional<std::vector<std::filesystem::path>> ScriptedDialogs::open_files(
    const OpenOptions& o) {
  std::lock_guard lock(mutex_);
  asked_.emplace_back(o);
  if (open_.empty()) return std::nullopt;
  auto a = std::move(open_.front());
  open_.pop_front();
  // A single-file dialog never answers more than one path.
  if (a && !o.multiple && a->size() > 1) a->resize(1);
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

MessageAnswer ScriptedDialogs::message(const MessageOptions& o) {
  std::lock_guard lock(mutex_);
  asked_.emplace_back(o);
  if (message_.empty()) return default_answer(o.buttons);
  auto a = message_.front();
  message_.pop_front();
  return a;
}

}  // namespace tw::platform::dialogs
