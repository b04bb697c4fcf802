#include "platform/clipboard/clipboard.h"

#include <sstream>
#include <utility>

namespace tw::platform::clipboard {

std::string program_holder() {
  std::ostringstream out;
  out << "tarnwhistle thread " << std::this_thread::get_id();
  return out.str();
}

Result<Opened> Opened::open(Clipboard& clipboard, std::string holder) {
  TW_TRY(clipboard.open(holder));
  return Opened(clipboard, std::move(holder));
}

Opened::Opened(Opened&& other) noexcept
    : clipboard_(std::exchange(other.clipboard_, nullptr)), holder_(std::move(other.holder_)) {}

Opened::~Opened() {
  if (clipboard_) clipboard_->close(holder_);
}

// ---- HeadlessClipboard ------------------------------------------------------------------------

Result<void> HeadlessClipboard::open(const std::string& holder) {
  for (int attempt = 1;; ++attempt) {
    {
      std::lock_guard lock(mutex_);
      if (!holder_) {
        holder_ = holder;
        pending_ = content_;
        changed_ = false;
        placing_refused_ = false;
        record(Access::Kind::kOpened, holder);
        return {};
      }
      record(Access::Kind::kRefused, holder);
    }
    if (attempt >= retry_.tries) return fail(kHeldByAnotherProgram);
    std::this_thread::sleep_for(retry_.interval);
  }
}

void HeadlessClipboard::close(const std::string& holder) {
  std::optional<std::uint64_t> announced;
  {
    std::lock_guard lock(mutex_);
    if (holder_ != holder) return;
    holder_.reset();
    record(Access::Kind::kClosed, holder);
    if (changed_ && !placing_refused_) {
      content_ = std::move(pending_);
      announced = ++sequence_;
    }
    pending_ = {};
  }
  if (!announced) return;
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_)
    listener(*announced);
}

Result<void> HeadlessClipboard::require_open() const {
  if (!holder_) return fail(kNotOpen);
  return {};
}

Result<void> HeadlessClipboard::empty() {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  pending_ = {};
  changed_ = true;
  return {};
}

Result<void> HeadlessClipboard::set_text(std::string text) {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  if (std::exchange(refuse_next_placing_, false)) {
    placing_refused_ = true;
    return fail(kTextNotPlaced);
  }
  pending_.text = std::move(text);
  changed_ = true;
  return {};
}

Result<void> HeadlessClipboard::add_file_list(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  if (std::exchange(refuse_next_placing_, false)) {
    placing_refused_ = true;
    return fail(kFileListNotPlaced);
  }
  pending_.file_list = std::move(paths);
  changed_ = true;
  return {};
}

Result<bool> HeadlessClipboard::has_file_list() const {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  return pending_.file_list.has_value();
}

Result<std::optional<std::vector<std::string>>> HeadlessClipboard::file_list() const {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  return pending_.file_list;
}

Result<std::optional<std::string>> HeadlessClipboard::text() const {
  std::lock_guard lock(mutex_);
  TW_TRY(require_open());
  return pending_.text;
}

bool HeadlessClipboard::file_list_available() const {
  std::lock_guard lock(mutex_);
  return content_.file_list.has_value();
}

std::uint64_t HeadlessClipboard::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::uint64_t HeadlessClipboard::add_change_listener(ChangeListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void HeadlessClipboard::remove_change_listener(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

Content HeadlessClipboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

std::optional<std::string> HeadlessClipboard::holder() const {
  std::lock_guard lock(mutex_);
  return holder_;
}

void HeadlessClipboard::record(Access::Kind kind, const std::string& holder) {
  if (accesses_.size() == kAccessesKept) accesses_.pop_front();
  accesses_.push_back({kind, holder});
}

std::vector<Access> HeadlessClipboard::accesses() const {
  std::lock_guard lock(mutex_);
  return {accesses_.begin(), accesses_.end()};
}

void HeadlessClipboard::clear_accesses() {
  std::lock_guard lock(mutex_);
  accesses_.clear();
}

void HeadlessClipboard::refuse_next_placing() {
  std::lock_guard lock(mutex_);
  refuse_next_placing_ = true;
}

std::shared_ptr<Clipboard> process_clipboard() {
  static const auto clipboard = std::make_shared<HeadlessClipboard>();
  return clipboard;
}

// ---- OtherProgram -----------------------------------------------------------------------------

OtherProgram::OtherProgram(std::shared_ptr<HeadlessClipboard> clipboard, std::string name)
    : clipboard_(std::move(clipboard)), name_(std::move(name)) {}

OtherProgram::~OtherProgram() {
  if (releaser_.joinable()) releaser_.join();
  clipboard_->close(name_);
}

Result<void> OtherProgram::copy_text(std::string text) {
  auto opened = Opened::open(*clipboard_, name_);
  if (!opened) return fail(std::move(opened).error());
  TW_TRY(clipboard_->empty());
  return clipboard_->set_text(std::move(text));
}

Result<void> OtherProgram::copy_files(std::vector<std::string> paths) {
  auto opened = Opened::open(*clipboard_, name_);
  if (!opened) return fail(std::move(opened).error());
  TW_TRY(clipboard_->empty());
  return clipboard_->add_file_list(std::move(paths));
}

Result<void> OtherProgram::hold() {
  return clipboard_->open(name_);
}

void OtherProgram::release_after(std::chrono::milliseconds after) {
  if (releaser_.joinable()) releaser_.join();
  releaser_ = std::thread([this, after] {
    std::this_thread::sleep_for(after);
    release();
  });
}

void OtherProgram::release() {
  clipboard_->close(name_);
}

}  // namespace tw::platform::clipboard
