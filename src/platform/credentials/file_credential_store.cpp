/*
 * Keeps each secret in a file of its own and replaces it by rename. The three coroutines only
 * carry their arguments to the blocking executor; the work is done in the blocking bodies, which
 * check the item name before they touch the disk. A write makes the folder, sweeps old temporary
 * files, writes and flushes a new one, renames it over the item and flushes the folder, and that
 * order is what keeps a partial secret from appearing under the item's name. Reads and writes
 * share a once-flag, so whichever comes first does the sweep.
 */
#include "platform/credentials/file_credential_store.h"

#include "lib/runtime/runtime.h"
#include "utils/random.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace tw::platform::credentials {
namespace {

namespace asio = boost::asio;

// Without "/" a name stays a single path component, and refusing a leading dot rules out "." and
// ".." and keeps items apart from temporary files, which start with one. So "a.b" passes while
// "a/b" and ".a" do not.
bool is_plain_item_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<void> check_name(const std::string& name) {
  if (!is_plain_item_name(name))
    return fail(fmt::format("credential-store-invalid-name name={}", name));
  return {};
}

// mkdir of an existing folder is fine; any other failure is not.
Result<void> ensure_directory(const std::filesystem::path& dir) {
  // Not checked after the call: if the parents could not be made, the mkdir below fails and its
  // errno is what gets reported.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(
        Error::last_os().context(fmt::format("credential-store-create-dir path={}", dir.string())));
  }
  return {};
}

// temporary_name and is_temporary_name both build on these two constants. After a change to
// either, files left under the old pattern are no longer recognised.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryRandomLength = 12;

// "." + item name + ".tmp-" + 12 letters and digits.
std::string temporary_name(const std::string& name) {
  return "." + name + std::string(kTemporaryInfix) + random_alphanumeric(kTemporaryRandomLength);
}

bool is_temporary_name(std::string_view file) {
  // The shortest length is 1 + 5 + 12 = 18, and it also keeps the subtractions below from wrapping
  // round.
  if (file.size() < 1 + kTemporaryInfix.size() + kTemporaryRandomLength || file.front() != '.')
    return false;
  // Split from the end, so an item name that itself contains ".tmp-" is still taken apart
  // correctly. ".a.tmp-AbCdEfGh1234" gives random "AbCdEfGh1234", rest ".a.tmp-" and item "a".
  const std::string_view random = file.substr(file.size() - kTemporaryRandomLength);
  const std::string_view rest = file.substr(0, file.size() - kTemporaryRandomLength);
  if (!rest.ends_with(kTemporaryInfix)) return false;
  const std::string_view item = rest.substr(1, rest.size() - 1 - kTemporaryInfix.size());
  const bool alphanumeric = std::ranges::all_of(random, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return alphanumeric && is_plain_item_name(item);
}

// Sole owner of a descriptor, closed on every return path; a negative value means open failed and
// nothing is closed. Copying is off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, for a caller that must see the result of close itself.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The whole secret, flushed to disk.
Result<void> write_and_sync(int fd, const std::string& secret, const std::filesystem::path& temp) {
  std::size_t written = 0;
  // write may accept less than it was given: if 10 of 64 bytes go in, the next round offers the
  // remaining 54. An empty secret skips the loop and gives an empty file.
  while (written < secret.size()) {
    const ssize_t n = ::write(fd, secret.data() + written, secret.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(
          Error::last_os().context(fmt::format("credential-store-write path={}", temp.string())));
    }
    written += static_cast<std::size_t>(n);
  }
  // Must succeed before the file gets its final name, or a power cut could leave that name on a
  // file whose data never reached the disk.
  if (::fsync(fd) != 0) {
    return fail(
        Error::last_os().context(fmt::format("credential-store-sync path={}", temp.string())));
  }
  return {};
}

// Leaves the whole secret, on disk, at `temp`. It is written into a file without a name in `dir`,
// which vanishes with the process if it is stopped half-way, and linked under `temp` only once it
// is whole. Where the file system has no such files (or /proc is missing for the link), it is
// written under `temp` from the start and removed on every failure.
Result<void> write_temporary(const std::filesystem::path& dir, const std::filesystem::path& temp,
                             const std::string& secret) {
  {
    Fd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.get() >= 0) {
      // An error can return straight away with no unlink, as closing the descriptor discards a
      // file without a name.
      TW_TRY(write_and_sync(unnamed.get(), secret, temp));
      // The /proc entry is a symbolic link to the open file, so AT_SYMLINK_FOLLOW is needed to
      // link the file and not the entry. If linking fails, control falls through to the named file
      // below.
      const std::string proc = fmt::format("/proc/self/fd/{}", unnamed.get());
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return {};
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      // Errors other than the three above, such as EACCES, do not point to missing support for
      // unnamed files, so they are reported without trying the named way.
      return fail(
          Error::last_os().context(fmt::format("credential-store-create path={}", temp.string())));
    }
  }
  // O_EXCL fails if the name is taken, so the unlink below can only remove a file created here.
  Fd named(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (named.get() < 0) {
    return fail(
        Error::last_os().context(fmt::format("credential-store-create path={}", temp.string())));
  }
  auto written = write_and_sync(named.get(), secret, temp);
  // close can report a write error that was held back, so its result counts. release() comes
  // first, or the destructor would close the same number again.
  if (written && ::close(named.release()) != 0) {
    written = fail(
        Error::last_os().context(fmt::format("credential-store-close path={}", temp.string())));
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

// std::once_flag can be neither copied nor moved, so it sits behind a shared_ptr. Each
// construction makes a new flag, and with it a new sweep.
FileCredentialStore::FileCredentialStore(std::filesystem::path directory,
                                         asio::any_io_executor blocking)
    : directory_(std::move(directory)),
      blocking_(std::move(blocking)),
      swept_(std::make_shared<std::once_flag>()) {}

Result<std::optional<std::string>> FileCredentialStore::read_blocking(
    const std::string& name) const {
  TW_TRY(check_name(name));
  remove_stale_temporaries();
  const auto path = directory_ / name;
  // O_NOFOLLOW turns a symbolic link in the item's place into an error instead of reading what it
  // points to.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // A missing folder gives ENOENT too, so reading before the first write finds no item rather
    // than failing.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(
        Error::last_os().context(fmt::format("credential-store-open path={}", path.string())));
  }
  std::string secret;
  char buffer[4096];
  for (;;) {
    // A 5000-byte item arrives as, say, 4096 and 904 bytes, then 0 for the end. Appending by
    // length keeps zero bytes.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(
          Error::last_os().context(fmt::format("credential-store-read path={}", path.string())));
    }
    if (n == 0) break;
    secret.append(buffer, static_cast<std::size_t>(n));
  }
  // The message carries the item's name and none of its contents.
  if (!is_valid_utf8(secret)) {
    return fail(fmt::format("credential-store-invalid-utf8 name={}", name));
  }
  return std::optional<std::string>(std::move(secret));
}

