/*
 * Wraps POSIX file calls. The functions in `blocking` do their work on the calling thread and turn
 * errno into an Error; the awaitable ones hand such work to the runtime's blocking executor and
 * add context that names the operation. Most system steps first ask injected_fault, where a
 * ScopedFsFault can supply an errno, so that failure paths run without a failing disk. The atomic
 * write and the move to the trash are plain calls that block their caller.
 */
#include "zodovud/path/fs.h"

#include "platform/trash/trash.h"
#include "utils/debug_text.h"
#include "utils/random.h"
#include "utils/utf8.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tw::zodovud::path {
namespace fs = std::filesystem;

namespace {

// Guards `g_fault`; the flag below is changed under it too, so that hook and flag switch together.
std::mutex g_fault_mutex;
std::shared_ptr<FsFaultHook> g_fault;
// Whether a hook is set, read without the mutex: the input checks ask for a fault at each step
// of thousands of files from several threads at once, and took the mutex for every one.
std::atomic<bool> g_fault_set{false};

Error os_error(int err) {
  return Error::os(err);
}

std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Closes the descriptor at the end of the scope. It can be copied, and a copy would close the same
// number twice, so build it in place and do not pass it by value.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads no further than the terminating NUL, so one-letter names are fine. Names such as ".git" or
// "..." are ordinary entries.
bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the directory open as `dirfd`. Every step is relative to an open handle and never
// follows a link, so a directory swapped for a link while we walk is removed as the link.
// Entries that vanish meanwhile are skipped.
Result<void> remove_children(int dirfd, const std::string& shown) {
  // closedir closes the descriptor that fdopendir was given. The listing therefore gets a
  // duplicate, and `dirfd` stays open for the calls below and for the caller that owns it.
  const int listing_fd = ::dup(dirfd);
  if (listing_fd < 0) return fail(os_error(errno));
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(listing_fd);
    return fail(os_error(err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on an error; errno tells them apart only if it was
    // cleared before the call.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return fail(os_error(errno));
      return {};
    }
    if (is_dot_or_dot_dot(e->d_name)) continue;
    const std::string child = shown + "/" + e->d_name;
    if (int err = blocking::injected_fault("unlink", child)) return fail(os_error(err));
    struct stat st {};
    // Without the no-follow flag a link to a directory would look like a directory. As it is, the
    // link takes the plain unlinkat branch and its target is left alone.
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(os_error(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // Each level of nesting holds two descriptors until its children are gone: this one and the
      // duplicate made for its listing.
      const int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        return fail(os_error(errno));
      }
      FdCloser sub_closer{sub};
      TW_TRY(remove_children(sub, child));
      // AT_REMOVEDIR works on an empty directory, so the children have to go first.
      if (::unlinkat(dirfd, e->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return fail(os_error(errno));
      }
    } else if (::unlinkat(dirfd, e->d_name, 0) != 0 && errno != ENOENT) {
      return fail(os_error(errno));
    }
  }
}

// Canonical where the path exists; for a missing tail, the canonical existing part joined with
// the lexically cleaned rest.
std::string canonical_text(std::string_view p) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::path(p), ec);
  // When the path cannot be resolved, the text is compared as it was given.
  if (ec) return std::string(p);
  std::string text = resolved.string();
  // A missing tail can keep its trailing slash, which would make "/a/new/" differ from "/a/new".
  // The size test leaves "/" itself whole.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

ScopedFsFault::ScopedFsFault(FsFaultHook hook) {
  // There is one slot for the whole process: a second object replaces the first one's hook, and
  // destroying either empties the slot. Keep one alive at a time.
  std::lock_guard lock(g_fault_mutex);
  g_fault = std::make_shared<FsFaultHook>(std::move(hook));
  g_fault_set.store(true, std::memory_order_release);
}
ScopedFsFault::~ScopedFsFault() {
  std::shared_ptr<FsFaultHook> hook;
  {
    std::lock_guard lock(g_fault_mutex);
    // Moving the hook out stops new calls from taking it. The count then falls to 1 as the running
    // calls drop their copies, which is what the loop below waits for.
    hook = std::move(g_fault);
    g_fault_set.store(false, std::memory_order_release);
  }
  // A call that took the hook before it was removed may still run on a background thread, and
  // the hook's captures are its test's: they must outlive it. A hook held up by its test past
  // this point is let go after a while rather than waited for without end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hook.use_count() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace blocking {

int injected_fault(std::string_view step, std::string_view path) {
  // Pairs with the release store in ScopedFsFault. Without a hook, this load is the whole cost of
  // a call.
  if (!g_fault_set.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<FsFaultHook> hook;
  {
    std::lock_guard lock(g_fault_mutex);
    // The copy keeps the hook alive while it runs outside the lock, so a slow hook holds up no
    // other thread, and a hook that itself reaches this function does not deadlock. The result is
    // an errno, with 0 for no fault.
    hook = g_fault;
  }
  return hook && *hook ? (*hook)(step, path) : 0;
}

Result<struct stat> stat_path(const std::string& path) {
  if (int err = injected_fault("stat", path)) return fail(os_error(err));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  return st;
}

// Describes a link itself, where stat_path describes its target. remove_dir_all relies on this to
// tell a link from a directory.
Result<struct stat> lstat_path(const std::string& path) {
  if (int err = injected_fault("lstat", path)) return fail(os_error(err));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
  return st;
}

Result<void> create_dir_all(const std::string& path) {
  if (path.empty()) return fail(os_error(ENOENT));
  // Refused at once when the system would refuse it: the walk up its parents copies each of
  // them, which for a request's 2 MB path of a million parts never ends.
  if (path.size() >= PATH_MAX) return fail(os_error(ENAMETOOLONG));
  if (int err = injected_fault("mkdir", path)) return fail(os_error(err));
  struct stat st {};
  // stat follows links, so a link to a directory counts as an existing directory. Anything else
  // under that name gives EEXIST.
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Result<void>() : fail(os_error(EEXIST));
  }
  const fs::path p(path);
  const fs::path parent = p.parent_path();
  // The recursion ends at the first parent that exists, at an empty parent (that of "a"), or at
  // the root, which is its own parent.
  if (!parent.empty() && parent != p) TW_TRY(create_dir_all(parent.string()));
  // The umask narrows the mode. For "/a/b/" the parent is "/a/b", made by the call above, so this
  // mkdir fails with EEXIST and the check below accepts the directory.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int err = errno;
  // Someone else made it meanwhile.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error(err));
}

Result<void> remove_dir_all(const std::string& path) {
  // A missing path is an error here, unlike an entry that vanishes while its directory is being
  // emptied.
  struct stat st = TW_TRY(lstat_path(path));
  if (!S_ISDIR(st.st_mode)) {
    if (S_ISLNK(st.st_mode)) return remove_file(path);
    return fail(os_error(ENOTDIR));
  }
  // Asked before anything is deleted, so a fault at this step leaves the whole tree in place.
  if (int err = injected_fault("rmdir", path)) return fail(os_error(err));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  FdCloser closer{fd};
  TW_TRY(remove_children(fd, path));
  if (::rmdir(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (int err = injected_fault("unlink", path)) return fail(os_error(err));
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<std::vector<std::string>> list_names(const std::string& path) {
  bool opened = false;
  return list_names(path, opened);
}

// `opened` lets the caller tell a directory that could not be opened from one that failed while
// being read. In the second case the names gathered so far are dropped. Names come in the
// directory's own order, unsorted.
Result<std::vector<std::string>> list_names(const std::string& path, bool& opened) {
  opened = false;
  if (int err = injected_fault("opendir", path)) return fail(os_error(err));
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fail(os_error(errno));
  opened = true;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    if (int err = injected_fault("readdir", path)) return fail(os_error(err));
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return fail(os_error(errno));
      return names;
    }
    if (!is_dot_or_dot_dot(e->d_name)) names.emplace_back(e->d_name);
  }
}

}  // namespace blocking

namespace blocking {

Result<bool> exists(const std::string& path) {
  auto st = stat_path(path);
  if (st) return true;
  const int err = st.error().os_errno();
  // ENOTDIR means that a file stands where a parent directory was expected, so the path cannot
  // exist. Other errors, such as EACCES, leave the question open and are passed on. A link whose
  // target is gone gives ENOENT and so counts as missing.
  if (err == ENOENT || err == ENOTDIR) return false;
  return std::unexpected(std::move(st).error());
}

// Replaces an existing file at `to`, and fails with EXDEV across file systems. The fault hook sees
// the source path.
Result<void> rename(const std::string& from, const std::string& to) {
  if (int err = injected_fault("rename", from)) return fail(os_error(err));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace blocking

boost::asio::awaitable<Result<bool>> fs_exists(runtime::Runtime& rt, std::string path) {
  // The reference stays valid while the work runs because `path` is a by-value parameter, kept in
  // the coroutine's frame across the co_await.
  auto work = [&path] { return blocking::exists(path); };
  co_return context(
      co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed),
      "fs-exists-error path=" + path);
}

boost::asio::awaitable<Result<void>> fs_create_dir_all(runtime::Runtime& rt, std::string path) {
  auto work = [&path] { return blocking::create_dir_all(path); };
  co_return context(
      co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed),
      "fs-create-dir-error");
}

boost::asio::awaitable<Result<void>> fs_remove_dir_all(runtime::Runtime& rt, std::string path) {
  auto work = [&path] { return blocking::remove_dir_all(path); };
  co_return context(
      co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed),
      "fs-remove-dir-error path=" + path);
}

boost::asio::awaitable<Result<void>> fs_remove_file(runtime::Runtime& rt, fs::path path) {
  const std::string text = path.string();
  auto work = [&text] { return blocking::remove_file(text); };
  co_return context(
      co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed),
      "fs-remove-file-error path=" + debug_quoted(text));
}

