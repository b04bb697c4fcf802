// The back end's localisation service: every text the program shows itself is formatted from a
// message key through the one `Localiser` of the process, registered as application state.
//
// The localiser formats from its active message bundle and falls back to the key itself, so that
// before any translation is loaded (and for a key no bundle holds) the key is the text. Copies
// share one runtime: a bundle set through one copy is seen by every other. The bundle reference is
// copied out under a lock held for nothing else; formatting runs outside it, so a bundle replaced
// while a call formats stays alive until that call is done.
//
//   Localiser localiser;
//   localiser_format(localiser, "app_window_title_main");   // "app_window_title_main"
//   localiser.set_active_bundle(bundle);                    // a compiled bundle of one locale
//   localiser_format(localiser, "app_window_title_main");   // the bundle's text
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::features::l10n {

// The messages of one locale.
class MessageBundle {
 public:
  virtual ~MessageBundle() = default;
  // The text of the message `key`, or none when the bundle holds no such message.
  virtual std::optional<std::string> format(std::string_view key) const = 0;
};

class Localiser {
 public:
  Localiser();

  // Replaces the bundle formatting reads; nullptr leaves none.
  void set_active_bundle(std::shared_ptr<const MessageBundle> bundle) const;

 private:
  friend std::string localiser_format(const Localiser& localiser, std::string_view key);
  std::shared_ptr<const MessageBundle> active_bundle() const;

  struct Runtime {
    mutable std::mutex mutex;
    std::shared_ptr<const MessageBundle> active;
  };
  std::shared_ptr<Runtime> runtime_;
};

// The text of `key` in the active bundle, else the key itself. Never fails.
std::string localiser_format(const Localiser& localiser, std::string_view key);

}  // namespace tw::features::l10n
