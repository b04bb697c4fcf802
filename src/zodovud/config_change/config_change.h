// The configuration-change mediator: features that see a change of configuration (the remote
// manifest store, the localisation service) announce it with a payload-free `ConfigChange`, and
// the features that must react (bootstrapper, media presets, tray menu, window titles) receive
// it on a channel of capacity 1 that they subscribed. A listener reads the new values from the
// owning feature itself. One `Mediator` exists per process; copies share its subscriber list.
//
//   Mediator mediator(pool.get_executor());
//   auto [tx, rx] = tw::make_channel<ConfigChange>(kConfigChangeChannelCapacity);
//   config_change_mediator_subscribe(mediator, std::move(tx));
//   config_change_mediator_notify(mediator, ConfigChange::LocaleChanged);  // returns at once
//   // listener task: while (auto change = co_await rx.async_receive()) { ... }
//
// Each notify is a background task on the mediator's executor that sends to the subscribers one
// after another in subscription order, waiting while a listener's slot is full; separate notify
// calls carry no order between them. A notice reaches only those subscribed when its task copies
// the list. A receiver that is gone costs one report per notify, under
// "config-change-mediator-notify-failed"; the others still receive the notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "utils/channel.h"

namespace tw::zodovud::config_change {

// The six notices, stored as the values 0 to 5 in this order.
enum class ConfigChange : std::uint8_t {
  RemoteConfigManifestInitialised = 0,
  DependenciesChanged = 1,
  PredefinedPresetsChanged = 2,
  MediaTypesMappingChanged = 3,
  TranslationsUpdated = 4,
  LocaleChanged = 5,
};

// Every listener subscribes a channel of this capacity.
inline constexpr std::size_t kConfigChangeChannelCapacity = 1;

inline constexpr char kNotifyFailedKey[] = "config-change-mediator-notify-failed";

class Mediator {
 public:
  // `executor` runs the notify tasks (the program's async run time; tests use their own pool).
  explicit Mediator(boost::asio::any_io_executor executor);

 private:
  friend void config_change_mediator_subscribe(const Mediator& mediator,
                                               Sender<ConfigChange> sender);
  friend void config_change_mediator_notify(const Mediator& mediator, ConfigChange change);

  // Lets every subscriber go, so that each listener's channel closes and its task ends; later
  // subscriptions are let go at once and notices reach no one. The listeners' own state reaches
  // the mediator (a store holds a copy), so without this a dropped application's listeners would
  // wait on each other forever.
  void config_change_mediator_close(const Mediator& mediator);
  friend void config_change_mediator_close(const Mediator& mediator);

  struct Senders {
    std::mutex mutex;                        // held only to append one entry or to copy the list
    std::vector<Sender<ConfigChange>> list;  // only grows until closed: there is no unsubscribe
    bool closed = false;
  };

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Senders> senders_;
};

// Appends `sender` to the subscriber list. Never waits beyond the brief lock; never fails.
void config_change_mediator_subscribe(const Mediator& mediator, Sender<ConfigChange> sender);

// Starts the background task that delivers `change` and returns before any subscriber is
// reached. Safe from any thread, task or command handler.
void config_change_mediator_notify(const Mediator& mediator, ConfigChange change);

// Lets every subscriber go, so that each listener's channel closes and its task ends; later
// subscriptions are let go at once and notices reach no one. The listeners' own state reaches
// the mediator (a store holds a copy), so without this a dropped application's listeners would
// wait on each other forever.
void config_change_mediator_close(const Mediator& mediator);

}  // namespace tw::zodovud::config_change