boost::asio::awaitable<Result<void>> fs_rename(runtime::Runtime& rt, std::string from,
                                               std::string to) {
  auto work = [&from, &to] { return blocking::rename(from, to); };
  co_return context(
      co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed),
      fmt::format("fs-rename-error from={} to={}", from, to));
}

namespace blocking {

// One call for the metadata and the birth time: a batch of thousands of files reads each once.
Result<FileMetadata> file_metadata(const std::string& path) {
  const auto failed = [&](int err) {
    return fail(os_error(err).context("fs-metadata-error path=" + path));
  };
  if (int err = injected_fault("stat", path)) return failed(err);
  struct statx sx {};
  // With no flags statx follows links, so a link to a regular file passes the check below and
  // reports its target's data.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return failed(errno);
  if (!S_ISREG(sx.stx_mode)) return fail("path-is-not-a-file path=" + path);
  const auto time_of = [](const struct statx_timestamp& t) {
    return to_time_point({.tv_sec = t.tv_sec, .tv_nsec = t.tv_nsec});
  };
  FileMetadata m;
  m.size = sx.stx_size;
  m.mode = sx.stx_mode;
  m.modified = time_of(sx.stx_mtime);
  m.accessed = time_of(sx.stx_atime);
  // The kernel sets this bit only when it filled in the birth time; otherwise `created` keeps its
  // default.
  if (sx.stx_mask & STATX_BTIME) m.created = time_of(sx.stx_btime);
  return m;
}

}  // namespace blocking

