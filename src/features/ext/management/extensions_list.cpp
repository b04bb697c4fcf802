/*
 * Builds the list of installed extensions for display. Records are loaded from the store and
 * sorted, then each is joined with the user's preferred extension for its media type, the embedded
 * tools its variables name, and its publisher. The lookups run one record after another, and a
 * failed tool or publisher lookup fails the whole list instead of leaving a gap.
 */
#include "features/ext/management/extensions_list.h"

#include <algorithm>
#include <tuple>
#include <variant>

#include "features/ext/management/management.h"
#include "features/usersettings/storage.h"
#include "zodovud/config/builtin_publisher.h"

namespace tw::features::ext::management {
namespace {

namespace asio = boost::asio;
using storage::Extension;
using storage::ExtensionKind;
using storage_publishers::Publisher;
using storage_publishers::VerificationStatus;

// The local publisher never shows a URL, whatever its record holds. For others, text made of
// whitespace alone counts as no URL.
bool usable_url(const Publisher& p) {
  if (p.id == kLocalPublisherId) return false;
  return p.url.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
}

bool list_order(const Extension& a, const Extension& b) {
  auto key = [](const Extension& e) {
    // False sorts before true, so comparing with `!=` puts the predefined extensions first. After
    // media type and lowered name, the exact name breaks ties between names that differ only in
    // case, which keeps the order fixed.
    return std::make_tuple(e.kind != ExtensionKind::embedded_predefined,
                           common::media_type_name(e.supported_media_type),
                           extension_name_lowered(e.name), std::string_view(e.name));
  };
  return key(a) < key(b);
}

asio::awaitable<Result<std::vector<ExtensionEmbeddedDependencyExecutableDto>>> embedded_tools(
    const deps::Provider& provider, const Extension& record) {
  std::vector<ExtensionEmbeddedDependencyExecutableDto> out;
  for (const auto& [variable_name, spec] : record.variables) {
    const auto* embedded = std::get_if<jsbridge::EmbeddedDependencyExecutableVariable>(&spec);
    // Variables of the other kind name no tool and are left out of the result.
    if (!embedded) continue;
    TW_CO_ASSIGN_OR_RETURN(const auto tool, co_await deps::deps_provider_find_dependency(
                                                provider, embedded->dependency_name));
    ExtensionEmbeddedDependencyExecutableDto item{variable_name, embedded->dependency_name,
                                                  embedded->description, std::nullopt};
    // A tool the provider does not know still yields an item, with no path and just the
    // extension's own description.
    if (tool) {
      // An unresolvable path only hides the reveal button; it is no failure of the list.
      if (auto path = deps::deps_resolve_executable_path(provider, *tool)) {
        item.executable_path = std::move(*path);
      }
      // The extension's text comes first, then a blank line and the tool's: "m" and "t" become
      // "m\n\nt".
      item.description += "\n\n" + tool->description;
    }
    out.push_back(std::move(item));
  }
  // Orders by tool before variable: `A` naming `magick` and `B` naming `ffmpeg` come out as `B`,
  // `A`.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.dependency_name, a.variable_name) <
           std::tie(b.dependency_name, b.variable_name);
  });
  co_return out;
}

}  // namespace

// The kind is decided before the link is looked at: a predefined extension is reported as official
// even when the stored status says otherwise. Without a link it gets the built-in publisher, and
// any other extension gets the local one.
ExtensionPublisherDto extension_publisher_dto(
    ExtensionKind kind, const std::optional<std::pair<Publisher, VerificationStatus>>& link) {
  const std::string builtin_url(zodovud::config::kBuiltinPublisherUrl);
  if (kind == ExtensionKind::embedded_predefined) {
    if (!link) {
      return {kBuiltinPublisherId, std::string(zodovud::config::kBuiltinPublisherName), builtin_url,
              PublisherVerificationStatusDto::official};
    }
    const Publisher& p = link->first;
    // A linked publisher keeps its own id and name here; the built-in URL merely fills in for one
    // that is missing or blank.
    return {p.id, p.name, usable_url(p) ? p.url : builtin_url,
            PublisherVerificationStatusDto::official};
  }
  if (!link) {
    return {kLocalPublisherId, kLocalPublisherName, std::nullopt,
            PublisherVerificationStatusDto::unknown};
  }
  const auto status = link->second == VerificationStatus::verified
                          ? PublisherVerificationStatusDto::verified
                          : PublisherVerificationStatusDto::unknown;
  const Publisher& p = link->first;
  // The local publisher's stored name and URL are replaced by the fixed ones, but the status from
  // the link is kept.
  if (p.id == kLocalPublisherId)
    return {kLocalPublisherId, kLocalPublisherName, std::nullopt, status};
  return {p.id, p.name, usable_url(p) ? std::optional(p.url) : std::nullopt, status};
}

asio::awaitable<Result<ExtensionsListResponse>> ext_management_get_extensions_list(
    storage::Storage store, deps::Provider provider) {
  TW_CO_ASSIGN_OR_RETURN(auto by_name, co_await storage::ext_store_list_extensions(store));
  std::vector<Extension> records;
  records.reserve(by_name.size());
  for (auto& [key, record] : by_name)
    records.push_back(std::move(record));
  std::stable_sort(records.begin(), records.end(), list_order);

  ExtensionsListResponse out;
  out.extensions.reserve(records.size());
  // Taken by mutable reference because the strings are moved into the item at the end of the loop
  // body.
  for (auto& record : records) {
    const auto preferred = co_await usersettings::storage::usersettings_get_preferred_extension(
        store.user_settings(), record.supported_media_type);
    TW_CO_ASSIGN_OR_RETURN(auto tools, co_await embedded_tools(provider, record));
    TW_CO_ASSIGN_OR_RETURN(const auto link,
                           co_await storage_publishers::ext_publishers_get_extension_publisher(
                               store.publishers(), record.name));
    ExtensionListItemDto item;
    // This comparison and the lookups above need `record.name`, so they must stay ahead of the
    // move that empties it.
    item.is_preferred = preferred == record.name;
    item.embedded_dependency_executables = std::move(tools);
    item.is_predefined = record.kind == ExtensionKind::embedded_predefined;
    item.publisher = extension_publisher_dto(record.kind, link);
    item.name = std::move(record.name);
    item.description = std::move(record.description);
    item.version = record.version;
    item.media_type = record.supported_media_type;
    item.url = std::move(record.url);
    item.import_source = record.import_source;
    out.extensions.push_back(std::move(item));
  }
  co_return out;
}

}  // namespace tw::features::ext::management
