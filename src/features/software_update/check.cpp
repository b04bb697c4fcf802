/*
 * Turns one updater check into an optional update together with what the front end shows of it.
 * `check_for_update` builds the updater, runs it over the HTTP client held by the remote-config
 * storage and hands a copy of a found update to `fetch_release_notes`. That picks a link by
 * locale, fetches the signature and then the text verified against it. Errors up to the updater's
 * check end the call, while errors in the notes step leave the update standing. Storing the
 * pending update is left to the caller.
 */
#include "features/software_update/check.h"

#include <fmt/format.h>

#include <algorithm>

#include "features/analytics/report.h"
#include "features/l10n/locales.h"
#include "features/remote_config_manifest/storage.h"
#include "features/software_update/release_notes.h"
#include "service/http/http.h"
#include "service/remote_config/signed_texts.h"
#include "utils/utf8.h"
#include "zodovud/config/models.h"

namespace tw::features::software_update {

std::string_view check_mode_text(SoftwareUpdateCheckMode mode) {
  return mode == SoftwareUpdateCheckMode::kManual ? "manual" : "automatic";
}

std::vector<std::string> release_notes_candidates(std::string_view locale) {
  std::string normalised(trim_unicode_white_space(locale));
  std::ranges::replace(normalised, '_', '-');
  // Without a hyphen `find` gives npos and `substr` the whole string, so the language equals the
  // locale and the repeat test below drops it. "pt_BR" gives "pt-BR", "pt", "en"; "en" gives just
  // "en", and so does an empty locale.
  const std::string language = normalised.substr(0, normalised.find('-'));
  std::vector<std::string> out;
  for (const std::string& candidate : {normalised, language, std::string("en")}) {
    if (!candidate.empty() && std::ranges::find(out, candidate) == out.end())
      out.push_back(candidate);
  }
  return out;
}

boost::asio::awaitable<Result<std::string>> fetch_release_notes(
    handler::Handler handler, runtime_state::PendingUpdate update) {
  // The links come from the release document kept in the update, so a document without release
  // notes ends here.
  auto metadata = wire::read_value<ReleaseNotesMetadata>(update.document);
  if (!metadata)
    co_return fail(std::move(metadata).error().context("software-update-release-notes-metadata"));
  // The strong pointer is held to the end of the coroutine, so the App outlives each suspension
  // below and `http`, taken from its state, stays usable.
  const auto app = handler.app().lock();
  if (!app) co_return fail("app-not-running");
  l10n::Localiser localiser = *app->state<l10n::Localiser>();
  const std::string locale = co_await l10n::l10n_get_locale(std::move(localiser));
  const ReleaseNotesLink* link = nullptr;
  // Keys must match exactly: a document that names just "EN" has no link for the locale "en".
  for (const auto& candidate : release_notes_candidates(locale)) {
    if (const auto it = metadata->release_notes.find(candidate);
        it != metadata->release_notes.end()) {
      link = &it->second;
      break;
    }
  }
  if (!link)
    co_return fail(fmt::format("software-update-release-notes-link-missing locale={}", locale));
  const ReleaseNotesLink chosen = *link;
  auto& http = app->state<remote_config_manifest::storage::Storage>()->http();
  auto body = co_await service::http::http_simple_get_bytes(http, chosen.signature_url);
  if (!body) {
    co_return fail(std::move(body).error().context(
        fmt::format("software-update-release-notes-signature-fetch url={}", chosen.signature_url)));
  }
  // The signature arrives as raw bytes and must be valid UTF-8 before it is trimmed as Unicode
  // text.
  if (!is_valid_utf8(*body)) {
    co_return fail(
        fmt::format("software-update-release-notes-signature-utf8 url={}", chosen.signature_url));
  }
  const std::string signature(trim_unicode_white_space(*body));
  // Tested after trimming, so a body of nothing but white space also stops here, before the text
  // is requested.
  if (signature.empty()) {
    co_return fail(
        fmt::format("software-update-release-notes-signature-empty url={}", chosen.signature_url));
  }
  const std::string key =
      app->state<const zodovud::config::TarnwhistleConfig>()->remote_configs_signing_public_key;
  auto text = co_await service::remote_config::remote_config_fetch_validated_text(http, signature,
                                                                                  chosen.url, key);
  if (!text) {
    co_return fail(std::move(text).error().context(
        fmt::format("software-update-release-notes-fetch url={}", chosen.url)));
  }
  co_return std::move(text->text);
}

boost::asio::awaitable<Result<std::optional<FoundUpdate>>> check_for_update(
    handler::Handler handler, SoftwareUpdateCheckMode mode) {
  const auto app = handler.app().lock();
  if (!app) co_return fail(Error("app-not-running").context("software-update-updater-init"));
  const auto* plugin = app->plugin<platform::updater::UpdaterPlugin>();
  if (!plugin)
    co_return fail(Error("updater-plugin-missing").context("software-update-updater-init"));
  auto updater = plugin->build();
  if (!updater) co_return fail(std::move(updater).error().context("software-update-updater-init"));
  auto& http = app->state<remote_config_manifest::storage::Storage>()->http();
  auto checked = co_await platform::updater::updater_check(std::move(*updater), http);
  if (!checked) co_return fail(std::move(checked).error().context("software-update-check"));
  // The outer layer is failure, the inner one absence: an empty optional means the check worked
  // and found nothing newer.
  if (!*checked) co_return std::nullopt;
  runtime_state::PendingUpdate update = std::move(**checked);
  handler::Handler same = handler;
  // The notes step takes its update by value; `update` itself is still needed for the report's
  // version and for the answer.
  runtime_state::PendingUpdate copy = update;
  auto notes = co_await fetch_release_notes(std::move(same), std::move(copy));
  if (!notes) {
    nlohmann::json payload = {{"mode", check_mode_text(mode)}, {"version", update.version}};
    analytics::report_non_fatal_error("software-update-release-notes-fetch-error", notes.error(),
                                      std::move(payload));
  }
  // Copies both versions out of `update`, so it must come before the return moves `update` away.
  frontend_events::AvailableUpdate available{update.current_version, update.version,
                                             notes ? std::move(*notes) : std::string()};
  co_return FoundUpdate{std::move(update), std::move(available)};
}

}  // namespace tw::features::software_update
