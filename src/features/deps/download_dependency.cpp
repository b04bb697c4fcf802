/*
 * Installs one tool without unpacking over the installed one: `install` downloads the archive,
 * unpacks it into a staging directory, checks the executable there, exchanges the two directories
 * and then writes the metadata record. `deps_downloader_download_dependency` wraps it, forming the
 * paths beforehand and removing the archive and staging directory afterwards, whatever the result.
 * The swap leaves the old tool in the staging directory until the record is stored, so a failed
 * record can be undone and the cleanup must not run earlier.
 */
#include "features/deps/download_dependency.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "service/archiver/archiver.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace tw::features::deps {
namespace asio = boost::asio;
namespace fs_helpers = zodovud::path;

namespace {

// The tool directory, emptied: removed when present, then created.
asio::awaitable<Result<void>> fresh_directory(runtime::Runtime& rt, const std::string& dir) {
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await fs_helpers::fs_exists(rt, dir));
  // A repeated unpack must not inherit files from the attempt before, which could otherwise end up
  // in the installed tool.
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
  // The primary failure is reported here since a fallback that works makes the call succeed, and
  // the caller would never hear of it.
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
  // The returned chain is the fallback's; the primary error survives as text inside the first
  // context, so one failure shows both causes.
  co_return fail(
      std::move(fallback)
          .error()
          .context(fmt::format("deps-downloader-fallback-download-failed name={} primary_error={}",
                               tool.name, primary.error().debug_text()))
          .context(fmt::format("deps-downloader-download name={} url={} fallback_url={}", tool.name,
                               tool.download_url, tool.download_fallback_url)));
}

// Emptying the directory and unpacking count together as one attempt, and a failure of either uses
// up a repeat. With `unzip_retries` 2 the loop runs for repeats 0, 1 and 2, and the third failure
// is returned; with 0 the first one is. Only the last error is kept.
asio::awaitable<Result<void>> unzip_with_attempts(const DependencyDownload& r,
                                                  const std::string& archive,
                                                  const std::string& staging) {
  runtime::Runtime& rt = *r.transfer.rt;
  const std::string& name = r.dependency.name;
  for (std::uint64_t repeats = 0;; ++repeats) {
    Result<void> attempt = co_await fresh_directory(rt, staging);
    if (attempt) {
      auto sink = downloader_status_sink(r.sender, r.statuses, name);
      attempt = co_await service::archiver::archiver_unzip(rt.blocking_executor(), archive, staging,
                                                           std::move(sink));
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

// The executable as unpacked into the staging directory, checked against the manifest and made
// runnable; its checksum.
asio::awaitable<Result<std::string>> checked_executable(const DependencyDownload& r,
                                                        const std::string& staging) {
  runtime::Runtime& rt = *r.transfer.rt;
  const auto& tool = r.dependency;
  TW_CO_ASSIGN_OR_RETURN(auto path, deps_executable_path_in(staging, tool),
                         fmt::format("deps-downloader-checksum-path name={}", tool.name));
  auto sha = co_await deps_file_sha256(rt, path);
  // `outcome` holds either the checksum or an error, so that a file that cannot be hashed and a
  // checksum that differs both get the same closing context below.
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
    co_return fail(std::move(outcome).error().context(
        fmt::format("deps-downloader-validate-extracted-checksum name={}", tool.name)));
  }
  // Runnable only now that its checksum passed; a mode that cannot be set shows in validation.
  auto make_runnable = [path] { ::chmod(path.c_str(), 0755); };
  (void)co_await runtime::run_blocking(rt.blocking_executor(), std::move(make_runnable));
  co_return outcome;
}

// Puts the staging directory in the tool directory's place in one step. With an installed tool
// the two are exchanged, so the old tool then sits in the staging directory and `swap_back`
// can restore it; without one the staging directory is renamed. True when an old tool was
// exchanged.
Result<bool> swap_in_blocking(const std::string& staging, const std::string& tool_dir) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, tool_dir.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  // The exchange needs both paths to exist, so ENOENT normally means a first install, where a
  // plain rename is enough. If it was the staging directory that was missing, that rename fails
  // too and its error is returned.
  if (errno == ENOENT) {
    if (::rename(staging.c_str(), tool_dir.c_str()) == 0) return false;
    return fail(Error::last_os().context(
        fmt::format("deps-downloader-swap-in from={} to={}", staging, tool_dir)));
  }
  // These codes are taken to mean that the exchange is not supported; any other, such as EACCES,
  // ends the swap with nothing moved.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return fail(Error::last_os().context(
        fmt::format("deps-downloader-swap-in from={} to={}", staging, tool_dir)));
  // A file system without the exchange: the old tool goes aside first, so that the gap without
  // a tool lasts two renames.
  const std::string aside = staging + ".old";
  (void)zodovud::path::blocking::remove_dir_all(aside);
  // Three renames stand in for the exchange: tool to `.old`, staging to tool, `.old` to staging. A
  // leftover `.old` is removed first because a directory cannot be renamed onto one that has
  // content.
  if (::rename(tool_dir.c_str(), aside.c_str()) != 0) {
    if (errno != ENOENT)
      return fail(Error::last_os().context(
          fmt::format("deps-downloader-swap-in from={} to={}", tool_dir, aside)));
    if (::rename(staging.c_str(), tool_dir.c_str()) == 0) return false;
    return fail(Error::last_os().context(
        fmt::format("deps-downloader-swap-in from={} to={}", staging, tool_dir)));
  }
  if (::rename(staging.c_str(), tool_dir.c_str()) != 0) {
    // The error is taken from errno before the old tool is renamed back, as that rename could
    // overwrite it.
    Error error = Error::last_os().context(
        fmt::format("deps-downloader-swap-in from={} to={}", staging, tool_dir));
    ::rename(aside.c_str(), tool_dir.c_str());
    return fail(std::move(error));
  }
  if (::rename(aside.c_str(), staging.c_str()) != 0)
    (void)zodovud::path::blocking::remove_dir_all(aside);
  return true;
}

