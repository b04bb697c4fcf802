#include "platform/trash/trash.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform::trash {
namespace fs = std::filesystem;
namespace {

Result<dev_t> lstat_device(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::last_os());
  return st.st_dev;
}

// The device of the nearest part of `path` that exists (the home trash may not exist yet).
Result<dev_t> device_of_existing(const TrashOptions& options, fs::path path) {
  for (;;) {
    auto dev = options.device_of(path);
    if (dev || dev.error().os_errno() != ENOENT || !path.has_relative_path()) return dev;
    path = path.parent_path();
  }
}

Result<void> make_dir(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  if (errno != EEXIST)
    return fail(Error::last_os().context(fmt::format("trash-mkdir path={}", path.string())));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::last_os());
  if (!S_ISDIR(st.st_mode)) {
    return fail(fmt::format("trash-not-a-directory path={}", path.string()));
  }
  return {};
}

Result<void> make_trash_dirs(const fs::path& trash, mode_t mode, bool create_parents) {
  if (create_parents) {
    std::error_code ec;
    fs::create_directories(trash.parent_path(), ec);
    if (ec)
      return fail(
          Error::os(ec.value()).context("trash-mkdir path=" + trash.parent_path().string()));
  }
  TW_TRY(make_dir(trash, mode));
  TW_TRY(make_dir(trash / "files", mode));
  TW_TRY(make_dir(trash / "info", mode));
  return {};
}

// The highest directory above `item` that lies on the item's file system.
Result<fs::path> top_directory(const TrashOptions& options, const fs::path& item, dev_t dev) {
  fs::path top = item.parent_path();
  while (top.has_relative_path()) {
    auto up = options.device_of(top.parent_path());
    if (!up) return std::unexpected(std::move(up).error());
    if (*up != dev) break;
    top = top.parent_path();
  }
  return top;
}

// The volume trash: "$topdir/.Trash/$uid" when the administrator's folder is usable, else
// "$topdir/.Trash-$uid".
Result<fs::path> volume_trash(const TrashOptions& options, const fs::path& top) {
  const fs::path shared = top / ".Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const fs::path mine = shared / std::to_string(options.uid);
    if (make_trash_dirs(mine, 0700, false)) return mine;
  }
  const fs::path own = top / (".Trash-" + std::to_string(options.uid));
  auto made = make_trash_dirs(own, 0700, false);
  if (!made) return std::unexpected(std::move(made).error());
  struct stat own_st {};
  if (::lstat(own.c_str(), &own_st) != 0) return fail(Error::last_os());
  if (own_st.st_uid != options.uid) {
    return fail(fmt::format("trash-directory-not-owned path={}", own.string()));
  }
  return own;
}

std::string deletion_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string trash_percent_encode(std::string_view path) {
  std::string out;
  for (const unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<TrashOptions> TrashOptions::from_environment() {
  TrashOptions o;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    o.data_home = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    o.data_home = fs::path(home) / ".local" / "share";
  } else {
    return fail("trash-no-home-directory");
  }
  o.uid = ::getuid();
  o.clock = [] { return std::chrono::system_clock::now(); };
  o.device_of = lstat_device;
  return o;
}

Result<TrashedItem> trash_put(const std::string& path, const TrashOptions& options) {
  const fs::path given(path);
  const fs::path name = given.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(fmt::format("trash-invalid-item path={}", path));
  }
  // The parent is resolved, the item itself is not: a link is trashed as the link.
  std::error_code ec;
  const fs::path parent = fs::canonical(given.has_parent_path() ? given.parent_path() : ".", ec);
  if (ec) return fail(Error::os(ec.value()).context("trash-resolve-parent path=" + path));
  const fs::path item = parent / name;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return fail(Error::last_os());

  const dev_t dev = TW_TRY(options.device_of(item));
  const fs::path home_trash = options.data_home / "Trash";
  const dev_t home_dev = TW_TRY(device_of_existing(options, home_trash));

  fs::path trash;
  std::string info_path;
  if (dev == home_dev) {
    TW_TRY(make_trash_dirs(home_trash, 0700, true));
    trash = home_trash;
    info_path = item.string();
  } else {
    const fs::path top = TW_TRY(top_directory(options, item, dev));
    auto volume = volume_trash(options, top);
    if (!volume) {
      return fail(std::move(volume).error().context(
          fmt::format("trash-no-usable-trash-directory topdir={}", top.string())));
    }
    trash = *volume;
    info_path = item.lexically_relative(top).string();
  }

  const std::string content = fmt::format(
      "[Trash Info]\nPath={}\nDeletionDate={}\n", trash_percent_encode(info_path),
      deletion_date(options.clock ? options.clock() : std::chrono::system_clock::now()));
  const std::string base = name.string();
  for (int n = 1; n < 10'000; ++n) {
    const std::string candidate = n == 1 ? base : fmt::format("{}.{}", base, n);
    const fs::path info = trash / "info" / (candidate + ".trashinfo");
    const fs::path target = trash / "files" / candidate;
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(Error::last_os().context("trash-write-info path=" + info.string()));
    }
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) {
      // A file left without its info: keep it and take the next name.
      ::close(fd);
      ::unlink(info.c_str());
      continue;
    }
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) written = fail(Error::last_os());
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      return fail(std::move(written).error().context("trash-write-info path=" + info.string()));
    }
    if (::rename(item.c_str(), target.c_str()) != 0) {
      const Error error = Error::last_os();
      ::unlink(info.c_str());
      return fail(Error(error).context("trash-move path=" + target.string()));
    }
    return TrashedItem{trash, candidate, target, info};
  }
  return fail("trash-no-free-name path=" + path);
}

}  // namespace tw::platform::trash
