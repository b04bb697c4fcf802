#include "features/l10n/steps.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "platform/shell/app.h"
#include "utils/utf8.h"
#include "zodovud/config/models.h"

namespace tw::features::l10n {

namespace {

// The stand-in until Fluent documents are compiled: it holds no message, so every text formats
// to its key.
class KeyOnlyBundle final : public MessageBundle {
 public:
  std::optional<std::string> format(std::string_view, std::vector<std::string>&) const override {
    return std::nullopt;
  }
};

L10nSteps& steps_of(const Localiser& localiser) {
  return *localiser.handles()->steps;
}

}  // namespace

std::string config_default_locale(const platform::shell::App& app) {
  return app.state<const zodovud::config::TarnwhistleConfig>()->l10n.default_locale;
}

Result<std::string> DefaultL10nSteps::read_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return fail(Error::last_os());
  std::string bytes;
  char buffer[16384];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get()))
    bytes.append(buffer, n);
  if (std::ferror(file.get())) return fail(Error::last_os());
  return bytes;
}

Result<BundlePtr> DefaultL10nSteps::compile_bundle(const std::string& locale,
                                                   std::string_view ftl) {
  if (!is_valid_utf8(ftl))
    return fail("l10n-fluent-resource-parse-error locale=" + locale + " errors=[invalid UTF-8]");
  return BundlePtr(std::make_shared<KeyOnlyBundle>());
}

boost::asio::awaitable<void> DefaultL10nSteps::select_system_locale(Localiser) {
  co_return;
}

boost::asio::awaitable<Result<void>> DefaultL10nSteps::refresh_active_bundle(Localiser) {
  co_return Result<void>();
}

boost::asio::awaitable<void> DefaultL10nSteps::emit_state_changed(Localiser localiser) {
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return;
  auto snapshot = l10n_runtime_frontend_snapshot(*localiser.runtime());
  std::string locale = snapshot ? snapshot->locale : config_default_locale(*app);
  std::vector<std::string> available =
      snapshot ? snapshot->available_locales : std::vector<std::string>{locale};
  nlohmann::json payload{{"locale", std::move(locale)}, {"availableLocales", std::move(available)}};
  if (auto sent = app->emit(kStateChangedEvent, std::move(payload)); !sent) {
    analytics::report_non_fatal_error(kEmitStateChangedErrorKey,
                                      Error("emit-failed " + sent.error().full_text()),
                                      nlohmann::json::object());
  }
}

boost::asio::awaitable<void> DefaultL10nSteps::remote_translations_task(Localiser) {
  co_return;
}

Result<BundlePtr> l10n_compile_bundle(const Localiser& localiser, const std::string& locale,
                                      std::string_view ftl) {
  return steps_of(localiser).compile_bundle(locale, ftl);
}

boost::asio::awaitable<void> l10n_select_system_locale(Localiser localiser) {
  L10nSteps& steps = steps_of(localiser);
  co_await steps.select_system_locale(std::move(localiser));
}

boost::asio::awaitable<Result<void>> l10n_refresh_active_bundle(Localiser localiser) {
  L10nSteps& steps = steps_of(localiser);
  co_return co_await steps.refresh_active_bundle(std::move(localiser));
}

boost::asio::awaitable<void> l10n_emit_state_changed(Localiser localiser) {
  L10nSteps& steps = steps_of(localiser);
  co_await steps.emit_state_changed(std::move(localiser));
}

boost::asio::awaitable<void> l10n_remote_translations_task(Localiser localiser) {
  // The steps are held by the localiser copy the task owns, so they outlive the task.
  L10nSteps& steps = steps_of(localiser);
  co_await steps.remote_translations_task(localiser);
}

}  // namespace tw::features::l10n
