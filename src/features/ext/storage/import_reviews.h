// What the user was last shown of each import source whose origin nobody vouched for: the digest
// of the code whose command lines an import answered for review. An import that comes back with
// the review accepted goes on only with that same code, so a file swapped between the two
// attempts is shown again instead of being stored unseen.
//
// In memory only and bounded: at most `kCapacity` sources, the one kept longest ago dropped first.
// One cell is shared by every copy of the extension store; its operations lock it briefly.
//
//   reviews.keep(source, digest);            // answered for review
//   if (reviews.matches(source, digest)) ... // the retry brings the reviewed code
//   reviews.forget(source);                  // stored
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::features::ext::storage {

class ImportReviews {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Keeps the digest as the source's newest entry, replacing any it had.
  void keep(const std::string& source, std::string digest) {
    std::lock_guard lock(mutex_);
    erase(source);
    if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
    entries_.emplace_back(source, std::move(digest));
  }
  bool matches(std::string_view source, std::string_view digest) const {
    std::lock_guard lock(mutex_);
    auto it = find(source);
    return it != entries_.end() && it->second == digest;
  }
  void forget(std::string_view source) {
    std::lock_guard lock(mutex_);
    erase(source);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  using Entries = std::vector<std::pair<std::string, std::string>>;
  Entries::const_iterator find(std::string_view source) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const auto& e) { return e.first == source; });
  }
  void erase(std::string_view source) {
    if (auto it = find(source); it != entries_.end()) entries_.erase(it);
  }

  mutable std::mutex mutex_;
  // Oldest first.
  Entries entries_;
};

}  // namespace tw::features::ext::storage
