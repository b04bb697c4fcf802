// The settings page's list of installed extensions: every record with whether it is the
// preferred one of its media type, who published it and the tools its variables embed.
//
// Predefined extensions come first, then by media type text, lowered name and name. Nothing is
// cached: each record costs one settings read, one publishers-store read (two with a link) and
// one tool lookup per embedded tool, and the tools provider is not asked for records without
// such variables.
//
//   auto list = co_await ext_management_get_extensions_list(store, provider);
//   // {"extensions":[{"name":"gif",…,"publisher":{"id":"com.tarnwhistle",…},…},…]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/deps/provider.h"
#include "features/ext/storage/import_source.h"
#include "features/ext/storage/storage.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::management {

// The maker's reverse-domain identifier: the publisher id of predefined extensions without a
// link. Its name and web address are build settings (zodovud/config/builtin_publisher.h).
inline constexpr char kBuiltinPublisherId[] = "com.tarnwhistle";
inline constexpr char kLocalPublisherId[] = "local";
inline constexpr char kLocalPublisherName[] = "Local file";

enum class PublisherVerificationStatusDto : std::uint8_t { official, verified, unknown };
constexpr auto wire_description(wire::For<PublisherVerificationStatusDto>) {
  return wire::names<PublisherVerificationStatusDto>("PublisherVerificationStatusDto", "official",
                                                     "verified", "unknown");
}

struct ExtensionPublisherDto {
  std::string id;
  std::string name;
  std::optional<std::string> url;
  PublisherVerificationStatusDto verification_status = PublisherVerificationStatusDto::unknown;
  bool operator==(const ExtensionPublisherDto&) const = default;
};
constexpr auto wire_description(wire::For<ExtensionPublisherDto>) {
  using namespace wire;
  return record("ExtensionPublisherDto", field("id", &ExtensionPublisherDto::id),
                field("name", &ExtensionPublisherDto::name),
                field_omit_none("url", &ExtensionPublisherDto::url),
                field("verification_status", &ExtensionPublisherDto::verification_status));
}

struct ExtensionEmbeddedDependencyExecutableDto {
  std::string variable_name;
  std::string dependency_name;
  std::string description;
  std::optional<std::string> executable_path;
};
constexpr auto wire_description(wire::For<ExtensionEmbeddedDependencyExecutableDto>) {
  using namespace wire;
  using D = ExtensionEmbeddedDependencyExecutableDto;
  return record(
      "ExtensionEmbeddedDependencyExecutableDto", field("variable_name", &D::variable_name),
      field("dependency_name", &D::dependency_name), field("description", &D::description),
      field_omit_none("executable_path", &D::executable_path));
}

struct ExtensionListItemDto {
  std::string name;
  std::string description;
  std::uint64_t version = 0;
  common::MediaType media_type = common::MediaType::video;
  std::optional<std::string> url;
  std::optional<storage::ImportSource> import_source;
  bool is_preferred = false;
  bool is_predefined = false;
  ExtensionPublisherDto publisher;
  std::vector<ExtensionEmbeddedDependencyExecutableDto> embedded_dependency_executables;
};
constexpr auto wire_description(wire::For<ExtensionListItemDto>) {
  using namespace wire;
  using D = ExtensionListItemDto;
  return record("ExtensionListItemDto", field("name", &D::name),
                field("description", &D::description), field("version", &D::version),
                field("media_type", &D::media_type), field_omit_none("url", &D::url),
                field_omit_none("import_source", &D::import_source),
                field("is_preferred", &D::is_preferred), field("is_predefined", &D::is_predefined),
                field("publisher", &D::publisher),
                field("embedded_dependency_executables", &D::embedded_dependency_executables));
}

struct ExtensionsListResponse {
  std::vector<ExtensionListItemDto> extensions;
};
constexpr auto wire_description(wire::For<ExtensionsListResponse>) {
  using namespace wire;
  return record("ExtensionsListResponse", field("extensions", &ExtensionsListResponse::extensions));
}

// The publisher shown for a record of `kind` with the link the publishers store gave (none
// without a link).
ExtensionPublisherDto extension_publisher_dto(
    storage::ExtensionKind kind,
    const std::optional<
        std::pair<storage_publishers::Publisher, storage_publishers::VerificationStatus>>& link);

// Fails on the first failed record read, tool lookup or publisher read; no partial list.
boost::asio::awaitable<Result<ExtensionsListResponse>> ext_management_get_extensions_list(
    storage::Storage store, deps::Provider provider);

}  // namespace tw::features::ext::management
