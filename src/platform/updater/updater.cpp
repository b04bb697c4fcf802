/*
 * Turns the settings into a checked updater, and a fetched release document into an update or into
 * nothing. The plug-in's `initialise` only copies settings, so a missing endpoint or a bad key
 * shows up when `updater_build` runs, not at start. `updater_check` does the one fetch and hands
 * the body to `read_release`, which judges it without any further I/O. An empty optional is a
 * success that means there is nothing newer; failures travel separately as errors.
 */
#include "platform/updater/updater.h"

#include <fmt/format.h>

#include <map>

#include "platform/updater/semver.h"
#include "service/http/curl_http_client.h"
#include "service/http/http.h"
#include "utils/base64.h"

namespace tw::platform::updater {

Result<Updater> updater_build(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return fail("updater-endpoint-missing");
  TW_TRY(service::http::check_url_allowed(settings.endpoint,
                                          {.allow_loopback_http = settings.allow_loopback_http}));
  // The key is wrapped twice: base64 around the minisign text, then the key inside that text. Both
  // failures get the same context, and the cause beneath tells which layer failed.
  auto text = strict_base64_decode(settings.public_key);
  if (!text) return fail(std::move(text).error().context("updater-public-key-invalid"));
  auto key = minisign_read_public_key(*text);
  if (!key) return fail(std::move(key).error().context("updater-public-key-invalid"));
  return Updater(settings, *key);
}

namespace {

// Holds what is read before the versions are compared. The platforms stay out, so a malformed
// "platforms" cannot turn an old release into an error.
struct ReleaseHead {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

constexpr auto wire_description(wire::For<ReleaseHead>) {
  using namespace wire;
  return record("ReleaseHead", field("version", &ReleaseHead::version),
                field("notes", &ReleaseHead::notes), field("pub_date", &ReleaseHead::pub_date));
}

// What the release document says, or why it says nothing usable.
Result<std::optional<Update>> read_release(const UpdaterSettings& settings,
                                           const std::string& body) {
  const auto invalid = [&](Error e) {
    return fail(std::move(e).context(
        fmt::format("updater-release-document-invalid url={}", settings.endpoint)));
  };
  // Parsed to a generic value first, because it is read twice below and then kept whole in the
  // update.
  auto document = wire::read_json<nlohmann::json>(body);
  if (!document) return invalid(std::move(document).error());
  auto head = wire::read_value<ReleaseHead>(*document);
  if (!head) return invalid(std::move(head).error());
  const auto offered = TW_TRY(semver_parse(head->version));
  const auto running = TW_TRY(semver_parse(settings.current_version));
  // Equal versions compare as 0, so 0.2.0 offered to a running 0.2.0 ends here, and so does an
  // older 0.1.0.
  if (semver_compare(offered, running) <= 0) return std::nullopt;
  auto platforms =
      wire::read_member<std::map<std::string, PlatformPackage>>(*document, "platforms");
  if (!platforms) return invalid(std::move(platforms).error().context("platforms"));
  const auto it = platforms->find(kUpdaterPlatform);
  if (it == platforms->end())
    return fail(fmt::format("updater-platform-missing platform={}", kUpdaterPlatform));
  return Update{.current_version = settings.current_version,
                .version = head->version,
                .notes = head->notes,
                .pub_date = head->pub_date,
                .package = it->second,
                .document = std::move(*document)};
}

}  // namespace

// The updater is taken by value so that the coroutine owns it across the suspension; `http` is a
// reference and must outlive the awaitable.
boost::asio::awaitable<Result<std::optional<Update>>> updater_check(
    Updater updater, service::http::HttpClient& http) {
  const std::string url = updater.settings().endpoint;
  auto body = co_await service::http::http_simple_get_bytes(http, url);
  if (!body)
    co_return fail(std::move(body).error().context(fmt::format("updater-fetch url={}", url)));
  co_return read_release(updater.settings(), *body);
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
