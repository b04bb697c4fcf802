#include "features/clipboard/handler.h"

#include <stdlib.h>

#include <utility>

namespace tw::features::clipboard {
namespace {

namespace layer = platform::clipboard;

std::optional<std::string> real_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Runs `work` with the clipboard open for the calling thread, under the handler's lock.
template <class F>
auto with_open_clipboard(const Handler& handler, const char* key, F work)
    -> decltype(work(std::declval<layer::Clipboard&>())) {
  std::lock_guard hold(*handler.lock);
  auto opened = layer::Opened::open(*handler.clipboard, layer::program_holder());
  if (!opened) return fail(std::move(opened).error().context(key));
  return context(work(opened->clipboard()), key);
}

}  // namespace

Result<void> Handler::set_text(std::string text) const {
  return with_open_clipboard(*this, kSetTextKey, [&](layer::Clipboard& c) -> Result<void> {
    TW_TRY(c.empty());
    return c.set_text(std::move(text));
  });
}

Result<void> Handler::set_file_list(const std::vector<std::filesystem::path>& paths) const {
  std::vector<std::string> resolved;
  for (const auto& path : paths)
    if (auto real = real_path(path)) resolved.push_back(std::move(*real));
  return with_open_clipboard(*this, kSetFileListKey, [&](layer::Clipboard& c) -> Result<void> {
    if (resolved.empty()) return fail(kNoPathResolved);
    return c.add_file_list(std::move(resolved));
  });
}

Result<std::vector<std::filesystem::path>> Handler::get_file_list() const {
  using Paths = std::vector<std::filesystem::path>;
  return with_open_clipboard(*this, kGetFileListKey, [](layer::Clipboard& c) -> Result<Paths> {
    auto list = c.file_list();
    if (!list || !*list) return Paths{};
    Paths out;
    for (const auto& entry : **list) {
      if (entry.empty()) return Paths{};
      out.emplace_back(entry);
    }
    return out;
  });
}

}  // namespace tw::features::clipboard
