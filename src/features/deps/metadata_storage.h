// The tool metadata store: one record per installed tool, in its own key-value table, saying
// which archive the tool came from, the checksum of the executable the program unpacked, and what
// its last passing health check saw (the executable's checksum and the tool's licence texts).
//
// The row key is the tool's `name` exactly as the manifest spells it. A download writes a fresh
// record of the four required members; the validation reads it and, after a passing health
// check, records the checksum and licences with `deps_metadata_store_record_healthcheck`. Values
// that do not read (a missing required member, a `schema_version` that is negative, fractional or
// beyond 32 bits) fail the get; members the record does not know are dropped at the next write.
// Nothing here deletes a row.
//
//   auto store = TW_TRY(deps_metadata_store_new(db, cfg.store.dependencies_metadata_table_name));
//   TW_CO_RETURN_IF_ERROR(co_await deps_metadata_store_init_table(store));
//   auto record = co_await deps_metadata_store_get(store, "ffmpeg");  // none before a download
#pragma once

#include "service/kv_store/kv_table.h"
#include "utils/error.h"
#include "utils/wire/describe.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::features::deps {

inline constexpr std::uint32_t DEPENDENCY_METADATA_SCHEMA_VERSION = 1;

struct DependencyMetadataRecord {
  std::uint32_t schema_version = DEPENDENCY_METADATA_SCHEMA_VERSION;
  // The manifest's primary address at installation (also when the fallback served the archive).
  std::string download_url;
  std::string download_sha256;
  // The executable right after the program unpacked it.
  std::string app_managed_executable_sha256;
  std::optional<std::string> last_successful_healthcheck_sha256;
  std::optional<std::string> licences_markdown;
  // The executable that `licences_markdown` belongs to.
  std::optional<std::string> licences_executable_sha256;
  friend bool operator==(const DependencyMetadataRecord&,
                         const DependencyMetadataRecord&) = default;
};

constexpr auto wire_description(wire::For<DependencyMetadataRecord>) {
  using namespace tw::wire;
  using R = DependencyMetadataRecord;
  return record(
      "DependencyMetadataRecord", field("schema_version", &R::schema_version),
      field("download_url", &R::download_url), field("download_sha256", &R::download_sha256),
      field("app_managed_executable_sha256", &R::app_managed_executable_sha256),
      field_omit_none("last_successful_healthcheck_sha256", &R::last_successful_healthcheck_sha256),
      field_omit_none("licences_markdown", &R::licences_markdown),
      field_omit_none("licences_executable_sha256", &R::licences_executable_sha256));
}

class MetadataStorage {
 public:
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  explicit MetadataStorage(service::kv_store::KvTable table) : table_(std::move(table)) {}
  friend Result<MetadataStorage> deps_metadata_store_new(
      const service::kv_store::KvDatabase& database, std::string table_name);

  service::kv_store::KvTable table_;
};

// Checks the table name only ("deps-metadata-store-init" over the key-value store's refusal);
// touches nothing on disk.
Result<MetadataStorage> deps_metadata_store_new(const service::kv_store::KvDatabase& database,
                                                std::string table_name);

// "deps-metadata-store-init-table"
boost::asio::awaitable<Result<void>> deps_metadata_store_init_table(MetadataStorage store);
// None when no row has the name; "deps-metadata-store-get name={}" over the read's failure.
boost::asio::awaitable<Result<std::optional<DependencyMetadataRecord>>> deps_metadata_store_get(
    MetadataStorage store, std::string name);
// Replaces the whole row; "deps-metadata-store-set name={}".
boost::asio::awaitable<Result<void>> deps_metadata_store_set(MetadataStorage store,
                                                             std::string name,
                                                             DependencyMetadataRecord record);
// Stores the checksum (ASCII letters lower-cased, not trimmed) in both checksum members and the
// licence text, keeping every other member. A read and a separate write: a write of the same row
// in between is lost. "deps-metadata-store-record-missing name={}" without a row, nothing written.
boost::asio::awaitable<Result<void>> deps_metadata_store_record_healthcheck(
    MetadataStorage store, std::string name, std::string executable_sha256,
    std::string licences_markdown);

// Surrounding Unicode white space removed; letter case kept.
std::string deps_normalize_url(std::string_view url);
// Surrounding Unicode white space removed, then ASCII capitals lower-cased.
std::string deps_normalize_sha256(std::string_view sha256);
// Checksums compare with ASCII letters in either case; every other byte and the length must
// match.
bool deps_sha256_equal(std::string_view a, std::string_view b);

}  // namespace tw::features::deps
