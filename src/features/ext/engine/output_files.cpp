#include "features/ext/engine/output_files.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "features/ext/engine/output_size_retry.h"
#include "features/ext/engine/run_leftovers.h"
#include "features/ext/engine/stage_file_path.h"
#include "lib/runtime/runtime.h"
#include "utils/random.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;
namespace blocking = zodovud::path::blocking;

constexpr std::string_view kBackupError = "postprocess-files-backup-existing-final-output";

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closing a written file reports late write errors; they count.
  int close() {
    const int f = fd;
    fd = -1;
    return ::close(f);
  }
};

std::uint64_t unix_seconds(const EngineCandidateFiles::Clock& clock) {
  const auto now = clock();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// "{stem} - BACKUP {seconds}[ ({n})][.{extension}]"; the number only from the second try on.
std::string backup_name(const std::string& stem, const std::optional<std::string>& extension,
                        std::uint64_t seconds, unsigned attempt = 1) {
  std::string name = fmt::format("{} - BACKUP {}", stem, seconds);
  if (attempt > 1) name += fmt::format(" ({})", attempt);
  if (extension) name += "." + *extension;
  return name;
}

// Renames without ever replacing what stands at `to`: EEXIST when something does. File systems
// without the no-replace flag get a hard link and an unlink, which refuse an existing target
// too; only where neither exists is the target tested first.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (int err = blocking::injected_fault("rename", from)) return err;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves the file at `final_path` aside under the first free backup name and returns that name.
Result<std::string> back_up_blocking(const std::string& final_path, const std::string& stem,
                                     const std::optional<std::string>& extension,
                                     std::uint64_t seconds) {
  const fs::path parent = fs::path(final_path).parent_path();
  for (unsigned attempt = 1;; ++attempt) {
    const std::string name = backup_name(stem, extension, seconds, attempt);
    const std::string backup = parent.empty() ? name : (parent / name).string();
    const int err = rename_no_replace(final_path, backup);
    if (err == 0) return backup;
    if (err != EEXIST || attempt >= 10'000) {
      return fail(
          Error::os(err).context(fmt::format("fs-rename-error from={} to={}", final_path, backup)));
    }
  }
}

// The backup name's parts, refused before anything moves when they are not valid text.
struct BackupParts {
  std::string stem;
  std::optional<std::string> extension;
};

Result<BackupParts> backup_parts(const std::string& final_path, std::uint64_t seconds) {
  const fs::path path(final_path);
  const fs::path stem_path = path.stem();
  BackupParts parts{stem_path.string(), std::nullopt};
  if (parts.stem.empty() || !is_valid_utf8(parts.stem)) {
    return fail(fmt::format("postprocess-files-backup-existing-final-output-file-stem path={}",
                            final_path));
  }
  if (std::string e = path.extension().string(); e.size() > 1 && is_valid_utf8(e)) {
    parts.extension = e.substr(1);
  }
  // Numbered names only add ASCII, so the first name answers for all of them.
  const fs::path parent = path.parent_path();
  const std::string first = backup_name(parts.stem, parts.extension, seconds);
  if (std::string backup = parent.empty() ? first : (parent / first).string();
      !is_valid_utf8(backup)) {
    return fail(
        fmt::format("postprocess-files-backup-existing-final-output-path-to-str path={}", backup));
  }
  return parts;
}

// Copies `from` to `temporary` (a new file beside `to`, same mode and access/modification times),
// flushes it, renames it over `to` and removes `from`. A failure before the rename leaves `to`
// untouched and removes the partial copy.
Result<void> copy_across_blocking(const std::string& from, const std::string& to,
                                  const std::string& temporary) {
  const auto failed = [&](int err, std::string_view step) {
    return fail(
        Error::os(err).context(fmt::format("cross-device-move-{} from={} to={}", step, from, to)));
  };
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) return failed(errno, "open");
  struct stat st {};
  if (::fstat(source.fd, &st) != 0) return failed(errno, "stat");

  Fd copy(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (copy.fd < 0) return failed(errno, "create");
  const auto abandon = [&](int err, std::string_view step) {
    copy.close();
    ::unlink(temporary.c_str());
    return failed(err, step);
  };

  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno, "read");
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(copy.fd, buffer.data() + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon(errno, "write");
      written += w;
    }
  }
  // The times last: writing moves them.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(copy.fd, st.st_mode & 07777) != 0) return abandon(errno, "chmod");
  if (::futimens(copy.fd, times) != 0) return abandon(errno, "times");
  if (::fsync(copy.fd) != 0) return abandon(errno, "flush");
  if (copy.close() != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return failed(err, "close");
  }
  if (int err = blocking::injected_fault("rename", temporary)) {
    ::unlink(temporary.c_str());
    return failed(err, "rename");
  }
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return failed(err, "rename");
  }
  // The output has landed; a leftover intermediate is deleted with the candidate's files.
  ::unlink(from.c_str());
  return {};
}

