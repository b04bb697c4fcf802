// The parts of the localisation that the start-up calls: compiling a Fluent document into a
// bundle, choosing the locale from the system's language, the active bundle's refresh, the state
// event and the task that fetches remote translations; and the file access of the shipped
// translation files. Each is reached through the `L10nSteps` the `Localiser` holds, so that the
// full forms replace the defaults in one place and tests put a recording fake there.
//
// The defaults compile a Fluent document into a bundle (or refuse it whole, see
// `l10n_compile_bundle`), run the active bundle's refresh and send the state event
// (refresh.h), the system-locale selection (system_locale.h) and the remote-translation task
// (remote.h).
//
//   auto bundle = l10n_compile_bundle(localiser, "en", ftl_text);
//   TW_CO_RETURN_IF_ERROR(co_await localiser.handles()->steps->refresh_active_bundle(localiser));
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "utils/error.h"

namespace tw::features::l10n {

inline constexpr char kStateChangedEvent[] = "l10n-state-changed";
inline constexpr char kEmitStateChangedErrorKey[] = "l10n-emit-state-changed-error";

class L10nSteps {
 public:
  virtual ~L10nSteps() = default;
  // The whole file as bytes; called on the blocking pool.
  virtual Result<std::string> read_file(const std::string& path) = 0;
  // `default_locale` is the configured one, whose identifier serves when `locale` has none.
  virtual Result<BundlePtr> compile_bundle(const std::string& locale,
                                           const std::string& default_locale,
                                           std::string_view ftl) = 0;
  virtual boost::asio::awaitable<void> select_system_locale(Localiser localiser) = 0;
  virtual boost::asio::awaitable<Result<void>> refresh_active_bundle(Localiser localiser) = 0;
  virtual boost::asio::awaitable<void> emit_state_changed(Localiser localiser) = 0;
  virtual boost::asio::awaitable<void> remote_translations_task(Localiser localiser) = 0;
};

class DefaultL10nSteps : public L10nSteps {
 public:
  Result<std::string> read_file(const std::string& path) override;
  Result<BundlePtr> compile_bundle(const std::string& locale, const std::string& default_locale,
                                   std::string_view ftl) override;
  boost::asio::awaitable<void> select_system_locale(Localiser localiser) override;
  boost::asio::awaitable<Result<void>> refresh_active_bundle(Localiser localiser) override;
  boost::asio::awaitable<void> emit_state_changed(Localiser localiser) override;
  boost::asio::awaitable<void> remote_translations_task(Localiser localiser) override;
};

// The configuration's default locale ([l10n] `default_locale`), as written.
std::string config_default_locale(const platform::shell::App& app);

// Compiles `ftl` for `locale`: a document with a syntax error or an entry defined twice is refused
// whole, with the errors listed by the broken entries' lines. The bundle's identifier is the
// locale's, else the default locale's, else "und".
Result<BundlePtr> compile_fluent_bundle(const std::string& locale,
                                        const std::string& default_locale, std::string_view ftl);

// The localiser's steps; each needs a localiser bound to an application (not one made for
// formatting alone).
Result<BundlePtr> l10n_compile_bundle(const Localiser& localiser, const std::string& locale,
                                      std::string_view ftl);

}  // namespace tw::features::l10n
