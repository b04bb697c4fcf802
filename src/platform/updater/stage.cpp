/*
 * Prepares an update inside the install folder and hands it to the helper process.
 * updater_stage_package checks the folder, makes the staging folder and runs
 * download_verify_unpack, which fetches, verifies, unpacks and inspects the package in that order.
 * The outer coroutine does the cleanup, so the inner one may return at any step. A successful
 * result leaves the staging folder to the caller; updater_start_helper takes the same
 * StagedUpdate, removes the staging if the start fails and otherwise leaves it for the helper.
 */
#include "platform/updater/stage.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/updater/install_manifest.h"
#include "service/archiver/archiver.h"
#include "utils/random.h"

namespace tw::platform::updater {
namespace fs = std::filesystem;

namespace {

// Download and unpack progress is nobody's concern here.
class DroppingSink final : public service::archiver::ArchiveEventSink {
 public:
  boost::asio::awaitable<void> emit(service::archiver::ArchiveEvent) override { co_return; }
  void try_emit(service::archiver::ArchiveEvent) override {}
};

Result<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::last_os().context(fmt::format("open {}", path.string())));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result<void> check_tree(const fs::path& install_folder, const InstallManifest& owned,
                        const fs::path& tree, const std::string& executable_name) {
  struct stat st {};
  const fs::path executable = tree / executable_name;
  // lstat does not follow links, so a symbolic link under the executable's name is refused just as
  // a folder is.
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(fmt::format("updater-package-invalid: no executable {}", executable_name));
  if ((st.st_mode & S_IXUSR) == 0)
    return fail(fmt::format("updater-package-invalid: {} is not executable", executable_name));
  std::string why;
  const auto incoming = install_tree_entries(tree, why);
  if (!incoming) return fail(fmt::format("updater-package-invalid: {}", why));
  // Said now, while the program still runs; the helper checks again before it moves anything.
  if (const auto foreign = install_first_foreign(install_folder, owned, *incoming))
    return fail(
        fmt::format("updater-install-foreign-entry path={}", (install_folder / *foreign).string()));
  return {};
}

// Apart from http, the arguments are taken by value, so they live in the coroutine frame across
// each co_await; http is a reference and must outlive the whole operation. The staging folder must
// already exist, and on failure its contents are left for the caller to remove.
boost::asio::awaitable<Result<void>> download_verify_unpack(
    MinisignPublicKey key, PlatformPackage package, service::http::HttpClient& http,
    service::http::HttpStreamLimits limits, boost::asio::any_io_executor blocking,
    fs::path install_folder, InstallManifest owned, fs::path staging, fs::path tree,
    std::string executable_name) {
  const fs::path zip = staging / "package.zip";
  auto sink = std::make_shared<DroppingSink>();
  std::string url = package.url;
  fs::path target = zip;
  // A second reference to the same sink, because sink itself is moved into the unzip further down.
  auto events = sink;
  TW_CO_RETURN_IF_ERROR(co_await service::archiver::archiver_download(
      http, limits, blocking, std::move(url), std::move(target), std::move(events)));
  TW_CO_ASSIGN_OR_RETURN(const std::string bytes, read_all(zip));
  // The whole package is verified as one string, which is why it is read into memory first. A
  // mismatch returns before archiver_unzip is called.
  TW_CO_RETURN_IF_ERROR(minisign_verify(key, bytes, package.signature));
  fs::path source = zip;
  fs::path destination = tree;
  TW_CO_RETURN_IF_ERROR(co_await service::archiver::archiver_unzip(
      blocking, std::move(source), std::move(destination), std::move(sink)));
  std::error_code ec;
  // A failed removal is ignored: the zip lies beside tree, not in it, so check_tree does not see
  // it, and it goes when the staging folder goes.
  fs::remove(zip, ec);
  TW_CO_RETURN_IF_ERROR(check_tree(install_folder, owned, tree, executable_name));
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<StagedUpdate>> updater_stage_package(
    Updater updater, Update update, service::http::HttpClient& http,
    service::http::HttpStreamLimits limits, boost::asio::any_io_executor blocking,
    fs::path install_folder, std::string executable_name) {
  if (::access(install_folder.c_str(), W_OK) != 0)
    co_return fail(
        fmt::format("updater-install-folder-not-writable path={}", install_folder.string()));
  auto owned = install_manifest_read(install_folder, executable_name);
  if (!owned)
    co_return fail(
        fmt::format("updater-install-folder-not-owned path={}", install_folder.string()));
  StagedUpdate staged;
  staged.staging = install_folder / random_id_string(kStagingPrefix, 12);
  staged.tree = staged.staging / "tree";
  // create_directory also returns false, with ec clear, when the name is already there; that case
  // is reported as EEXIST and the existing folder is left alone.
  std::error_code ec;
  // The permission bits do not stop every writer (root): the staging folder itself must be made.
  if (!fs::create_directory(staged.staging, ec))
    co_return fail(Error::os(ec ? ec.value() : EEXIST)
                       .context(fmt::format("updater-install-folder-not-writable path={}",
                                            install_folder.string())));
  const MinisignPublicKey key = updater.key();
  // Copies are moved into the coroutine because staged is still needed afterwards, for the cleanup
  // and as the result.
  fs::path staging = staged.staging;
  fs::path tree = staged.tree;
  auto done = co_await download_verify_unpack(
      key, std::move(update.package), http, limits, blocking, install_folder, std::move(*owned),
      std::move(staging), std::move(tree), std::move(executable_name));
  if (!done) {
    fs::remove_all(staged.staging, ec);
    co_return fail(std::move(done).error());
  }
  co_return staged;
}

Result<void> updater_start_helper(const fs::path& helper, const fs::path& install_folder,
                                  const StagedUpdate& staged, const std::string& executable_name) {
  // The helper finds its end of the pipe as descriptor 3.
  constexpr int kReadyFd = 3;
  const auto failed = [&](Error e) {
    std::error_code ec;
    fs::remove_all(staged.staging, ec);
    return fail(std::move(e).context("updater-helper-start"));
  };
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return failed(Error::last_os());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  // The helper's path is resolved after this change of folder, so a relative one would be looked
  // up from install_folder.
  posix_spawn_file_actions_addchdir_np(&actions, install_folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The order must match what the helper reads from its argv. Its optional wait time is left out,
  // so it allows the default 60 seconds for this pid to end.
  std::vector<std::string> args = {helper.string(),         std::to_string(::getpid()),
                                   install_folder.string(), staged.tree.string(),
                                   executable_name,         std::to_string(kReadyFd)};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn has returned.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    return failed(Error::os(spawned));
  }
  // The parent's write end is closed by now, so a helper that exits early ends the pipe: poll
  // wakes at once and read gives 0 instead of 8. A silent helper runs into the limit of 10,000 ms.
  pollfd p{ready[0], POLLIN, 0};
  char said[8] = {};
  const bool waiting = ::poll(&p, 1, 10'000) > 0 && ::read(ready[0], said, sizeof said) == 8 &&
                       std::string_view(said, 8) == "waiting\n";
  ::close(ready[0]);
  if (!waiting) return failed(Error("the helper did not say it is waiting"));
  return {};
}

}  // namespace tw::platform::updater
