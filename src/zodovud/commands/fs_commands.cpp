#include "zodovud/commands/fs_commands.h"

#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::zodovud::commands {
namespace {

// The path comes from the front end: a long one is cut, as every value an error quotes.
std::string step_key(std::string_view step, std::string_view path) {
  return fmt::format("{} path={}{}", step, excerpt_head(path), excerpt_tail(path));
}

// Runs one step's work on the blocking pool, the test hook first (a hook that throws faults the
// task as a throwing step would).
template <class F>
auto run_step(runtime::Runtime& rt, std::string_view step, BlockingStepHook hook, F f) {
  return runtime::run_blocking(
      rt.blocking_executor(),
      [step, hook = std::move(hook), f = std::move(f)]() mutable {
        if (hook) hook(step);
        return f();
      },
      path::kBackgroundTaskFailed);
}

enum class EntryKind { kFile, kDirectory, kSymlink };

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kFile;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The whole listing; the kind comes from the enumeration and is asked separately only where the
// file system does not give it.
Result<std::vector<ZodovudFsDirEntry>> list_directory(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return fail(Error::last_os().context(step_key("zodovud-fs-read-dir", path)));
  std::vector<ZodovudFsDirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) {
        return fail(Error::last_os().context(step_key("zodovud-fs-read-dir-next", path)));
      }
      break;
    }
    if (is_dot_or_dot_dot(e->d_name)) continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_LNK:
        kind = EntryKind::kSymlink;
        break;
      case DT_DIR:
        kind = EntryKind::kDirectory;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return fail(Error::last_os().context(step_key("zodovud-fs-read-dir-entry-type", path)));
        }
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        kind = EntryKind::kFile;
        break;
    }
    entries.push_back({.name = utf8_lossy(e->d_name),
                       .is_file = kind == EntryKind::kFile,
                       .is_directory = kind == EntryKind::kDirectory,
                       .is_symlink = kind == EntryKind::kSymlink});
  }
  return entries;
}

// Empties the directory open as `fd` (which it takes over), never leaving it through a link.
Result<void> remove_contents(int fd) {
  DIR* raw = ::fdopendir(fd);
  if (raw == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(Error::os(err));
  }
  DirHandle dir(raw);
  const int dfd = ::dirfd(raw);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(raw);
    if (e == nullptr) {
      if (errno != 0) return fail(Error::last_os());
      return {};
    }
    if (is_dot_or_dot_dot(e->d_name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail(Error::last_os());
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      const int child = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (errno == ENOENT) continue;
        // Swapped for a link or a file since it was listed: remove the entry itself.
        if (errno == ELOOP || errno == ENOTDIR) {
          if (::unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) return fail(Error::last_os());
          continue;
        }
        return fail(Error::last_os());
      }
      if (auto r = remove_contents(child); !r) return r;
      if (::unlinkat(dfd, e->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return fail(Error::last_os());
      }
    } else if (::unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) {
      return fail(Error::last_os());
    }
  }
}

Result<void> remove_tree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::last_os());
  if (auto r = remove_contents(fd); !r) return r;
  if (::rmdir(path.c_str()) != 0) return fail(Error::last_os());
  return {};
}

Result<void> make_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::os(ec.value()));
  // create_directories answers success for an existing path without saying what stands there.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::last_os());
  if (!S_ISDIR(st.st_mode)) return fail(Error::os(EEXIST));
  return {};
}

enum class Found { kMissing, kDirectory, kOther };

}  // namespace

boost::asio::awaitable<Result<std::vector<ZodovudFsDirEntry>>> zodovud_fs_read_dir(
    runtime::Runtime& rt, std::string path, BlockingStepHook hook) {
  auto list = [path]() -> Result<std::vector<ZodovudFsDirEntry>> { return list_directory(path); };
  auto listed = co_await run_step(rt, "zodovud-fs-read-dir", hook, std::move(list));
  if (!listed && listed.error().chain().size() == 1) {
    // A failed pool task carries no step yet.
    listed.error().context(step_key("zodovud-fs-read-dir", path));
  }
  co_return context(std::move(listed), "zodovud-fs-read-dir-error");
}

boost::asio::awaitable<Result<void>> zodovud_fs_mkdir(runtime::Runtime& rt, std::string path,
                                                      bool recursive, BlockingStepHook hook) {
  const std::string_view step = recursive ? "zodovud-fs-mkdir-recursive" : "zodovud-fs-mkdir";
  auto make = [path, recursive]() -> Result<void> {
    if (recursive) return make_directories(path);
    if (::mkdir(path.c_str(), 0777) != 0) return fail(Error::last_os());
    return {};
  };
  auto made = co_await run_step(rt, step, hook, std::move(make));
  if (!made) made.error().context(step_key(step, path)).context("zodovud-fs-mkdir-error");
  co_return made;
}

boost::asio::awaitable<Result<void>> zodovud_fs_remove(runtime::Runtime& rt, std::string path,
                                                       bool recursive, BlockingStepHook hook) {
  auto wrap = [&](Error e, std::string_view step) {
    e.context(step_key(step, path)).context("zodovud-fs-remove-error");
    return fail(std::move(e));
  };
  auto look = [path]() -> Result<Found> {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Found::kMissing;
      return fail(Error::last_os());
    }
    return S_ISDIR(st.st_mode) ? Found::kDirectory : Found::kOther;
  };
  auto found = co_await run_step(rt, "zodovud-fs-remove-metadata", hook, std::move(look));
  if (!found) co_return wrap(std::move(found).error(), "zodovud-fs-remove-metadata");
  if (*found == Found::kMissing) co_return Result<void>{};

  std::string_view step;
  std::function<Result<void>()> work;
  if (*found == Found::kDirectory && recursive) {
    step = "zodovud-fs-remove-dir-recursive";
    work = [path] { return remove_tree(path); };
  } else if (*found == Found::kDirectory) {
    step = "zodovud-fs-remove-dir";
    work = [path]() -> Result<void> {
      if (::rmdir(path.c_str()) != 0) return fail(Error::last_os());
      return {};
    };
  } else {
    // A file or a link of any kind: the entry itself goes, never what a link points at.
    step = "zodovud-fs-remove-file";
    work = [path]() -> Result<void> {
      if (::unlink(path.c_str()) != 0) return fail(Error::last_os());
      return {};
    };
  }
  auto removed = co_await run_step(rt, step, hook, std::move(work));
  if (!removed) co_return wrap(std::move(removed).error(), step);
  co_return Result<void>{};
}

}  // namespace tw::zodovud::commands
