/*
 * Builds errors from errno values, adds contexts and renders the chain as one line or as a list of
 * causes.
 */
#include "utils/error.h"

#include <fmt/format.h>
#include <cstring>

namespace tw {

Error Error::os(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  Error error(fmt::format("{} (os error {})", text, errnum));
  // Kept beside the text, so the number stays readable after contexts are added.
  error.os_errno_ = errnum;
  return error;
}

Error& Error::context(std::string text) & {
  // Inserting in front keeps the root cause last.
  chain_.insert(chain_.begin(), std::move(text));
  return *this;
}

Error&& Error::context(std::string text) && {
  chain_.insert(chain_.begin(), std::move(text));
  return std::move(*this);
}

std::string Error::full_text() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::debug_text() const {
  // Both constructors push a text, so front() exists.
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = chain_.size() > 2;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += '\n';
    out += numbered ? fmt::format("{:>5}: ", i - 1) : std::string(4, ' ');
    // Seven blanks match the five-column number plus ": ".
    const std::string_view continuation = numbered ? "       " : "    ";
    for (char c : chain_[i]) {
      out += c;
      if (c == '\n') out += continuation;
    }
  }
  return out;
}

}  // namespace tw