// An output that cannot be renamed across file systems is copied under a hidden name beside the
// target, which is outside the program's folders and so recorded before it is created.
boost::asio::awaitable<Result<void>> copy_into_place(runtime::Runtime& rt,
                                                     const PoolAccessor& get_pool,
                                                     const std::string& job_id,
                                                     const std::string& from,
                                                     const std::string& to) {
  const fs::path target(to);
  for (int attempt = 0;; ++attempt) {
    const std::string temporary =
        (target.parent_path() / fmt::format("{}{}.{}", kStageFileNamePrefix,
                                            random_alphanumeric(10), target.filename().string()))
            .string();
    TW_CO_RETURN_IF_ERROR(co_await engine_record_temporary(get_pool, temporary, job_id),
                          fmt::format("cross-device-move-record from={} to={}", from, to));
    auto copied = co_await runtime::run_blocking(
        rt.blocking_executor(), [&] { return copy_across_blocking(from, to, temporary); },
        zodovud::path::kBackgroundTaskFailed);
    co_await engine_forget_temporary(get_pool, temporary);
    if (copied || copied.error().os_errno() != EEXIST || attempt >= 10) co_return copied;
  }
}

// What one output's blocking steps did.
struct Placed {
  // The rename met another file system: nothing moved, the copy is the caller's.
  bool cross_device = false;
  // Read at the final path once the output stands there.
  std::optional<std::uint64_t> size;
  // The job's intermediate folders went after it.
  bool folders_removed = false;
};

// One output's file-system steps in the order finalisation takes them, in one blocking task so
// that a job's end does not wait for a hop to the pool and back for each: whatever stands at the
// final path is backed up, the output renamed into place and its size read there. With
// `leftovers`, a placement that is the candidate's last step also deletes the candidate's other
// files, and with `intermediate` (the resolved "intermediate-output") then every intermediate
// folder of the job: nothing reads them once the last output has moved.
Result<Placed> place_blocking(const CandidateOutput& output,
                              const EngineCandidateFiles::Clock& clock,
                              const std::vector<std::string>* leftovers, const JobParams& job,
                              const std::string* intermediate) {
  const std::string& input = job.input_file_path;
  const std::string& to = output.final_path;
  auto exists = blocking::exists(to);
  if (!exists) return fail(std::move(exists).error().context("fs-exists-error path=" + to));
  if (*exists) {
    const std::uint64_t seconds = unix_seconds(clock);
    const BackupParts parts = TW_TRY(backup_parts(to, seconds));
    auto backed_up = back_up_blocking(to, parts.stem, parts.extension, seconds);
    if (!backed_up) return fail(std::move(backed_up).error().context(std::string(kBackupError)));
  }
  const std::string& from = output.intermediate_path;
  auto renamed = blocking::rename(from, to);
  if (!renamed && renamed.error().os_errno() == EXDEV) return Placed{true, std::nullopt};
  if (!renamed) {
    return fail(std::move(renamed)
                    .error()
                    .context(fmt::format("fs-rename-error from={} to={}", from, to))
                    .context("finalize-output-file-candidate"));
  }
  auto metadata = blocking::file_metadata(to);
  Placed placed{false, metadata ? std::optional(metadata->size) : std::nullopt};
  if (leftovers) {
    output_size_retry_remove_other_candidates_blocking(*leftovers, input);
    if (intermediate) {
      job_intermediate_folders_remove_blocking(*intermediate, job.id);
      placed.folders_removed = true;
    }
  }
  return placed;
}

}  // namespace

EngineCandidateFiles::EngineCandidateFiles(Engine engine, runtime::Runtime& runtime,
                                           platform::shell::PathResolver resolver,
                                           MediaFiles& media_files, Clock clock,
                                           MoveToTrash move_to_trash)
    : engine_(std::move(engine)),
      runtime_(runtime),
      resolver_(std::move(resolver)),
      media_files_(media_files),
      clock_(std::move(clock)),
      move_to_trash_(std::move(move_to_trash)) {}

boost::asio::awaitable<Result<PreparedOutputFiles>> EngineCandidateFiles::prepare(
    const JobParams& job, const jsbridge::Stages& stages, std::string run_name) {
  PreparedOutputFiles prepared;
  prepared.files.emplace("input", job.input_file_path);
  for (const auto& [key, file] : stages.files) {
    jsbridge::FilesParams params = job.files_params;
    jsbridge::StagesFile declared = file;
    TW_CO_ASSIGN_OR_RETURN(auto path, co_await engine_resolve_stage_file_path(
                                          resolver_, run_name, std::move(params),
                                          std::move(declared), StageFilePlacement::intermediate));
    prepared.files.insert_or_assign(key, path);
    prepared.paths.push_back(std::move(path));
  }
  co_return prepared;
}

