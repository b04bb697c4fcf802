#include "platform/updater/updater.h"

#include "service/http/curl_http_client.h"
#include "utils/base64.h"

namespace tw::platform::updater {

Result<Updater> updater_build(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return fail("updater-endpoint-missing");
  TW_TRY(service::http::check_url_allowed(settings.endpoint,
                                          {.allow_loopback_http = settings.allow_loopback_http}));
  auto text = strict_base64_decode(settings.public_key);
  if (!text) return fail(std::move(text).error().context("updater-public-key-invalid"));
  auto key = minisign_read_public_key(*text);
  if (!key) return fail(std::move(key).error().context("updater-public-key-invalid"));
  return Updater(settings, *key);
}

Result<void> UpdaterPlugin::initialise(shell::App& app) {
  const auto& context = app.context();
  settings_ = UpdaterSettings{.endpoint = context.plugins.updater_endpoints.empty()
                                              ? std::string()
                                              : context.plugins.updater_endpoints[0],
                              .public_key = context.plugins.updater_pubkey,
                              .current_version = context.identity.version,
                              .allow_loopback_http = allow_loopback_http_};
  return {};
}

}  // namespace tw::platform::updater
