#include "features/analytics/posthog/identify.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "features/analytics/client_send.h"
#include "features/analytics/posthog/common.h"
#include "features/analytics/posthog/mapping.h"
#include "features/l10n/locales.h"
#include "features/l10n/localiser.h"
#include "features/l10n/system_locale.h"
#include "platform/shell/app.h"

namespace tw::features::analytics::posthog {
namespace {

using nlohmann::json;

// The interface locale in use. Before the localiser is registered (the first start-up attempt
// may come first), the configuration's default locale stands for it.
boost::asio::awaitable<std::string> selected_locale(const client::AnalyticsClient& client) {
  auto app = client.app().lock();
  if (!app) co_return std::string();
  auto localiser = app->try_state<l10n::Localiser>();
  if (!localiser) co_return l10n::normalise_locale_or_default(*app, "");
  // The start-up attempt may come before the localisation has made its table, or before the
  // database can be opened at all; reading the stored translations then would report at every
  // start. Making the table is what the localisation's own start does first and does nothing once
  // it exists; a store that cannot be opened leaves the default locale.
  if (!l10n::l10n_runtime_frontend_snapshot(*localiser->runtime()) && localiser->handles()) {
    auto made = co_await l10n::l10n_storage_init_table(localiser->handles()->storage);
    if (!made) co_return l10n::normalise_locale_or_default(*app, "");
  }
  co_return co_await l10n::l10n_get_locale(*localiser);
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

boost::asio::awaitable<Result<MappedEvent>> analytics_identify_event(
    const client::AnalyticsClient& client, IdentifyOptions options) {
  auto device =
      co_await deviceinfo::read_device_info(client.storage(), true, std::move(options.sources));
  if (!device) co_return fail(std::move(device).error().context(kIdentifyGetDeviceInfoKey));

  auto common = co_await analytics_common_properties(client, options.clock);
  if (!common) co_return fail(std::move(common).error().context(kIdentifyCreateEventKey));
  auto common_json = common_properties_json(*common);
  if (!common_json) {
    co_return fail(std::move(common_json)
                       .error()
                       .context(kIdentifySerializeCommonKey)
                       .context(kIdentifyCreateEventKey));
  }

  const std::string locale = co_await selected_locale(client);

  json set = json::object();
  set["$timestamp"] = common->timestamp;
  set["$os"] = device->os_name;
  set["$os_version"] = device->os_version;
  set["device_type"] = "Desktop";
  set["device_model"] = device->model;
  set["device_brand"] = device->brand;
  set["device_manufacturer"] = device->manufacturer;
  set["device_arch"] = device->os_arch;
  set["webview_version"] = device->webview_version;
  set["system_locale"] = optional_text(l10n::system_preferred_locale());
  set["selected_locale"] = locale;
  if (!common_json->is_object()) {
    co_return fail(Error("the common properties are not an object")
                       .context(kIdentifyMergeCommonKey)
                       .context(kIdentifyCreateEventKey));
  }
  set.merge_patch(*common_json);

  json set_once = {{"initial_date", common->timestamp}, {"initial_os", device->os_name}};
  MappedEvent event = ReservedEvent{ReservedEvent::Identify{
      .common = std::move(*common),
      .properties = IdentifyProperties{.set = std::move(set), .set_once = std::move(set_once)}}};
  co_return event;
}

boost::asio::awaitable<Result<void>> analytics_identify_user(client::AnalyticsClient client,
                                                             IdentifyOptions options) {
  TW_CO_ASSIGN_OR_RETURN(auto event, co_await analytics_identify_event(client, std::move(options)));
  co_return co_await client::analytics_client_send_event(std::move(client), std::move(event));
}

}  // namespace tw::features::analytics::posthog