boost::asio::awaitable<Result<FileMetadata>> fs_file_metadata(runtime::Runtime& rt,
                                                              std::string path) {
  auto work = [&path] { return blocking::file_metadata(path); };
  auto r = co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
  // A fault of the pool task itself still names the helper and the path.
  if (!r && r.error().chain().size() == 1 && r.error().message() == kBackgroundTaskFailed) {
    // Errors from file_metadata already name the path, and adding it to them would show it twice.
    r.error().context("fs-metadata-error path=" + path);
  }
  co_return r;
}

boost::asio::awaitable<std::vector<Result<FileMetadata>>> fs_files_metadata(
    runtime::Runtime& rt, std::vector<std::string> paths) {
  // Taken before `paths` is moved into the job, as the last line still needs it.
  const std::size_t count = paths.size();
  auto work = [paths = std::move(paths)] {
    std::vector<Result<FileMetadata>> out;
    out.reserve(paths.size());
    // Result i belongs to path i, and a file that fails does not stop the rest.
    for (const std::string& path : paths)
      out.push_back(blocking::file_metadata(path));
    return out;
  };
  auto r = co_await runtime::run_blocking(rt.blocking_executor(), std::move(work),
                                          kBackgroundTaskFailed);
  if (r) co_return std::move(*r);
  // The job itself failed, so every path gets a copy of that one error and the result still
  // matches the input in length.
  co_return std::vector<Result<FileMetadata>>(count, std::unexpected(r.error()));
}

