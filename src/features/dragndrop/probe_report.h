// What the drag probe learned about a drag that another program started, and the Alt key's state.
//
// The probe's drop target sends one report per entry and one when the drag leaves it; the drag
// worker forwards `Files` and `Empty` to the pop-over's drag observer, which sees the same stream
// as its drag events (`Files` is a drag of files entering, `Empty` also marks a drag's end).
//
//   ProbeReport r = ProbeReport::files({"/a.mp4"}, alt_key_pressed(desktop));
//   if (r.kind == ProbeReport::Kind::kFiles) use(r.paths);
#pragma once

#include <string>
#include <vector>

#include "platform/dragdrop/desktop.h"

namespace tw::features::dragndrop {

struct ProbeReport {
  enum class Kind { kFiles, kEmpty, kLeft };
  Kind kind = Kind::kEmpty;
  // kFiles only: never empty, in the drag's order.
  std::vector<std::string> paths;
  bool alt_pressed = false;

  static ProbeReport files(std::vector<std::string> paths, bool alt_pressed) {
    return {.kind = Kind::kFiles, .paths = std::move(paths), .alt_pressed = alt_pressed};
  }
  static ProbeReport empty() { return {.kind = Kind::kEmpty}; }
  static ProbeReport left() { return {.kind = Kind::kLeft}; }
  friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

// While either Alt key is down.
inline bool alt_key_pressed(const platform::dragdrop::Desktop& desktop) {
  return desktop.alt_pressed();
}

}  // namespace tw::features::dragndrop
