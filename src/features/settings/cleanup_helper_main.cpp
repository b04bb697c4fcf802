// tarnwhistle-remove-data MANIFEST: removes the program's data folders once the program has
// ended. Started detached by "remove all data"; it waits for its marker (the program arms it
// only once everything else has succeeded; a marker someone else could have made does not
// count), then for the program's process to end, then removes each folder, links as links,
// retrying a while, then its marker, its manifest and their folder. It never reports anything:
// whatever it cannot remove stays.
//
// The program's end is seen through a pidfd. Where none can be had (a kernel without
// pidfd_open, a filter that refuses it, no descriptor left) the pid is polled instead, together
// with its start time, so that another process that later gets the pid is not taken for the
// program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "features/settings/cleanup_manifest.h"
#include "zodovud/path/fs.h"

namespace {

namespace fs = std::filesystem;
using tw::features::settings::CleanupScript;

void sleep_ms(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The manifest, when it is a regular file of this user with mode 0600 whose paths are all safe.
std::optional<CleanupScript> read_manifest(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 07777) == 0600) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto script = tw::features::settings::cleanup_manifest_parse(text);
  if (!script) return std::nullopt;
  if (!tw::features::settings::cleanup_path_is_safe(script->marker_path) ||
      !tw::features::settings::cleanup_path_is_safe(script->manifest_path) ||
      script->manifest_path != fs::path(path))
    return std::nullopt;
  for (const auto& p : script->paths)
    if (!tw::features::settings::cleanup_path_is_safe(p)) return std::nullopt;
  return *script;
}

// The program runs while its pid names a running process that started when the program did.
bool program_runs(const CleanupScript& script) {
  const auto started = tw::features::settings::cleanup_process_start_time(script.parent_pid);
  if (started) return script.parent_start_time == 0 || *started == script.parent_start_time;
  if (::access("/proc/self/stat", R_OK) == 0) return false;
  // Without /proc to read only whether the pid is taken is known.
  return ::kill(static_cast<pid_t>(script.parent_pid), 0) == 0 || errno == EPERM;
}

void wait_for_program(int pidfd, const CleanupScript& script) {
  if (pidfd >= 0) {
    // The pidfd names the process that had the pid when it was opened; were that one gone and
    // the pid taken since, its start time tells.
    if (program_runs(script)) {
      pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
      int r;
      do {
        r = ::poll(&p, 1, -1);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        // Should the wait itself fail, polling still sees the end.
        while (program_runs(script))
          sleep_ms(script.parent_poll_ms);
      }
    }
    ::close(pidfd);
    return;
  }
  while (program_runs(script))
    sleep_ms(script.parent_poll_ms);
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_with_retries(const fs::path& path, const CleanupScript& script) {
  for (std::uint32_t i = 0; i < script.delete_retry_ticks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      (void)tw::zodovud::path::blocking::remove_dir_all(path.string());
    } else {
      ::unlink(path.c_str());
    }
    if (!present(path)) return;
    sleep_ms(script.delete_retry_poll_ms);
  }
}

// The manifest, the marker when it is ours, and the folder the program made for them.
void remove_own_files(const CleanupScript& script, bool marker) {
  if (marker) ::unlink(script.marker_path.c_str());
  ::unlink(script.manifest_path.c_str());
  const fs::path folder = script.manifest_path.parent_path();
  if (folder.filename().string().starts_with(tw::features::settings::kCleanupFolderPrefix))
    ::rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto script = read_manifest(argv[1]);
  if (!script) return 1;
  // At once: should the program end before this, there is nothing to wait for.
  const int parent = static_cast<int>(::syscall(SYS_pidfd_open, script->parent_pid, 0));

  std::uint32_t ticks = 0;
  const auto armed = [&] {
    return tw::features::settings::cleanup_marker_is_ours(script->marker_path);
  };
  while (!armed() && ticks < script->marker_wait_ticks) {
    ++ticks;
    sleep_ms(script->marker_wait_poll_ms);
  }
  if (!armed()) {
    if (parent >= 0) ::close(parent);
    remove_own_files(*script, false);
    return 0;
  }
  wait_for_program(parent, *script);
  for (const auto& path : script->paths)
    remove_with_retries(path, *script);
  remove_own_files(*script, true);
  return 0;
}