namespace blocking {

Result<std::string> read_file(const std::string& path) {
  if (int injected = injected_fault("open", path)) return fail(Error::os(injected));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::last_os());
  FdCloser closer{fd};
  std::string bytes;
  char buffer[65536];
  // Reads until read returns 0 and does not ask for the size first, so a file that grows meanwhile
  // is read to its current end. A signal just repeats the read; another error drops the bytes read
  // so far.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::last_os());
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace blocking

boost::asio::awaitable<Result<std::string>> fs_read_text(runtime::Runtime& rt, std::string path) {
  auto work = [&path]() -> Result<std::string> {
    auto text = blocking::read_file(path);
    // Checked inside the job, so a large text does not hold up the coroutine's thread. One bad
    // sequence refuses the whole file.
    if (text && !tw::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return text;
  };
  auto r = co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
  if (!r) r.error().context("fs-read-text-error path=" + path);
  co_return r;
}

boost::asio::awaitable<Result<bool>> fs_find_executable(runtime::Runtime& rt, std::string path) {
  auto work = [&path]() -> Result<bool> {
    auto m = blocking::file_metadata(path);
    if (!m) return std::unexpected(std::move(m).error());
    // One execute bit of the three is enough: 0755 gives true, 0644 false. This does not tell
    // whether the current user may run the file. A missing path or a directory is an error, not
    // false.
    return (m->mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  };
  auto r = co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
  if (!r && r.error().chain().size() == 1 && r.error().message() == kBackgroundTaskFailed) {
    r.error().context("fs-metadata-error path=" + path);
  }
  co_return r;
}

bool fs_paths_equal(std::string_view a, std::string_view b) {
  // Comparing text first also answers for paths that do not exist, where the stat calls below
  // would fail and give false.
  if (canonical_text(a) == canonical_text(b)) return true;
  // Hard links and bind mounts: two names of one file.
  struct stat sa {
  }, sb{};
  // Both numbers are needed, since an inode number is unique only within its device.
  return ::stat(std::string(a).c_str(), &sa) == 0 && ::stat(std::string(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::string> fs_join_path_to_string(const std::vector<std::string>& components) {
  fs::path joined;
  // An absolute component discards all before it: {"a", "/b"} gives "/b".
  for (const auto& c : components)
    joined /= c;
  std::string text = joined.string();
  if (is_valid_utf8(text)) return text;
  // The joined text cannot be shown as it is, so the error lists the components in quoted form.
  std::string list = "[";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) list += ", ";
    append_debug_quoted(list, components[i]);
  }
  list += "]";
  return fail("path-to-str-error: paths=" + list);
}

Result<void> fs_move_to_trash(std::string_view path) {
  const std::string text(path);
  // Read anew on each call, so a change in the environment applies to the next move.
  auto options = platform::trash::TrashOptions::from_environment();
  if (!options) return fail(std::move(options).error().context("trash-delete-error path=" + text));
  auto moved = platform::trash::trash_put(text, *options);
  if (!moved) return fail(std::move(moved).error().context("trash-delete-error path=" + text));
  return {};
}

Result<void> fs_write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  // The temporary file lies beside the target because rename works only within one file system.
  // The random part keeps two writers of one target apart.
  const std::filesystem::path tmp =
      target.parent_path() /
      ("." + target.filename().string() + ".tarnwhistle-tmp-" + random_alphanumeric(10));
  if (int err = blocking::injected_fault("create", tmp.string())) return fail(os_error(err));
  // O_EXCL fails rather than write into a file that already has this name. The target ends up with
  // the mode of a new file, 0666 less the umask.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  // Takes the error as a value, since close and unlink may change errno before it is reported.
  auto abandon = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  };
  constexpr std::size_t kBlock = 64 * 1024;
  // write may take fewer bytes than offered, so `done` advances by what was written. 100,000 bytes
  // go out as 65,536 and 34,464 if each write is full. An empty text skips the loop and still
  // yields an empty file.
  for (std::size_t done = 0; done < text.size();) {
    if (int err = blocking::injected_fault("write", tmp.string())) return abandon(err);
    const std::size_t size = std::min(kBlock, text.size() - done);
    const ssize_t n = ::write(fd, text.data() + done, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<std::size_t>(n);
  }
  if (int err = blocking::injected_fault("fsync", tmp.string())) return abandon(err);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  // `abandon` is not used from here on: the descriptor must not be closed a second time, as its
  // number may already belong to another thread's file.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  if (int err = blocking::injected_fault("rename", target.string())) {
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  // Swaps the file in one step, so a reader opens either the old content or the complete new one.
  // On failure the old target is untouched and the temporary file is removed.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return {};
}

}  // namespace tw::zodovud::path
