#include "features/settings/settings_window.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "ui/appearance/window_appearance.h"

namespace tw::features::settings {
namespace shell = platform::shell;
using zodovud::config::TarnwhistleConfig;
using zodovud::config::WindowConfig;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string encoded(std::string_view text, std::string_view also) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool escaped = byte < 0x20 || byte >= 0x7F ||
                         std::string_view(" \"#&+=?").find(ch) != std::string_view::npos ||
                         also.find(ch) != std::string_view::npos;
    if (escaped) {
      percent(out, byte);
    } else {
      out += ch;
    }
  }
  return out;
}

WindowConfig with_url(WindowConfig entry, std::string url) {
  std::visit([&](auto& w) { w.url = std::move(url); }, entry);
  return entry;
}

Result<void> show_settings_page(shell::App& app, const std::string& page, const QueryPairs& pairs) {
  const auto config = app.try_state<const TarnwhistleConfig>();
  if (!config) return fail(kNoConfigurationKey);
  const std::string path = settings_window_page_path(*config, page);
  const auto query = settings_window_query(pairs);
  const std::string target = query ? path + "?" + *query : path;
  // Compared as the address parser reads both, which spells percent escapes its own way.
  const auto wanted = TW_TRY(Address::parse(target));
  const auto wanted_path = TW_TRY(wanted.path());
  const auto wanted_query = TW_TRY(wanted.query());
  return bring_forward(app, config->app_windows.settings, target, kShowSettingsContext,
                       [&](Address& a) -> Result<std::optional<std::string>> {
                         if (TW_TRY(a.path()) == wanted_path && TW_TRY(a.query()) == wanted_query)
                           return std::nullopt;
                         if (a.relative()) return target;
                         TW_TRY(a.set_path(path));
                         TW_TRY(a.set_query(query));
                         return a.text();
                       });
}

}  // namespace

Result<Address> Address::parse(const std::string& url) {
  Address a;
  a.handle_ = curl_url();
  if (!a.handle_) return fail("window-url-parse out of memory");
  a.relative_ = url.starts_with('/');
  if (a.relative_) {
    TW_TRY(a.set(CURLUPART_URL, "tarnwhistle://localhost/"));
  }
  TW_TRY(a.set(CURLUPART_URL, url.c_str()));
  return a;
}

Address::Address(Address&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), relative_(other.relative_) {}

Address& Address::operator=(Address&& other) noexcept {
  std::swap(handle_, other.handle_);
  relative_ = other.relative_;
  return *this;
}

Address::~Address() {
  if (handle_) curl_url_cleanup(handle_);
}

Result<std::string> Address::path() const {
  auto p = TW_TRY(get(CURLUPART_PATH));
  return p.value_or("/");
}

Result<std::optional<std::string>> Address::query() const {
  return get(CURLUPART_QUERY);
}

Result<void> Address::set_path(const std::string& path) {
  return set(CURLUPART_PATH, path.c_str());
}

Result<void> Address::set_query(const std::optional<std::string>& query) {
  return set(CURLUPART_QUERY, query ? query->c_str() : nullptr);
}

Result<std::string> Address::text() const {
  if (!relative_) {
    auto url = TW_TRY(get(CURLUPART_URL));
    return url.value_or("");
  }
  std::string out = TW_TRY(path());
  if (auto q = TW_TRY(query())) out += "?" + *q;
  return out;
}

Result<void> Address::set(int part, const char* value) {
  const CURLUcode rc =
      curl_url_set(handle_, static_cast<CURLUPart>(part), value, CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(fmt::format("window-url-parse {}", curl_url_strerror(rc)));
  return {};
}

Result<std::optional<std::string>> Address::get(int part) const {
  char* value = nullptr;
  const CURLUcode rc = curl_url_get(handle_, static_cast<CURLUPart>(part), &value, 0);
  if (rc == CURLUE_NO_QUERY) return std::nullopt;
  if (rc != CURLUE_OK) return fail(fmt::format("window-url-read {}", curl_url_strerror(rc)));
  std::string out(value);
  curl_free(value);
  return out;
}

std::string window_query_encode(std::string_view text) {
  return encoded(text, {});
}

std::string settings_page_segment(std::string_view page) {
  // "." and ".." would be read as steps up or nowhere rather than as a page.
  if (page == "." || page == "..") return page == "." ? "%2E" : "%2E%2E";
  return encoded(page, "/\\%");
}

std::string settings_window_page_path(const TarnwhistleConfig& config, std::string_view page) {
  std::string_view url = config.app_windows.settings.url();
  url = url.substr(0, url.find('?'));
  while (url.ends_with('/'))
    url.remove_suffix(1);
  return std::string(url) + "/" + settings_page_segment(page);
}

std::optional<std::string> settings_window_query(const QueryPairs& pairs) {
  if (pairs.empty()) return std::nullopt;
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += window_query_encode(name) + "=" + window_query_encode(value);
  }
  return out;
}

Result<void> bring_forward(shell::App& app, const WindowConfig& entry, const std::string& new_url,
                           const char* show_context, const AddressMove& move) {
  auto existing = app.get_window(entry.label());
  if (!existing) {
    auto created = TW_TRY(
        ui::appearance::window_apply_appearance(app, with_url(entry, new_url), std::nullopt));
    return context(created.show(), show_context);
  }
  auto address = TW_TRY(Address::parse(existing->snapshot().url));
  if (auto target = TW_TRY(move(address))) TW_TRY(existing->navigate(std::move(*target)));
  TW_TRY(context(existing->show(), show_context));
  return existing->set_focus();
}

Result<void> show_settings_window(const std::shared_ptr<shell::App>& app, std::string page,
                                  QueryPairs pairs) {
  std::string failure = fmt::format("show-settings page_path={}", page);
  return context(app->try_run_on_main_thread([weak = std::weak_ptr<shell::App>(app),
                                              page = std::move(page), pairs = std::move(pairs)] {
    const auto app = weak.lock();
    if (!app) return;
    if (auto shown = show_settings_page(*app, page, pairs); !shown)
      analytics::report_non_fatal_error(kShowSettingsErrorKey, shown.error());
  }),
                 std::move(failure));
}

void show_settings_window_default(const std::shared_ptr<shell::App>& app) {
  if (auto posted = show_settings_window(app, "general"); !posted)
    analytics::report_non_fatal_error(kShowSettingsErrorKey, posted.error());
}

boost::asio::awaitable<Result<void>> feature_settings_show_settings_window(
    std::optional<std::string> page, std::shared_ptr<shell::App> app) {
  if (!page) {
    show_settings_window_default(app);
    co_return Result<void>();
  }
  co_return context(show_settings_window(app, std::move(*page)), kShowSettingsPageCommandKey);
}

}  // namespace tw::features::settings
