/*
 * Decides whether installed tools are usable and records the result. Validating one tool hashes
 * its executable once on the blocking pool, compares that hash and the manifest's values with the
 * stored record, runs the health check, and hands the same hash on to be stored with the licence
 * text. A failed check travels as a successful Result holding an ERROR status, while a check that
 * could not run is a failed Result. Validating all tools starts one such coroutine per tool and
 * folds both kinds into a single status map, which it sends on after each change.
 */
#include "features/deps/download_metadata.h"

#include "lib/runtime/join_set.h"
#include "platform/shell/path_resolver.h"
#include "service/osexec/run_to_completion.h"
#include "utils/debug_text.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace tw::features::deps {
namespace asio = boost::asio;
using platform::shell::BaseDirectory;

namespace {

// Returns a plain status, so a co_return of it ends the coroutine with a successful Result;
// callers must look inside to see the failure.
ValidationStatus validation_error(std::string message, std::string details) {
  return status::Error{std::move(message), std::move(details)};
}

// Turns a null runtime into an error, so the callers can dereference the pointer without a check
// of their own.
Result<runtime::Runtime*> runtime_of(const Provider& provider) {
  runtime::Runtime* rt = provider.runtime();
  if (!rt) return fail("deps-provider-runtime-missing");
  return rt;
}

}  // namespace

asio::awaitable<Result<std::string>> deps_file_sha256(runtime::Runtime& rt, std::string path) {
  // The lambda owns a copy of the path because it runs on another executor while this coroutine is
  // suspended.
  auto work = [path]() -> Result<std::string> {
    // O_CLOEXEC keeps the descriptor out of health-check processes started meanwhile. A directory
    // can be opened this way too; it fails at the first read instead.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return fail(Error::last_os().context(fmt::format("deps-checksum-open path={}", path)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> buffer(65536);
    std::uint64_t count = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The error is built before the close, which may change errno.
        Error error = Error::last_os().context(fmt::format("deps-checksum-read path={}", path));
        ::close(fd);
        return fail(std::move(error));
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
      count += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    // An empty file would have a valid digest, but it is treated as an error so that a truncated
    // executable cannot pass as a hashed one.
    if (count == 0) return fail(fmt::format("deps-checksum-file-empty path={}", path));
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // Writes the high half of each byte first: 0xAB gives 10 and 11, so "ab". The 32 bytes of
    // SHA-256 become the 64 characters reserved above.
    for (unsigned int i = 0; i < size; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0xF];
    }
    return out;
  };
  co_return co_await runtime::run_blocking(rt.blocking_executor(), std::move(work),
                                           "deps-checksum-task-failed");
}

// Both arguments are taken by value, so they live in the coroutine's frame;
// deps_provider_validate_all starts it as a task and does not keep them alive for it.
asio::awaitable<Result<ValidationStatus>> deps_provider_validate_dependency(
    Provider provider, ExecutableDependency dependency) {
  TW_CO_ASSIGN_OR_RETURN(auto rt, runtime_of(provider));
  const std::string& name = dependency.name;
  TW_CO_ASSIGN_OR_RETURN(auto path, deps_resolve_executable_path(provider, dependency));
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await zodovud::path::fs_exists(*rt, path),
                         "deps-provider-validation-path-exists-error");
  // Ends here with a status, so a missing file does not turn into the error value that opening it
  // for the hash would give.
  if (!exists)
    co_return validation_error("deps-provider-validation-executable-not-found", "path: " + path);
  TW_CO_ASSIGN_OR_RETURN(
      auto sha256, co_await deps_file_sha256(*rt, path),
      fmt::format("deps-provider-validation-checksum name={} path={}", name, path));
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await deps_metadata_store_get(provider.metadata(), name),
                         fmt::format("deps-provider-validation-stored-metadata name={}", name));
  if (!record)
    co_return validation_error("deps-provider-validation-metadata-not-found", "name: " + name);
  // Comes before the other members are compared, since a record of another layout need not mean
  // the same by them.
  if (record->schema_version != DEPENDENCY_METADATA_SCHEMA_VERSION) {
    co_return validation_error(
        "deps-provider-validation-metadata-schema-mismatch",
        fmt::format("name: {}, schema_version: {}", name, record->schema_version));
  }
  // For the executable's checksum, "expected" is the record and "actual" the disk. For the address
  // and archive checksum below, "expected" is the manifest and "actual" the record.
  auto mismatch = [&](const char* key, const std::string& expected, const std::string& actual) {
    return validation_error(
        key, fmt::format("name: {}, expected: {}, actual: {}", name, expected, actual));
  };
  if (!deps_sha256_equal(sha256, record->app_managed_executable_sha256)) {
    co_return mismatch("deps-provider-validation-metadata-executable-checksum-mismatch",
                       record->app_managed_executable_sha256, sha256);
  }
  const std::string url = deps_normalize_url(dependency.download_url);
  // A plain comparison, so letter case counts: a recorded F.zip does not match a manifest that now
  // says f.zip.
  if (record->download_url != url) {
    co_return mismatch("deps-provider-validation-metadata-download-url-mismatch", url,
                       record->download_url);
  }
  const std::string archive_sha256 = deps_normalize_sha256(dependency.download_sha256);
  if (!deps_sha256_equal(record->download_sha256, archive_sha256)) {
    co_return mismatch("deps-provider-validation-metadata-download-checksum-mismatch",
                       archive_sha256, record->download_sha256);
  }
  // The existence test above accepts a file without the execute bit; this one does not, and
  // reports it under the same key. A file that was also changed fails earlier, on its checksum.
  TW_CO_ASSIGN_OR_RETURN(auto executable, co_await zodovud::path::fs_find_executable(*rt, path),
                         "deps-provider-validation-path-exists-error");
  if (!executable)
    co_return validation_error("deps-provider-validation-executable-not-found", "path: " + path);

  const auto& check = dependency.healthcheck;
  TW_CO_ASSIGN_OR_RETURN(auto ran,
                         co_await service::osexec::executor_execute_command(
                             path, check.args, {.timeout = provider.options().healthcheck_timeout}),
                         "deps-provider-validation-healthcheck-execute-error");
  const std::int32_t expected = check.exit_code;
  if (ran.code != expected) {
    co_return validation_error("deps-provider-validation-executable-healthcheck-failed",
                               fmt::format("code: {}, expected: {}, stdout: '{}', stderr: '{}'",
                                           ran.code, expected, ran.stdout, ran.stderr));
  }
  if (check.combined_output_regex) {
    const std::string& pattern = *check.combined_output_regex;
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re(pattern, options);
    // RE2's "^" matches at the start of the whole text unless the pattern asks for line mode. With
    // "x" on stdout and "ffmpeg" on stderr the text is "x\nffmpeg", and "^ffmpeg" finds nothing.
    if (!re.ok() || !RE2::PartialMatch(ran.stdout + "\n" + ran.stderr, re)) {
      co_return validation_error("deps-provider-validation-executable-healthcheck-regex-error",
                                 "regex: " + pattern);
    }
  }
  // The last step, so no earlier failure touches the record. If the write or the licence file
  // fails, the tool gets an error value although its health check passed.
  TW_CO_RETURN_IF_ERROR(
      co_await deps_provider_set_healthcheck_metadata(provider, dependency, std::move(sha256)));
  co_return ValidationStatus(status::Success{});
}

