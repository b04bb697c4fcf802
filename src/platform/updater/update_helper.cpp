// tarnwhistle-update-helper: installs a staged update once the program has ended, and starts the
// new version. Started by the program, from its install folder, just before it exits:
//
//   tarnwhistle-update-helper <pid> <install folder> <staged tree> <executable name> <ready fd>
//                             [<wait seconds>]
//
// It tells the program it is waiting by writing "waiting\n" to <ready fd>, then waits for <pid>
// to end (at most 60 seconds by default; then it removes the staging and changes nothing). The
// install folder may hold files that are not the program's (a ~/bin): only what the folder's
// install manifest lists and what the staged tree brings are touched. The helper checks again
// that the folder is owned and that no entry of the tree takes the place of a foreign one; then
// it moves each file the tree replaces or the new version no longer has aside into the staging
// folder, moves the tree's files in, removes the folders of the old install that are left empty,
// writes the new manifest and starts the new executable detached (its own session, standard
// input from /dev/null). Every step is undone in reverse order when a later one fails or the new
// executable cannot be started, and the installed version is started again. The staging folder
// goes last, with what was moved aside. One line per step goes to ".tarnwhistle-update.log" in
// the install folder. Exit status 0 only when the new version runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/install_manifest.h"

namespace {

namespace fs = std::filesystem;
using tw::platform::updater::InstallManifest;

std::ofstream g_log;

void log(const std::string& line) {
  g_log << line << '\n';
  g_log.flush();
}

std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

template <class T>
bool number(const char* text, T& out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end;
}

// Starts `program` in a session of its own; 0 once the program runs, else the errno of the start.
int start_detached(const fs::path& program) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return e;
  }
  if (child == 0) {
    ::close(status_pipe[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    const std::string path = program.string();
    const std::string directory = program.parent_path().string();
    if (::chdir(directory.c_str()) != 0) {
      const int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    const int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int e = 0;
  const ssize_t n = ::read(status_pipe[0], &e, sizeof e);
  ::close(status_pipe[0]);
  if (n == sizeof e) {
    ::waitpid(child, nullptr, 0);
    return e;
  }
  return 0;
}

// Waits for the process to end; false when it still runs after `seconds`.
bool wait_for_end(pid_t pid, int seconds) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, seconds * 1000);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r > 0;
}

void remove_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  log(ec ? "staging not removed: " + ec.message() : "staging removed");
}

