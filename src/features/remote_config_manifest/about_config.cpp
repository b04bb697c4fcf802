/*
 * Builds the default analytics filter and converts ClientFiltersConfig to and from its wire form.
 * The reader fills the record with the default before it looks at the input, so whatever the input
 * does not mention keeps its default value. Objects and positional arrays are both read, while the
 * writer produces only the object form.
 */
#include "features/remote_config_manifest/about_config.h"

#include <initializer_list>

#include "features/analytics/event_names.h"

namespace tw::features::remote_config_manifest {

ClientFiltersConfig analytics_event_name_pattern() {
  using analytics::AnalyticsEventKind;
  std::string pattern;
  for (AnalyticsEventKind kind :
       {AnalyticsEventKind::kWindowEvent, AnalyticsEventKind::kMediaFilesAdd,
        AnalyticsEventKind::kDependenciesValidationStart,
        AnalyticsEventKind::kDependenciesDownloadStart, AnalyticsEventKind::kMediaPresetsUpdate}) {
    // The separator goes in only after a name, so the pattern has no empty alternative, which
    // would match any text.
    if (!pattern.empty()) pattern += '|';
    for (char ch : analytics::analytics_event_service_name(kind)) {
      // An unescaped dot would match any character: `a.b` becomes `a\.b`.
      if (ch == '.') pattern += '\\';
      pattern += ch;
    }
  }
  return ClientFiltersConfig{std::move(pattern)};
}

}  // namespace tw::features::remote_config_manifest

namespace tw::wire {

using tw::features::remote_config_manifest::ClientFiltersConfig;

bool Codec<ClientFiltersConfig>::read(Node n, Context& c, ClientFiltersConfig& out) {
  constexpr std::string_view kMember = "disallow_analytics_regex";
  out = tw::features::remote_config_manifest::analytics_event_name_pattern();
  if (n.kind() == Kind::object) {
    bool seen = false;
    return n.for_each_member([&](std::string_view key, Node value) {
      if (key != kMember) return true;
      // A repeated member fails the read; the later value does not win.
      if (seen) return fail_duplicate_field(c, key);
      seen = true;
      return Codec<std::optional<std::string>>::read(value, c, out.disallow_analytics_regex);
    });
  }
  if (n.kind() == Kind::array) {
    // An empty array keeps the default, as an empty object does.
    if (n.size() == 0) return true;
    if (!Codec<std::optional<std::string>>::read(n.element(0), c, out.disallow_analytics_regex))
      return false;
    return check_extra_elements(c, n.size(), 1);
  }
  return fail_invalid_type(c, n, "struct ClientFiltersConfig");
}

void Codec<ClientFiltersConfig>::write(Writer& w, const ClientFiltersConfig& v) {
  w.begin_object();
  w.key("disallow_analytics_regex");
  Codec<std::optional<std::string>>::write(w, v.disallow_analytics_regex);
  w.end_object();
}

}  // namespace tw::wire
