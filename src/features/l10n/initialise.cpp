#include "features/l10n/initialise.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/steps.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/app.h"
#include "platform/shell/path_resolver.h"
#include "utils/utf8.h"

namespace tw::features::l10n {

namespace shell = platform::shell;
namespace asio = boost::asio;

namespace {

// One of the translation files shipped beside the program, "resources/translations/{kind}/
// {locale}.ftl", read as UTF-8 on the blocking pool. `kind` names the contexts as well
// ("rust-translation-ftl-resolve locale=en").
asio::awaitable<Result<std::string>> read_translation_file(const shell::App& app,
                                                           const Localiser& localiser,
                                                           std::string_view kind,
                                                           const std::string& locale) {
  const std::string prefix = std::string(kind) + "-translation-ftl-";
  TW_CO_ASSIGN_OR_RETURN(
      auto path,
      shell::resolve_path_to_string(
          app, "resources/translations/" + std::string(kind) + "/" + locale + ".ftl",
          shell::BaseDirectory::kResource),
      prefix + "resolve locale=" + locale);
  auto read = [steps = localiser.handles()->steps, path]() -> Result<std::string> {
    auto bytes = steps->read_file(path);
    if (bytes && !is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    return bytes;
  };
  TW_CO_ASSIGN_OR_RETURN(
      auto text,
      co_await runtime::run_blocking(shell::async_runtime().blocking_executor(), std::move(read)),
      prefix + "read locale=" + locale + " path=" + path);
  co_return text;
}

// The default locale's back-end file compiled into the fallback bundle.
asio::awaitable<Result<BundlePtr>> load_embedded_backend_fallback(const shell::App& app,
                                                                  const Localiser& localiser,
                                                                  const std::string& locale) {
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await read_translation_file(app, localiser, "rust", locale));
  co_return l10n_compile_bundle(localiser, locale, text);
}

}  // namespace

asio::awaitable<Result<void>> l10n_store_embedded_frontend_fallback(Localiser localiser) {
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return fail("l10n-application-gone");
  const std::string locale = config_default_locale(*app);
  auto text = co_await read_translation_file(*app, localiser, "react", locale);
  if (!text) {
    co_return fail(std::move(text).error().context(
        "l10n-embedded-frontend-snapshot-read-fallback locale=" + locale));
  }
  FrontendSnapshot snapshot{
      .locale = locale,
      .available_locales = {locale},
      .fallback_ftl = std::move(*text),
      .active_ftl = std::nullopt,
  };
  l10n_set_frontend_snapshot(*localiser.runtime(), std::move(snapshot));
  co_return Result<void>();
}

asio::awaitable<Result<void>> l10n_initialise(std::shared_ptr<shell::App> app) {
  const Localiser localiser = *app->state<Localiser>();
  const LocaliserHandles& handles = *localiser.handles();
  TW_CO_RETURN_IF_ERROR(co_await l10n_storage_init_table(handles.storage), kStoreInitTableKey);

  const std::string locale = config_default_locale(*app);
  const nlohmann::json details{{"locale", locale}};
  // Without the back-end file the program still runs: its texts are their keys until a bundle
  // of the user's locale arrives.
  auto fallback = co_await load_embedded_backend_fallback(*app, localiser, locale);
  if (fallback) {
    l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, std::move(*fallback));
  } else {
    analytics::report_non_fatal_error(kEmbeddedFallbackLoadErrorKey, fallback.error(), details);
  }

  if (auto stored = co_await l10n_store_embedded_frontend_fallback(localiser); !stored) {
    analytics::report_non_fatal_error(kEmbeddedFallbackReactLoadErrorKey, stored.error(), details);
    co_return stored;
  }
  co_await handles.steps->select_system_locale(localiser);
  TW_CO_RETURN_IF_ERROR(co_await handles.steps->refresh_active_bundle(localiser));
  co_await handles.steps->emit_state_changed(localiser);
  zodovud::config_change::config_change_mediator_notify(
      handles.mediator, zodovud::config_change::ConfigChange::TranslationsUpdated);
  // The task's copy of the localiser keeps the steps alive.
  app->spawn(handles.steps->remote_translations_task(localiser));
  co_return Result<void>();
}

}  // namespace tw::features::l10n
