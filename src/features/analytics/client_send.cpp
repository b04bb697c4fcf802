#include "features/analytics/client_send.h"

#include <re2/re2.h>

#include "features/analytics/storage.h"
#include "features/usersettings/storage.h"
#include "service/kv_store/kv_table.h"
#include "service/posthog/client.h"
#include "utils/utf8.h"

namespace tw::features::analytics::client {
namespace {

using namespace std::chrono_literals;

constexpr char kAnalyticsEnabledKey[] = "analytics_enabled";

constexpr std::string_view kUnreadableRowKey = "kv-store-get-deserialize";

// A record of the user's choice that cannot be read is no consent; only an absent one is the
// default, on. A store that cannot be read at all (at a first start, before its folder is made)
// says nothing of the choice: that is a failure, so that a sender that retries tries again,
// rather than a quiet "off" that would end its retries at once.
boost::asio::awaitable<Result<bool>> analytics_allowed(const AnalyticsClient& client) {
  auto stored = co_await service::kv_store::kv_store_get<bool>(client.user_settings().table(),
                                                               kAnalyticsEnabledKey);
  if (!stored) {
    if (stored.error().message().starts_with(kUnreadableRowKey)) co_return false;
    co_return fail(std::move(stored).error());
  }
  co_return stored->value_or(true);
}

struct GateSet {
  ratelimit::Quota second, minute, hour, per_content;
};
constexpr GateSet kPrimaryGates = {{20, 1s}, {60, 1min}, {180, 1h}, {1, 1s}};
constexpr GateSet kSecondaryGates = {{10, 1s}, {60, 1min}, {180, 1h}, {1, 60s}};

template <class Gate, class Make>
Gate& built(GateCell<Gate>& cell, const Make& make) {
  std::lock_guard lock(cell.lock);
  if (!cell.gate) cell.gate = make();
  return *cell.gate;
}

// Whether the filter holds the body back; an expression that does not compile fails.
Result<bool> disallowed(const remote_config_manifest::ClientFiltersConfig& filters,
                        const std::string& body) {
  if (!filters.disallow_analytics_regex) return false;
  const std::string_view pattern = trim_unicode_white_space(*filters.disallow_analytics_regex);
  if (pattern.empty()) return false;
  // Compiled for every event: the manifest may change between two of them.
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re.ok()) return fail(Error(re.error()).context(kFiltersInvalidRegexKey));
  return RE2::PartialMatch(body, re);
}

}  // namespace

std::string default_disallow_analytics_regex() {
  std::string out;
  for (auto kind :
       {AnalyticsEventKind::kWindowEvent, AnalyticsEventKind::kMediaFilesAdd,
        AnalyticsEventKind::kDependenciesValidationStart,
        AnalyticsEventKind::kDependenciesDownloadStart, AnalyticsEventKind::kMediaPresetsUpdate}) {
    if (!out.empty()) out += '|';
    for (char c : analytics_event_service_name(kind)) {
      if (c == '.') out += '\\';
      out += c;
    }
  }
  return out;
}

boost::asio::awaitable<Result<void>> analytics_client_send_event(AnalyticsClient client,
                                                                 posthog::MappedEvent event) {
  TW_CO_ASSIGN_OR_RETURN(const bool allowed, co_await analytics_allowed(client));
  if (!allowed) co_return Result<void>();
  // A build without a project key has nowhere to send to.
  if (client.settings().posthog_api_key.empty()) co_return Result<void>();

  const bool primary = posthog::uses_primary_gates(event);
  // The event's value is let go once written: for a list's event it is a value for every file.
  TW_CO_ASSIGN_OR_RETURN(auto serialized,
                         posthog::serialize(std::move(event), client.settings().posthog_api_key),
                         kSerializeEventErrorKey);

  auto filters = co_await storage::analytics_store_get_client_filters(client.storage());
  if (!filters)
    filters = remote_config_manifest::ClientFiltersConfig{default_disallow_analytics_regex()};
  if (!is_valid_utf8(serialized.body))
    co_return fail(Error("invalid utf-8 sequence").context(kRequestBodyUtf8Key));
  TW_CO_ASSIGN_OR_RETURN(const bool held_back, disallowed(*filters, serialized.body),
                         kFilterRequestKey);
  if (held_back) co_return Result<void>();

  const GateSet& set = primary ? kPrimaryGates : kSecondaryGates;
  const auto& clock = client.gate_clock();
  auto& per_content = built(primary ? client.primary_key_gate() : client.secondary_key_gate(), [&] {
    return std::make_shared<ratelimit::KeyGate>(set.per_content, clock);
  });
  if (!per_content.check(serialized.hash)) co_return Result<void>();
  auto& direct =
      built(primary ? client.primary_direct_gate() : client.secondary_direct_gate(), [&] {
        return std::make_shared<ratelimit::DirectGate>(set.second, set.minute, set.hour, clock);
      });
  TW_CO_RETURN_IF_ERROR(direct.check(), kRateLimitErrorKey);

  TW_CO_ASSIGN_OR_RETURN(auto gzipped, service::posthog::posthog_gzip(serialized.body));
  const auto http = client.http();
  TW_CO_RETURN_IF_ERROR(co_await service::posthog::posthog_post_event(
                            *http, client.settings().posthog_api_url, std::move(gzipped)),
                        kSendErrorKey);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> posthog_map_event(Event event, AnalyticsClient client) {
  // Mapping builds the event's whole value, for a list's event a value of every file in it (tens
  // of megabytes of small blocks at thousands of files, which leave the heap fragmented long
  // after), and a build without a project key would only drop it.
  if (client.settings().posthog_api_key.empty()) co_return Result<void>();
  TW_CO_ASSIGN_OR_RETURN(auto mapped,
                         co_await posthog::posthog_build_event_properties(std::move(event), client),
                         kMapEventKey);
  co_return co_await analytics_client_send_event(std::move(client), std::move(mapped));
}

}  // namespace tw::features::analytics::client