asio::awaitable<Result<void>> deps_provider_set_healthcheck_metadata(
    Provider provider, ExecutableDependency dependency, std::string executable_sha256) {
  TW_CO_ASSIGN_OR_RETURN(auto rt, runtime_of(provider));
  const std::string& name = dependency.name;
  const std::string path_key = fmt::format("deps-provider-validation-licences-path name={}", name);
  TW_CO_ASSIGN_OR_RETURN(auto tools_dir, deps_provider_dependencies_directory(provider), path_key);
  TW_CO_ASSIGN_OR_RETURN(
      auto own_dir, deps_provider_dependency_directory(provider.app(), tools_dir, name), path_key);
  TW_CO_ASSIGN_OR_RETURN(auto licences_path,
                         zodovud::path::fs_join_path_to_string({own_dir, kLicencesFileName}),
                         path_key);
  // Read before the store is touched, so an unreadable licence file leaves the record as it was.
  TW_CO_ASSIGN_OR_RETURN(
      auto licences, co_await zodovud::path::fs_read_text(*rt, licences_path),
      fmt::format("deps-provider-validation-read-licences name={} path={}", name, licences_path));
  TW_CO_RETURN_IF_ERROR(
      co_await deps_metadata_store_record_healthcheck(
          provider.metadata(), name, std::move(executable_sha256), std::move(licences)),
      fmt::format("deps-provider-validation-set-healthcheck-metadata name={}", name));
  co_return Result<void>{};
}

std::pair<Sender<ValidationStatusMap>, Receiver<ValidationStatusMap>>
deps_validation_status_channel() {
  return make_channel<ValidationStatusMap>(1);
}

asio::awaitable<ValidationStatusMap> deps_provider_validate_all(
    Provider provider, std::vector<ExecutableDependency> dependencies,
    Sender<ValidationStatusMap> sender) {
  ValidationStatusMap statuses;
  // Tools with the same name share one entry, and the one that finishes last decides its final
  // status.
  for (const auto& d : dependencies)
    statuses.insert_or_assign(d.name, status::Queued{});
  // A receiver that is gone fails the send; validation goes on.
  auto send = [&]() -> asio::awaitable<void> { (void)co_await sender.async_send(statuses); };
  co_await send();

  using Outcome = Result<ValidationStatus>;
  // The tasks do not touch the map; this coroutine alone changes it as they finish. The names are
  // kept by task id because an outcome does not say which tool it belongs to.
  runtime::JoinSet<Outcome> tasks(co_await asio::this_coro::executor);
  std::map<std::uint64_t, std::string> names;
  for (auto& d : dependencies) {
    statuses.insert_or_assign(d.name, status::Validating{});
    auto task = deps_provider_validate_dependency(provider, d);
    names.emplace(tasks.spawn(std::move(task)), d.name);
  }
  co_await send();

  while (auto done = co_await tasks.join_next()) {
    auto it = names.find(done->id);
    // Copied, not referenced, because the map entry is erased on the next line.
    const std::string name = it == names.end() ? "unknown" : it->second;
    if (it != names.end()) names.erase(it);
    // There are two layers of failure: the task itself may have ended without a result, or the
    // validation inside it may have returned an error. The second keeps its whole chain of causes
    // in the details.
    if (!done->value) {
      statuses.insert_or_assign(name, validation_error("deps-provider-validation-task-error",
                                                       done->value.error().message()));
    } else if (!*done->value) {
      statuses.insert_or_assign(name, validation_error("deps-provider-validation-executable-error",
                                                       done->value->error().debug_text()));
    } else {
      statuses.insert_or_assign(name, std::move(**done->value));
    }
    co_await send();
  }
  co_return statuses;
}

}  // namespace tw::features::deps