boost::asio::awaitable<Result<std::string>> EngineCandidateFiles::final_path(
    const JobParams& job, const std::string&, const jsbridge::StagesFile& file) {
  jsbridge::FilesParams files_params = job.files_params;
  jsbridge::StagesFile declared = file;
  // The job id keeps the call's shape honest; the final placement does not use it.
  co_return co_await engine_resolve_stage_file_path(resolver_, job.id, std::move(files_params),
                                                    std::move(declared),
                                                    StageFilePlacement::final_path);
}

boost::asio::awaitable<Result<FinalizedCandidate>> EngineCandidateFiles::finalize(
    SuccessfulCandidate candidate) {
  runtime::Runtime& rt = runtime_;
  const JobParams& job = candidate.job;

  nlohmann::json presets = job_effective_presets(job);
  TW_CO_RETURN_IF_ERROR(engine_execution_presets_set(engine_, job.id, candidate.iteration_number,
                                                     std::move(presets)));
  TW_CO_ASSIGN_OR_RETURN(const bool to_trash, co_await job_input_moves_to_trash(media_files_, job));
  bool trashed = false;

  auto intermediate = resolver_.resolve(std::string(kIntermediateOutputDirName),
                                        platform::shell::BaseDirectory::kAppCache);
  const std::string intermediate_dir = intermediate ? intermediate->string() : std::string();
  std::vector<OutputFileInfo> output_files;
  bool leftovers_removed = false;
  bool folders_removed = false;
  for (std::size_t i = 0; i < candidate.outputs.size(); ++i) {
    const CandidateOutput& output = candidate.outputs[i];
    // The input leaves before an output takes its path, so it is never backed up.
    if (to_trash && !trashed &&
        zodovud::path::fs_paths_equal(output.final_path, job.input_file_path)) {
      TW_CO_RETURN_IF_ERROR(move_to_trash_(job.input_file_path));
      trashed = true;
    }
    // The leftovers go with the last output unless the input still has to leave between them.
    const bool last = i + 1 == candidate.outputs.size() && !(to_trash && !trashed);
    const std::vector<std::string>* leftovers = last ? &candidate.candidate_paths : nullptr;
    auto step = [&] {
      return place_blocking(output, clock_, leftovers, job,
                            intermediate ? &intermediate_dir : nullptr);
    };
    TW_CO_ASSIGN_OR_RETURN(const Placed placed,
                           co_await runtime::run_blocking(rt.blocking_executor(), std::move(step),
                                                          zodovud::path::kBackgroundTaskFailed));
    std::optional<std::uint64_t> size = placed.size;
    if (placed.cross_device) {
      TW_CO_RETURN_IF_ERROR(co_await copy_into_place(rt, engine_.database.get_pool, job.id,
                                                     output.intermediate_path, output.final_path),
                            "finalize-output-file-candidate");
      auto metadata = co_await zodovud::path::fs_file_metadata(rt, output.final_path);
      if (metadata) size = metadata->size;
    } else {
      leftovers_removed = last;
      folders_removed = placed.folders_removed;
    }
    output_files.push_back({output.final_path, size.value_or(output.size)});
  }
  if (to_trash && !trashed) {
    TW_CO_RETURN_IF_ERROR(move_to_trash_(job.input_file_path));
  }

  if (!leftovers_removed) {
    co_await output_size_retry_remove_other_candidates(rt, candidate.candidate_paths,
                                                       job.input_file_path);
  }
  co_return FinalizedCandidate{std::move(candidate.job), std::move(candidate.extension),
                               std::move(output_files), folders_removed};
}

boost::asio::awaitable<void> EngineCandidateFiles::clean(const SuccessfulCandidate& candidate) {
  co_await output_size_retry_clean_candidates(engine_, runtime_, candidate);
}

boost::asio::awaitable<void> EngineCandidateFiles::fall_back(
    const JobParams& failed_job, std::string error_message, std::uint64_t failed_iteration_index,
    std::uint64_t fallback_iteration_index) {
  co_await output_size_retry_failure_fallback(engine_, failed_job, std::move(error_message),
                                              failed_iteration_index, fallback_iteration_index);
}

boost::asio::awaitable<void> EngineCandidateFiles::remove_others(std::vector<std::string> paths,
                                                                 std::string kept) {
  co_await output_size_retry_remove_other_candidates(runtime_, std::move(paths), std::move(kept));
}

}  // namespace tw::features::ext::engine
