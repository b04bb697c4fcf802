/*
 * Builds the shell options for a window record, creates the window hidden and finishes the
 * ordinary kind with a backdrop and the caption overlay. Options shared by both kinds are filled
 * in first, then std::visit picks the apply_variant overload for the record's kind. A failure up
 * to and including creation goes back to the caller; a failed backdrop or overlay is only
 * reported, and the window is still returned.
 */
#include "ui/appearance/window_appearance.h"

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/dockicon/runtime_state.h"
#include "ui/appearance/caption_overlay.h"
#include "ui/appearance/window_titles.h"
#include "zodovud/config/windows.h"

namespace tw::ui::appearance {
namespace {

namespace shell = platform::shell;
using zodovud::config::WindowConfigDefault;
using zodovud::config::WindowConfigPopover;

shell::Size size_of(const zodovud::config::WindowSize& size) {
  return {size.first, size.second};
}

void apply_variant(shell::WindowOptions& options, const WindowConfigDefault& record) {
  // The radius is the one window effect this look sets.
  options.corner_radius = record.radius;
  options.inner_size = size_of(record.size_default);
  options.min_inner_size = size_of(record.size_min);
  // Without system decorations the window has no frame to drag; its resize borders come from
  // install_caption_overlay.
  options.decorations = false;
}

void apply_variant(shell::WindowOptions& options, const WindowConfigPopover& record) {
  options.accept_first_mouse = true;
  options.inner_size = size_of(record.size_empty);
  options.resizable = false;
  options.minimizable = false;
  options.shadow = false;
  options.always_on_top = true;
  options.decorations = false;
  options.focused = false;
  options.skip_taskbar = true;
}

}  // namespace

Result<shell::Window> window_apply_appearance(shell::App& app,
                                              const zodovud::config::WindowConfig& record,
                                              const std::optional<shell::Window>& owner) {
  shell::WindowOptions options{.label = record.label(),
                               .url = record.url(),
                               .title = window_title_for_label(app, record.label()),
                               .visible = false};
  options.init_scripts.push_back(zodovud::config::window_appearance_init_script(record.color()));
  // Read once: a later change of the flag reaches the open windows through the taskbar feature.
  const auto taskbar = app.try_state<features::dockicon::RuntimeState>();
  // An application that manages no such state counts as not hidden.
  options.skip_taskbar = taskbar && taskbar->hidden();
  // Must follow the taskbar line: a popover sets skip_taskbar to true whatever the flag says,
  // while the ordinary kind leaves the flag's value in place.
  std::visit([&](const auto& variant) { apply_variant(options, variant); }, record.base());
  // The owner goes into the options before they are moved into create_window, so a failure here
  // returns before a window exists.
  if (owner) TW_TRY(context(options.owned_by(*owner), "window-set-parent"));

  auto created = app.create_window(std::move(options));
  if (!created) return fail(fmt::format("window-build-error {}", created.error().message()));
  const auto* ordinary = std::get_if<WindowConfigDefault>(&record.base());
  // A popover is complete at this point and gets neither backdrop nor overlay.
  if (!ordinary) return created;

  if (ordinary->blur_enabled) {
    const auto& c = ordinary->color;
    auto laid = created->apply_backdrop({c.red, c.green, c.blue, c.alpha});
    if (!laid) {
      features::analytics::report_non_fatal_error(
          kApplyBackdropErrorKey,
          std::move(laid.error()).context(fmt::format("apply-acrylic-error {}", ordinary->label)));
    }
  }
  if (auto installed = install_caption_overlay(*created); !installed)
    features::analytics::report_non_fatal_error(kHitTestInstallErrorKey, installed.error());
  return created;
}

}  // namespace tw::ui::appearance
