#include "features/l10n/localiser.h"

namespace tw::features::l10n {

Localiser::Localiser() : runtime_(std::make_shared<Runtime>()) {}

void Localiser::set_active_bundle(std::shared_ptr<const MessageBundle> bundle) const {
  std::shared_ptr<const MessageBundle> previous;
  {
    std::lock_guard lock(runtime_->mutex);
    previous = std::exchange(runtime_->active, std::move(bundle));
  }
  // `previous` is released here, outside the lock.
}

std::shared_ptr<const MessageBundle> Localiser::active_bundle() const {
  std::lock_guard lock(runtime_->mutex);
  return runtime_->active;
}

std::string localiser_format(const Localiser& localiser, std::string_view key) {
  if (const auto bundle = localiser.active_bundle()) {
    if (auto text = bundle->format(key)) return std::move(*text);
  }
  return std::string(key);
}

}  // namespace tw::features::l10n
