#include "features/deps/download_dependency.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "service/archiver/archiver.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tw::features::deps {
namespace asio = boost::asio;
namespace fs_helpers = zodovud::path;

namespace {

// The tool directory, emptied: removed when present, then created.
asio::awaitable<Result<void>> fresh_directory(runtime::Runtime& rt, const std::string& dir) {
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await fs_helpers::fs_exists(rt, dir));
  if (exists) TW_CO_RETURN_IF_ERROR(co_await fs_helpers::fs_remove_dir_all(rt, dir));
  TW_CO_RETURN_IF_ERROR(co_await fs_helpers::fs_create_dir_all(rt, dir));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> download_from_either(const DependencyDownload& r,
                                                   const std::string& archive) {
  const auto& tool = r.dependency;
  auto primary = co_await download_archive_with_attempts(
      r.transfer, r.sender, r.statuses, tool.name, tool.download_url, archive, r.download_retries);
  if (primary) co_return Result<void>{};
  analytics::report_non_fatal_error(
      "deps-downloader-primary-download-failed-fallback", primary.error(),
      nlohmann::json{{"dependency", tool.name},
                     {"download_url", tool.download_url},
                     {"download_fallback_url", tool.download_fallback_url},
                     {"download_retries", r.download_retries}});
  auto fallback = co_await download_archive_with_attempts(r.transfer, r.sender, r.statuses,
                                                          tool.name, tool.download_fallback_url,
                                                          archive, r.download_retries);
  if (fallback) co_return Result<void>{};
  co_return fail(
      std::move(fallback)
          .error()
          .context(fmt::format("deps-downloader-fallback-download-failed name={} primary_error={}",
                               tool.name, primary.error().debug_text()))
          .context(fmt::format("deps-downloader-download name={} url={} fallback_url={}", tool.name,
                               tool.download_url, tool.download_fallback_url)));
}

asio::awaitable<Result<void>> unzip_with_attempts(const DependencyDownload& r,
                                                  const std::string& archive,
                                                  const std::string& tool_dir) {
  runtime::Runtime& rt = *r.transfer.rt;
  const std::string& name = r.dependency.name;
  for (std::uint64_t repeats = 0;; ++repeats) {
    Result<void> attempt = co_await fresh_directory(rt, tool_dir);
    if (attempt) {
      auto sink = downloader_status_sink(r.sender, r.statuses, name);
      attempt = co_await service::archiver::archiver_unzip(rt.blocking_executor(), archive,
                                                           tool_dir, std::move(sink));
      if (!attempt)
        attempt.error().context(fmt::format("deps-downloader-unzip-attempt name={}", name));
    }
    if (attempt) co_return Result<void>{};
    if (repeats >= r.unzip_retries) {
      co_return fail(std::move(attempt).error().context(
          fmt::format("deps-downloader-unzip name={} archive={}", name, archive)));
    }
  }
}

asio::awaitable<Result<std::string>> checked_executable(const DependencyDownload& r) {
  runtime::Runtime& rt = *r.transfer.rt;
  const auto& tool = r.dependency;
  TW_CO_ASSIGN_OR_RETURN(auto path, deps_resolve_executable_path(r.provider, tool),
                         fmt::format("deps-downloader-checksum-path name={}", tool.name));
  auto sha = co_await deps_file_sha256(rt, path);
  Result<std::string> outcome = std::move(sha);
  if (!outcome) {
    outcome.error().context(
        fmt::format("deps-downloader-checksum-calculate name={} path={}", tool.name, path));
  } else {
    const std::string expected(trim_unicode_white_space(tool.download_sha256));
    if (!deps_sha256_equal(*outcome, expected)) {
      outcome = fail(
          fmt::format("deps-downloader-checksum-mismatch name={} path={} expected={} actual={}",
                      tool.name, path, expected, *outcome));
    }
  }
  if (!outcome) {
    (void)co_await fs_helpers::fs_remove_file(rt, path);
    co_return fail(std::move(outcome).error().context(
        fmt::format("deps-downloader-validate-extracted-checksum name={}", tool.name)));
  }
  // Runnable only now that its checksum passed; a mode that cannot be set shows in validation.
  auto make_runnable = [path] { ::chmod(path.c_str(), 0755); };
  (void)co_await runtime::run_blocking(rt.blocking_executor(), std::move(make_runnable));
  co_return outcome;
}

asio::awaitable<Result<void>> install(const DependencyDownload& r, const std::string& archive,
                                      const std::string& tool_dir) {
  TW_CO_RETURN_IF_ERROR(co_await download_from_either(r, archive));
  TW_CO_RETURN_IF_ERROR(co_await unzip_with_attempts(r, archive, tool_dir));
  TW_CO_ASSIGN_OR_RETURN(auto sha, co_await checked_executable(r));
  TW_CO_RETURN_IF_ERROR(
      co_await deps_provider_set_downloaded_metadata(r.provider, r.dependency, std::move(sha)),
      fmt::format("deps-downloader-set-downloaded-metadata name={}", r.dependency.name));
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<bool> deps_downloader_is_dependency_valid(Provider provider,
                                                          ValidationStatusMap validated,
                                                          ExecutableDependency dependency) {
  if (auto it = validated.find(dependency.name); it != validated.end())
    co_return std::holds_alternative<status::Success>(it->second);
  auto status =
      co_await deps_provider_validate_dependency(std::move(provider), std::move(dependency));
  co_return status&& std::holds_alternative<status::Success>(*status);
}

asio::awaitable<Result<void>> deps_downloader_download_dependency(DependencyDownload request) {
  runtime::Runtime& rt = *request.transfer.rt;
  const std::string& name = request.dependency.name;
  TW_CO_ASSIGN_OR_RETURN(auto tool_dir,
                         deps_provider_dependency_directory(request.provider.app(),
                                                            request.dependencies_directory, name));
  TW_CO_RETURN_IF_ERROR(co_await fresh_directory(rt, tool_dir));
  TW_CO_ASSIGN_OR_RETURN(
      auto archive,
      fs_helpers::fs_join_path_to_string({request.dependencies_directory, name + ".download.zip"}),
      fmt::format("deps-downloader-archive-file-path name={}", name));
  auto outcome = co_await install(request, archive, tool_dir);
  co_await remove_file_if_exists(rt, archive);
  co_return outcome;
}

asio::awaitable<Result<void>> deps_provider_set_downloaded_metadata(Provider provider,
                                                                    ExecutableDependency dependency,
                                                                    std::string executable_sha256) {
  for (char& c : executable_sha256)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  DependencyMetadataRecord record{
      .schema_version = DEPENDENCY_METADATA_SCHEMA_VERSION,
      .download_url = deps_normalize_url(dependency.download_url),
      .download_sha256 = deps_normalize_sha256(dependency.download_sha256),
      .app_managed_executable_sha256 = std::move(executable_sha256)};
  TW_CO_RETURN_IF_ERROR(
      co_await deps_metadata_store_set(provider.metadata(), dependency.name, std::move(record)),
      fmt::format("deps-provider-set-downloaded-metadata name={}", dependency.name));
  co_return Result<void>{};
}

}  // namespace tw::features::deps
