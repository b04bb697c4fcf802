/*
 * Reads PNG files into tray images and keeps the icons as records in a map under one mutex.
 * Building an icon and changing its tooltip or menu first ask for an injected failure, then check
 * the id, and write only after both. Simulated user input is queued to the main thread instead:
 * there the icon is looked up, its open-menu flag updated under the lock, and its handler called
 * once the lock is released.
 */
#include "platform/shell/tray.h"

#include "platform/shell/app.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tw::platform::shell {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the header chunk: its length (13), its type and the two sizes.
constexpr std::size_t kHeaderEnd = 8 + 4 + 4 + 8;

// Joins four bytes, the most significant first, as PNG stores its numbers: 00 00 01 02 gives 258.
// The caller makes sure that `at + 3` lies inside the vector.
std::uint32_t big_endian_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

Result<TrayImage> tray_image_from_path(const std::filesystem::path& path) {
  const std::string shown = utf8_lossy(path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("tray-image-read path={}: {}", shown, std::strerror(errno)));
  TrayImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("tray-image-read path={}", shown));
  const auto& b = image.bytes;
  // The size test comes first and guards every read after it. In the 24 bytes it asks for, the
  // signature takes 0 to 7, the chunk length 8 to 11, the type 12 to 15, the width 16 to 19 and
  // the height 20 to 23.
  const bool png = b.size() >= kHeaderEnd &&
                   std::equal(kPngSignature.begin(), kPngSignature.end(), b.begin()) &&
                   big_endian_at(b, 8) == 13 && std::memcmp(b.data() + 12, "IHDR", 4) == 0;
  if (!png) return fail(fmt::format("tray-image-not-png path={}", shown));
  image.width = big_endian_at(b, 16);
  image.height = big_endian_at(b, 20);
  if (image.width == 0 || image.height == 0)
    return fail(fmt::format("tray-image-not-png path={}", shown));
  return image;
}

// Reads `failures_` without locking, so the caller must already hold `mutex_`.
Result<void> Tray::injected(TrayCall call) const {
  const auto it = failures_.find(call);
  if (it != failures_.end()) return fail(it->second);
  return {};
}

Result<void> Tray::build(TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(TrayCall::kBuild));
  if (icons_.contains(options.id)) return fail(fmt::format("tray-icon-id-taken id={}", options.id));
  // The key is copied out first, because the next statement moves the options that hold it.
  auto id = options.id;
  icons_.emplace(std::move(id), Icon{std::move(options)});
  return {};
}

bool Tray::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return icons_.find(id) != icons_.end();
}

Result<void> Tray::set_tooltip(std::string_view id, std::string tooltip) {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(TrayCall::kSetTooltip));
  const auto it = icons_.find(id);
  if (it == icons_.end()) return fail(fmt::format("tray-icon-not-found id={}", id));
  it->second.options.tooltip = std::move(tooltip);
  return {};
}

Result<void> Tray::set_menu(std::string_view id, TrayMenu menu) {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(TrayCall::kSetMenu));
  const auto it = icons_.find(id);
  if (it == icons_.end()) return fail(fmt::format("tray-icon-not-found id={}", id));
  it->second.options.menu = std::move(menu);
  // The flag belongs to the menu just replaced, so it is cleared with it.
  it->second.menu_open = false;
  return {};
}

std::vector<std::string> Tray::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The map is sorted by key, so the ids come out in that order and not in the order of building.
  for (const auto& [id, icon] : icons_)
    out.push_back(id);
  return out;
}

std::optional<TrayIconSnapshot> Tray::snapshot(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  const auto& o = it->second.options;
  return TrayIconSnapshot{
      o.id, o.tooltip, o.image, o.menu, o.menu_on_left_click, it->second.menu_open};
}

void Tray::choose_menu_item(std::string_view id, std::string item_id) {
  // The view is copied into a string, since the text behind it may be gone when the queued
  // function runs. The icon is looked up at that later time too, so one built in between is found.
  app_.run_on_main_thread([this, id = std::string(id), item_id = std::move(item_id)] {
    TrayMenuEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      const auto it = icons_.find(id);
      if (it == icons_.end()) return;
      it->second.menu_open = false;
      // The handler is copied so that it can run after the lock is released. The mutex is not
      // recursive, so a handler that called back into this tray, say to replace the menu, would
      // otherwise block for ever.
      handler = it->second.options.on_menu_event;
    }
    if (handler) handler(app_, TrayMenuEvent{item_id});
  });
}

void Tray::raise_icon_event(std::string_view id, TrayIconEvent event) {
  app_.run_on_main_thread([this, id = std::string(id), event] {
    TrayIconEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      const auto it = icons_.find(id);
      if (it == icons_.end()) return;
      auto& icon = it->second;
      // A double click is a kind of its own and does not count as a press, even with the button
      // down.
      const bool press =
          event.kind == TrayIconEventKind::kClick && event.button_state == MouseButtonState::kDown;
      if (press && (event.button == MouseButton::kRight ||
                    (event.button == MouseButton::kLeft && icon.options.menu_on_left_click)))
        icon.menu_open = true;
      handler = icon.options.on_icon_event;
    }
    if (handler) handler(app_, event);
  });
}

void Tray::fail_call(TrayCall call, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    failures_[call] = std::move(*text);
  } else {
    // Erasing a call that has no failure set does nothing, so clearing twice is fine.
    failures_.erase(call);
  }
}

}  // namespace tw::platform::shell