Result<void> FileCredentialStore::write_blocking(const std::string& name,
                                                 const std::string& secret) const {
  TW_TRY(check_name(name));
  TW_TRY(ensure_directory(directory_));
  // Has to run before this write makes its own temporary file, which fits the same pattern and
  // would be swept as well.
  remove_stale_temporaries();
  const auto target = directory_ / name;
  // In the same folder as the target, because rename cannot cross file systems.
  const auto temp = directory_ / temporary_name(name);
  TW_TRY(write_temporary(directory_, temp, secret));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Built before the unlink, which may overwrite errno.
    Error error =
        Error::last_os().context(fmt::format("credential-store-rename path={}", temp.string()));
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  // The rename itself lives in the folder's entries: flush them too.
  Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new secret is already in place here, so a failed flush does not turn the write into an
  // error.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<void> FileCredentialStore::delete_blocking(const std::string& name) const {
  TW_TRY(check_name(name));
  const auto path = directory_ / name;
  // ENOENT counts as done, so a repeated delete succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(
        Error::last_os().context(fmt::format("credential-store-delete path={}", path.string())));
  }
  return {};
}

void FileCredentialStore::remove_stale_temporaries() const {
  // Concurrent first callers wait until the sweep is over, so no thread using this flag creates a
  // temporary file while it runs.
  std::call_once(*swept_, [this] {
    std::error_code ec;
    // A missing folder sets ec and the loop never starts. Errors only end the sweep; they do not
    // fail the read or write that triggered it.
    for (auto it = std::filesystem::directory_iterator(directory_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (is_temporary_name(file)) ::unlink(it->path().c_str());
    }
  });
}

asio::awaitable<Result<std::optional<std::string>>> FileCredentialStore::secure_store_read(
    std::string name) {
  // The lambda owns the name but only points to the store, which must therefore outlive the call.
  return runtime::run_blocking(
      blocking_, [this, name = std::move(name)] { return read_blocking(name); },
      "credential-store-read-task-failed");
}

asio::awaitable<Result<void>> FileCredentialStore::secure_store_write(std::string name,
                                                                      std::string secret) {
  return runtime::run_blocking(
      blocking_,
      [this, name = std::move(name), secret = std::move(secret)] {
        return write_blocking(name, secret);
      },
      "credential-store-write-task-failed");
}

asio::awaitable<Result<void>> FileCredentialStore::secure_store_delete(std::string name) {
  return runtime::run_blocking(
      blocking_, [this, name = std::move(name)] { return delete_blocking(name); },
      "credential-store-delete-task-failed");
}

}  // namespace tw::platform::credentials