bool write_manifest(const fs::path& install, const std::string& text) {
  const fs::path target = install / tw::platform::updater::kInstallManifestName;
  const fs::path next = target.string() + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return false;
  }
  return ::rename(next.c_str(), target.c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The install's changes, each one undone in reverse order when a later one fails.
class Swap {
 public:
  Swap(fs::path install, fs::path staged, fs::path aside)
      : install_(std::move(install)), staged_(std::move(staged)), aside_(std::move(aside)) {}

  bool apply(const InstallManifest& owned, const InstallManifest& incoming) {
    InstallManifest installed{.files = incoming.files, .directories = {}};
    // A set orders each folder before what lies in it.
    for (const auto& d : incoming.directories) {
      const fs::path at = install_ / d;
      struct stat st {};
      if (::lstat(at.c_str(), &st) == 0) {
        // A folder that was there before and is not the program's stays out of the manifest:
        // a later version that no longer has it must not take it away.
        if (owned.directories.contains(d)) installed.directories.insert(d);
        continue;
      }
      if (::mkdir(at.c_str(), 0755) != 0) return failed("make folder " + d);
      done_.push_back({Step::kMadeDirectory, d});
      installed.directories.insert(d);
    }
    for (const auto& f : incoming.files) {
      struct stat st {};
      if (::lstat((install_ / f).c_str(), &st) == 0 && !move_aside(f)) return false;
      if (::rename((staged_ / f).c_str(), (install_ / f).c_str()) != 0)
        return failed("move in " + f);
      done_.push_back({Step::kPlaced, f});
    }
    for (const auto& f : owned.files) {
      if (incoming.files.contains(f) || !tw::platform::updater::install_path_is_plain(install_, f))
        continue;
      struct stat st {};
      if (::lstat((install_ / f).c_str(), &st) == 0 && !move_aside(f)) return false;
    }
    for (auto d = owned.directories.rbegin(); d != owned.directories.rend(); ++d) {
      if (incoming.directories.contains(*d) ||
          !tw::platform::updater::install_path_is_plain(install_, *d))
        continue;
      // Only when empty: whatever else was put in it stays, and so does the folder.
      if (::rmdir((install_ / *d).c_str()) == 0) done_.push_back({Step::kRemovedDirectory, *d});
    }
    old_manifest_ = read_text(install_ / tw::platform::updater::kInstallManifestName);
    if (!write_manifest(install_, tw::platform::updater::install_manifest_text(installed)))
      return failed("write the manifest");
    done_.push_back({Step::kManifest, {}});
    return true;
  }

  void undo() {
    for (auto step = done_.rbegin(); step != done_.rend(); ++step) {
      bool undone = true;
      switch (step->kind) {
        case Step::kMadeDirectory:
          undone = ::rmdir((install_ / step->path).c_str()) == 0;
          break;
        case Step::kMovedAside:
          undone = ::rename((aside_ / step->path).c_str(), (install_ / step->path).c_str()) == 0;
          break;
        case Step::kPlaced:
          undone = ::rename((install_ / step->path).c_str(), (staged_ / step->path).c_str()) == 0;
          break;
        case Step::kRemovedDirectory:
          undone = ::mkdir((install_ / step->path).c_str(), 0755) == 0;
          break;
        case Step::kManifest:
          undone = write_manifest(install_, old_manifest_);
          break;
      }
      if (!undone) log("could not undo a step for " + step->path + ": " + os_error(errno));
    }
    done_.clear();
  }

 private:
  struct Step {
    enum Kind { kMadeDirectory, kMovedAside, kPlaced, kRemovedDirectory, kManifest } kind;
    std::string path;
  };

  bool move_aside(const std::string& path) {
    std::error_code ec;
    fs::create_directories((aside_ / path).parent_path(), ec);
    if (ec || ::rename((install_ / path).c_str(), (aside_ / path).c_str()) != 0)
      return failed("move aside " + path);
    done_.push_back({Step::kMovedAside, path});
    return true;
  }
  bool failed(const std::string& what) {
    log("could not " + what + ": " + os_error(errno) + "; undoing");
    undo();
    return false;
  }

  const fs::path install_;
  const fs::path staged_;
  const fs::path aside_;
  std::vector<Step> done_;
  std::string old_manifest_;
};

void start_installed_again(const fs::path& install, const std::string& executable) {
  const int e = start_detached(install / executable);
  log(e ? "start failed: " + os_error(e) : "installed version started");
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  int ready_fd = -1;
  int wait_seconds = 60;
  if ((argc != 6 && argc != 7) || !number(argv[1], pid) || !number(argv[5], ready_fd) ||
      (argc == 7 && !number(argv[6], wait_seconds))) {
    std::fprintf(stderr,
                 "usage: %s <pid> <install folder> <staged tree> <executable name> <ready fd> "
                 "[<wait seconds>]\n",
                 argv[0]);
    return 2;
  }
  const fs::path install = argv[2];
  const fs::path staged = argv[3];
  const fs::path staging = staged.parent_path();
  const std::string executable = argv[4];
  g_log.open(install / tw::platform::updater::kUpdateLogName, std::ios::app);
  log("helper " + std::to_string(::getpid()) + " waiting for process " + std::to_string(pid));
  (void)!::write(ready_fd, "waiting\n", 8);
  ::close(ready_fd);

  if (!wait_for_end(pid, wait_seconds)) {
    log("process " + std::to_string(pid) + " still runs; nothing changed");
    remove_staging(staging);
    return 1;
  }
  log("process ended");
  const auto owned = tw::platform::updater::install_manifest_read(install, executable);
  std::string why;
  const auto incoming = tw::platform::updater::install_tree_entries(staged, why);
  std::optional<std::string> refusal;
  if (!owned) {
    refusal = "the install folder has no manifest naming " + executable;
  } else if (!incoming || !incoming->files.contains(executable)) {
    refusal = "the staged tree is not a whole version (" + (incoming ? executable : why) + ")";
  } else if (const auto foreign =
                 tw::platform::updater::install_first_foreign(install, *owned, *incoming)) {
    refusal = *foreign + " in the install folder is not the program's";
  }
  if (refusal) {
    log(*refusal + "; nothing changed; starting the installed version again");
    start_installed_again(install, executable);
    remove_staging(staging);
    return 1;
  }
  Swap swap(install, staged, staging / "previous");
  if (!swap.apply(*owned, *incoming)) {
    start_installed_again(install, executable);
    remove_staging(staging);
    return 1;
  }
  log("installed " + staged.string() + " into " + install.string());
  if (const int e = start_detached(install / executable); e != 0) {
    log("new version did not start: " + os_error(e) + "; undoing the install");
    swap.undo();
    start_installed_again(install, executable);
    remove_staging(staging);
    return 1;
  }
  log("new version started");
  remove_staging(staging);
  return 0;
}
