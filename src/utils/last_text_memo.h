// The value last read from a text, kept with that text, for readers that meet the same text again
// and again (a stored row that every reader reads anew, an announcement every stream hears): only
// a text byte for byte the kept one's skips the read, so a new text is read at its first reader.
//
//   if (auto kept = memo.find(text)) return kept;
//   auto record = std::make_shared<const Record>(parse(text));
//   memo.keep(text, record);
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw {

template <class T>
class LastTextMemo {
 public:
  std::shared_ptr<const T> find(std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (value_ && text_ == text) return value_;
    return nullptr;
  }

  // Readers read between `find` and `keep`, outside the lock, so that none waits for another's
  // read: two first readers of a new text may both read it, and the later keeps its value.
  void keep(std::string_view text, std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    text_.assign(text);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const T> value_;
};

}  // namespace tw
