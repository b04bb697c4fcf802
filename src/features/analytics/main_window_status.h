// The main window's status as every analytics event carries it: hidden, or shown with its inner
// (client-area) width and height in physical pixels.
//
// The setup hook registers one `MainWindowStatus`, hidden; the main window's show, hide and
// resize handling keeps it (src/ui/windows), and the analytics client reads it for each event.
// Every holder of the registered value shares its one locked cell.
//
//   auto status = app->state<MainWindowStatus>();
//   if (auto size = status->shown()) { ... size->width ... }
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tw::features::analytics {

struct ShownSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ShownSize&, const ShownSize&) = default;
};

class MainWindowStatus {
 public:
  MainWindowStatus() : cell_(std::make_shared<Cell>()) {}

  // None while hidden.
  std::optional<ShownSize> shown() const {
    std::lock_guard lock(cell_->lock);
    return cell_->shown;
  }
  void set_shown(ShownSize size) {
    std::lock_guard lock(cell_->lock);
    cell_->shown = size;
  }
  // A new size for a shown window; a hidden status stays hidden.
  void set_shown_size(ShownSize size) {
    std::lock_guard lock(cell_->lock);
    if (cell_->shown) cell_->shown = size;
  }
  void set_hidden() {
    std::lock_guard lock(cell_->lock);
    cell_->shown.reset();
  }

 private:
  struct Cell {
    mutable std::mutex lock;
    std::optional<ShownSize> shown;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace tw::features::analytics
