#include "utils/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tw {
namespace {

// Bytes are taken from getrandom in blocks and handed out from a thread-local buffer. The kernel
// source is itself a rekeyed CSPRNG, so a buffer of its output needs no generator of our own on
// top.
class ThreadRandom {
 public:
  void fill(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == buffer_.size()) refill();
      const std::size_t take = std::min(n, buffer_.size() - pos_);
      std::memcpy(out, buffer_.data() + pos_, take);
      // Consumed bytes are wiped so a later memory disclosure cannot replay identifiers.
      std::memset(buffer_.data() + pos_, 0, take);
      pos_ += take;
      out += take;
      n -= take;
    }
  }

 private:
  void refill() {
    std::size_t got = 0;
    while (got < buffer_.size()) {
      const ssize_t r = getrandom(buffer_.data() + got, buffer_.size() - got, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        // The OS random source has no failure mode we can recover from; continuing with weak
        // bytes would be worse than stopping.
        std::abort();
      }
      got += static_cast<std::size_t>(r);
    }
    pos_ = 0;
  }

  std::array<std::uint8_t, 256> buffer_{};
  std::size_t pos_ = buffer_.size();
};

ThreadRandom& thread_random() {
  thread_local ThreadRandom generator;
  return generator;
}

}  // namespace

std::uint32_t random_u32() {
  std::uint8_t bytes[4];
  thread_random().fill(bytes, sizeof bytes);
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

void random_bytes(std::span<std::uint8_t> out) {
  thread_random().fill(out.data(), out.size());
}

int alphanumeric_index_for_word(std::uint32_t word) {
  if (word > 0xF7FFFFFFu) return -1;
  return static_cast<int>(word >> 26);
}

std::string random_alphanumeric(std::size_t count) {
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    const int index = alphanumeric_index_for_word(random_u32());
    if (index >= 0) out.push_back(kAlphanumeric[static_cast<std::size_t>(index)]);
  }
  return out;
}

std::string random_id_string(std::string_view prefix, std::size_t length) {
  std::string out;
  out.reserve(prefix.size() + 1 + length);
  out.append(prefix);
  out.push_back('_');
  out.append(random_alphanumeric(length));
  return out;
}

}  // namespace tw