// Undoes `swap_in_blocking`: the new tool goes back to the staging directory and, when there
// was one, the old tool back into place.
void swap_back_blocking(const std::string& staging, const std::string& tool_dir, bool exchanged) {
  // Exchanging a second time restores the first arrangement, so the same call undoes itself.
  if (exchanged &&
      ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, tool_dir.c_str(), RENAME_EXCHANGE) == 0)
    return;
  // With no earlier tool, moving the new one out leaves the tool directory absent, as it was
  // before the install.
  if (!exchanged) {
    ::rename(tool_dir.c_str(), staging.c_str());
    return;
  }
  // Without the exchange the directories rotate through a third name: the new tool to `.new`, the
  // old one from staging into place, then the new one to staging, where the caller's cleanup
  // deletes it.
  const std::string aside = staging + ".new";
  if (::rename(tool_dir.c_str(), aside.c_str()) != 0) return;
  ::rename(staging.c_str(), tool_dir.c_str());
  ::rename(aside.c_str(), staging.c_str());
}

asio::awaitable<Result<void>> install(const DependencyDownload& r, const std::string& archive,
                                      const std::string& staging, const std::string& tool_dir) {
  runtime::Runtime& rt = *r.transfer.rt;
  TW_CO_RETURN_IF_ERROR(co_await download_from_either(r, archive));
  TW_CO_RETURN_IF_ERROR(co_await unzip_with_attempts(r, archive, staging));
  TW_CO_ASSIGN_OR_RETURN(auto sha, co_await checked_executable(r, staging));
  // Capturing by reference holds because the coroutine waits for the blocking call, so its frame
  // and the caller's strings outlive it.
  auto swap_in = [&] { return swap_in_blocking(staging, tool_dir); };
  TW_CO_ASSIGN_OR_RETURN(const bool exchanged,
                         co_await runtime::run_blocking(rt.blocking_executor(), swap_in,
                                                        zodovud::path::kBackgroundTaskFailed),
                         fmt::format("deps-downloader-install name={}", r.dependency.name));
  auto recorded =
      co_await deps_provider_set_downloaded_metadata(r.provider, r.dependency, std::move(sha));
  if (!recorded) {
    // The old tool's record still describes the old tool: put that tool back.
    auto swap_back = [&] { swap_back_blocking(staging, tool_dir, exchanged); };
    (void)co_await runtime::run_blocking(rt.blocking_executor(), swap_back);
    co_return fail(std::move(recorded).error().context(
        fmt::format("deps-downloader-set-downloaded-metadata name={}", r.dependency.name)));
  }
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<bool> deps_downloader_is_dependency_valid(Provider provider,
                                                          ValidationStatusMap validated,
                                                          ExecutableDependency dependency) {
  // An entry settles the answer even when it is a failure: a tool listed with an error gives false
  // without a second validation, while an unlisted one is validated now. A validation that cannot
  // be carried out also gives false.
  if (auto it = validated.find(dependency.name); it != validated.end())
    co_return std::holds_alternative<status::Success>(it->second);
  auto status =
      co_await deps_provider_validate_dependency(std::move(provider), std::move(dependency));
  co_return status&& std::holds_alternative<status::Success>(*status);
}

// The request is held by value in this coroutine's frame; `name` and the reference given to
// `install` depend on it staying unmoved until the end. A path that cannot be formed returns
// before anything is written, so those exits need no cleanup.
asio::awaitable<Result<void>> deps_downloader_download_dependency(DependencyDownload request) {
  runtime::Runtime& rt = *request.transfer.rt;
  const std::string& name = request.dependency.name;
  TW_CO_ASSIGN_OR_RETURN(auto tool_dir,
                         deps_provider_dependency_directory(request.provider.app(),
                                                            request.dependencies_directory, name));
  // The new tool is unpacked and checked beside the installed one, which stays usable until
  // the new one takes its place; each unpack attempt empties the staging directory first, so a
  // leftover of an interrupted run goes too.
  TW_CO_ASSIGN_OR_RETURN(auto staging, deps_provider_dependency_directory(
                                           request.provider.app(), request.dependencies_directory,
                                           name + std::string(kStagingSuffix)));
  TW_CO_ASSIGN_OR_RETURN(
      auto archive,
      fs_helpers::fs_join_path_to_string({request.dependencies_directory, name + ".download.zip"}),
      fmt::format("deps-downloader-archive-file-path name={}", name));
  // Kept rather than returned at once, so that both removals run after a failure too; their own
  // results do not change the answer.
  auto outcome = co_await install(request, archive, staging, tool_dir);
  co_await remove_file_if_exists(rt, archive);
  // After a success the staging directory holds the replaced tool; after a failure, whatever
  // the refused archive left.
  (void)co_await fs_helpers::fs_remove_dir_all(rt, staging);
  co_return outcome;
}

asio::awaitable<Result<void>> deps_provider_set_downloaded_metadata(Provider provider,
                                                                    ExecutableDependency dependency,
                                                                    std::string executable_sha256) {
  // Only the ASCII capitals are changed, so a checksum `AB12` is stored as `ab12`, one form for
  // later comparisons.
  for (char& c : executable_sha256)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Members not named here keep their defaults, so nothing learnt from an earlier executable is
  // carried into the record of the new one.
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
