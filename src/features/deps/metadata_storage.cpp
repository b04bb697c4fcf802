#include "features/deps/metadata_storage.h"

#include "utils/utf8.h"

#include <fmt/format.h>

namespace tw::features::deps {
namespace asio = boost::asio;
namespace kv = service::kv_store;

namespace {

void lower_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

Result<MetadataStorage> deps_metadata_store_new(const kv::KvDatabase& database,
                                                std::string table_name) {
  auto table = kv::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context("deps-metadata-store-init"));
  return MetadataStorage(std::move(*table));
}

asio::awaitable<Result<void>> deps_metadata_store_init_table(MetadataStorage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()),
                        "deps-metadata-store-init-table");
  co_return Result<void>();
}

asio::awaitable<Result<std::optional<DependencyMetadataRecord>>> deps_metadata_store_get(
    MetadataStorage store, std::string name) {
  std::string context = fmt::format("deps-metadata-store-get name={}", name);
  TW_CO_ASSIGN_OR_RETURN(auto record,
                         co_await kv::kv_store_get<DependencyMetadataRecord>(store.table(), name),
                         std::move(context));
  co_return std::move(record);
}

asio::awaitable<Result<void>> deps_metadata_store_set(MetadataStorage store, std::string name,
                                                      DependencyMetadataRecord record) {
  std::string context = fmt::format("deps-metadata-store-set name={}", name);
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(store.table(), std::move(name), record),
                        std::move(context));
  co_return Result<void>();
}

asio::awaitable<Result<void>> deps_metadata_store_record_healthcheck(
    MetadataStorage store, std::string name, std::string executable_sha256,
    std::string licences_markdown) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await deps_metadata_store_get(store, name));
  if (!stored) co_return fail(fmt::format("deps-metadata-store-record-missing name={}", name));
  lower_ascii(executable_sha256);
  stored->last_successful_healthcheck_sha256 = executable_sha256;
  stored->licences_executable_sha256 = std::move(executable_sha256);
  stored->licences_markdown = std::move(licences_markdown);
  co_return co_await deps_metadata_store_set(store, std::move(name), std::move(*stored));
}

std::string deps_normalize_url(std::string_view url) {
  return std::string(trim_unicode_white_space(url));
}

bool deps_sha256_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string deps_normalize_sha256(std::string_view sha256) {
  std::string out(trim_unicode_white_space(sha256));
  lower_ascii(out);
  return out;
}

}  // namespace tw::features::deps
