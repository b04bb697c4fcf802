#include "platform/fswatch/watcher.h"

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/thread_name.h"

namespace tw::platform::fswatch {
namespace {

constexpr std::uint32_t kChangeMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_EXCL_UNLINK;
// What a folder above a lost root is watched for: a name appearing in it, or its own loss. Added
// to a watch the folder may already have, never replacing it.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

struct WatchedDir {
  // What event paths begin with: the watched text for a root, then the names below it.
  std::string path;
  bool recursive = false;
  bool root = false;
  bool directory = false;
};

// An entry found while a new directory was being watched, reported as created.
struct Found {
  std::string path;
  bool dir = false;
};

bool is_dot_or_dot_dot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

bool is_below(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) &&
                         (dir.ends_with('/') || path[dir.size()] == '/'));
}

std::string parent_text(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const auto slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return ".";
  const auto keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd, WatchCallback callback)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), callback_(std::move(callback)) {
    thread_ = start_named_thread(kWatcherThreadName, [this] { run(); });
  }

  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  Result<void> watch(const std::string& path, bool recursive) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(Error::last_os());
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      return fail("fs-watcher-unsupported-path path=" + path);
    }
    std::lock_guard lock(mutex_);
    if (!S_ISDIR(st.st_mode)) return add_one(path, 0, false, true);
    if (!recursive) return add_one(path, IN_ONLYDIR, false, true);
    return add_tree(path, true, nullptr);
  }

 private:
  Result<void> add_one(const std::string& path, std::uint32_t extra, bool recursive, bool root) {
    const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kChangeMask | extra);
    if (wd < 0) return fail(Error::last_os().context("fs-watcher-add-watch-error path=" + path));
    dirs_[wd] = WatchedDir{path, recursive, root, (extra & IN_ONLYDIR) != 0};
    return {};
  }

  static bool is_directory_watch(const WatchedDir& dir) { return dir.directory; }

  // Watches `top` and every directory below it, each before its listing is read, so that
  // nothing created meanwhile goes unseen. Links are never followed below `top`. A directory
  // that cannot be watched (the user's watch limit reached) does not stop the others; the first
  // such failure is the answer.
  Result<void> add_tree(const std::string& top, bool root, std::vector<Found>* found) {
    std::optional<Error> first_failure;
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      const bool is_top = root && dir == top;
      auto added = add_one(dir, IN_ONLYDIR | (is_top ? 0 : IN_DONT_FOLLOW), true, is_top);
      if (!added) {
        // A directory that went away before its watch is not an error.
        const int err = added.error().os_errno();
        if (is_top) return added;
        if (err != ENOENT && err != ENOTDIR && !first_failure) {
          first_failure = std::move(added).error();
        }
        continue;
      }
      DIR* listing = ::opendir(dir.c_str());
      if (!listing) continue;
      while (const dirent* e = ::readdir(listing)) {
        if (is_dot_or_dot_dot(e->d_name)) continue;
        std::string child = watch_path_join(dir, e->d_name);
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (found) found->push_back(Found{child, is_dir});
        if (is_dir) stack.push_back(std::move(child));
      }
      ::closedir(listing);
    }
    if (first_failure) return fail(std::move(*first_failure));
    return {};
  }

  void forget_below(const std::string& dir, bool with_root = false) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      const bool own_root = with_root && it->second.root && it->second.path == dir;
      if ((own_root || !it->second.root) && is_below(it->second.path, dir)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A watched root folder removed or moved away: its watches go (a moved folder's would go on
  // reporting under the old names), and the nearest folder above it that exists is watched for
  // the root's name coming back.
  void lose_root(const WatchedDir& dir) {
    forget_below(dir.path, true);
    lost_roots_.insert_or_assign(dir.path, dir.recursive);
  }

  // Watches the nearest folder above a lost root that exists. A folder on the way down that
  // appears between the failed watch of its own path and the watch of its parent reports itself
  // to no one (as `mkdir -p` of the root's chain does), so once a watch is placed the next folder
  // down is looked at again, and watched in turn when it is there by then.
  void watch_nearest_ancestor(const std::string& root) {
    std::size_t deepest = 0;
    for (;;) {
      std::string below = root;
      std::string up = parent_text(root);
      bool placed = false;
      for (; !up.empty(); below = up, up = parent_text(up)) {
        const int wd = ::inotify_add_watch(inotify_fd_, up.c_str(), kAncestorMask);
        if (wd >= 0) {
          ancestors_.insert_or_assign(wd, up);
          placed = true;
          break;
        }
        if (up == "/" || up == ".") break;
      }
      // The root itself is the caller's to look at; a folder that cannot be watched ends the walk.
      if (!placed || below == root || up.size() <= deepest || !is_directory(below)) return;
      deepest = up.size();
    }
  }

  // Each lost root that exists again is watched again, reported as a created folder; the others
  // keep a watch on their nearest existing ancestor. When none is lost, those watches go.
  void retry_lost(std::vector<Result<WatchEvent>>& out) {
    auto watch_again = [&](const std::string& root, bool recursive) {
      if (!is_directory(root)) return false;
      auto added =
          recursive ? add_tree(root, true, nullptr) : add_one(root, IN_ONLYDIR, false, true);
      if (!added) return false;
      out.push_back(WatchEvent{CreateEvent{CreateKind::folder}, {root}});
      return true;
    };
    for (auto it = lost_roots_.begin(); it != lost_roots_.end();) {
      const auto& [root, recursive] = *it;
      bool back = watch_again(root, recursive);
      if (!back) {
        watch_nearest_ancestor(root);
        // The root may have come back before its ancestor was watched.
        back = watch_again(root, recursive);
      }
      it = back ? lost_roots_.erase(it) : std::next(it);
    }
    if (!lost_roots_.empty()) return;
    for (const auto& [wd, path] : ancestors_)
      if (!dirs_.contains(wd)) ::inotify_rm_watch(inotify_fd_, wd);
    ancestors_.clear();
  }

  void run() {
    std::array<pollfd, 2> fds{{{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        callback_(fail(Error::last_os().context("fs-watcher-poll-error")));
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        callback_(fail(Error::last_os().context("fs-watcher-read-error")));
        return;
      }
      for (const auto& record : split_inotify_records({buffer.data(), static_cast<size_t>(n)})) {
        handle(record);
      }
    }
  }

  void handle(const InotifyRecord& record) {
    std::vector<Result<WatchEvent>> out;
    {
      std::lock_guard lock(mutex_);
      if (record.mask & IN_Q_OVERFLOW) {
        out.push_back(*decode_inotify_record(record.mask, "", "", false));
      } else if (auto it = dirs_.find(record.wd); it != dirs_.end()) {
        const WatchedDir dir = it->second;
        if (record.mask & IN_IGNORED) dirs_.erase(it);
        if (auto event = decode_inotify_record(record.mask, dir.path, record.name, dir.root)) {
          out.push_back(std::move(*event));
        }
        const bool root_gone =
            dir.root && (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
        if (root_gone && !lost_roots_.contains(dir.path) && is_directory_watch(dir)) {
          lose_root(dir);
          retry_lost(out);
        }
        const bool is_dir = (record.mask & IN_ISDIR) != 0;
        const std::string child = watch_path_join(dir.path, record.name);
        if (is_dir && (record.mask & IN_MOVED_FROM)) forget_below(child);
        if (is_dir && dir.recursive && (record.mask & (IN_CREATE | IN_MOVED_TO))) {
          std::vector<Found> found;
          auto added = add_tree(child, false, &found);
          for (auto& f : found) {
            out.push_back(WatchEvent{CreateEvent{f.dir ? CreateKind::folder : CreateKind::file},
                                     {std::move(f.path)}});
          }
          if (!added) out.push_back(fail(std::move(added).error()));
        }
      }
      if (auto up = ancestors_.find(record.wd); up != ancestors_.end()) {
        if (record.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) ancestors_.erase(up);
        if (!lost_roots_.empty()) retry_lost(out);
      }
    }
    // Outside the lock: the callback may add watches.
    for (auto& e : out)
      callback_(std::move(e));
  }

  int inotify_fd_;
  int wake_fd_;
  WatchCallback callback_;
  std::mutex mutex_;
  std::unordered_map<int, WatchedDir> dirs_;
  // Root folders removed or moved away, with their recursive flag, and the folders above them
  // watched for their return.
  std::map<std::string, bool> lost_roots_;
  std::unordered_map<int, std::string> ancestors_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> watcher_new(WatchCallback callback) {
  const int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) return fail(Error::last_os().context("fs-watcher-init-error"));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    auto error = Error::last_os().context("fs-watcher-init-error");
    ::close(inotify_fd);
    return fail(std::move(error));
  }
  return std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(callback));
}

}  // namespace tw::platform::fswatch
