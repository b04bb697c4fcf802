/*
 * Reads, writes and checks the list of paths that an install owns, and compares such lists with
 * what is on disk. Text becomes an InstallManifest in install_manifest_parse, a directory tree
 * becomes one in install_tree_entries, and both pass each path through install_entry_is_valid, so
 * the sets they return hold relative paths without "..". The path checks use lstat, so that a link
 * is seen as a link and not as its target.
 */
#include "platform/updater/install_manifest.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tw::platform::updater {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "tarnwhistle-install-manifest 1";

bool is_updaters_own(std::string_view first_component) {
  // The prefix also covers the log, ".tarnwhistle-update.log", so that name needs no test of its
  // own.
  return first_component == kInstallManifestName ||
         first_component.starts_with(std::string_view(kStagingPrefix));
}

}  // namespace

bool install_entry_is_valid(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // For "resources/a.txt" the parts are [0, 9) and [10, end). On the last part end is npos, and
    // substr cuts the oversized count to what is left. A leading, doubled or trailing '/' shows up
    // as an empty part.
    const std::string_view part = path.substr(start, end - start);
    // The length 3 is given because the set begins with a NUL, which would otherwise end it. A
    // line break in a name would split its manifest line in two.
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
      return false;
    // Only the top level is reserved; deeper down, the same names are ordinary entries.
    if (first && is_updaters_own(part)) return false;
    first = false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::optional<InstallManifest> install_manifest_parse(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) return std::nullopt;
  InstallManifest manifest;
  while (std::getline(lines, line)) {
    // The shortest entry is a kind, a space and one character. One bad line, even an empty one,
    // rejects the whole manifest.
    if (line.size() < 3 || line[1] != ' ') return std::nullopt;
    const std::string path = line.substr(2);
    if (!install_entry_is_valid(path)) return std::nullopt;
    if (line[0] == 'f') {
      manifest.files.insert(path);
    } else if (line[0] == 'd') {
      manifest.directories.insert(path);
    } else {
      return std::nullopt;
    }
  }
  return manifest;
}

std::string install_manifest_text(const InstallManifest& manifest) {
  std::string text(kHeader);
  text += '\n';
  // The sets are sorted, so equal manifests give identical text, and a folder comes before its
  // subfolders.
  for (const auto& d : manifest.directories)
    text += "d " + d + "\n";
  for (const auto& f : manifest.files)
    text += "f " + f + "\n";
  return text;
}

std::optional<InstallManifest> install_manifest_read(const fs::path& folder,
                                                     const std::string& executable) {
  const fs::path path = folder / kInstallManifestName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Catches a file that could not be opened; an empty one is refused by the parser for its missing
  // header.
  if (!in) return std::nullopt;
  auto manifest = install_manifest_parse(text.str());
  if (!manifest || !manifest->files.contains(executable)) return std::nullopt;
  return manifest;
}

std::optional<InstallManifest> install_tree_entries(const fs::path& tree, std::string& why) {
  InstallManifest entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), tree, ec).generic_string();
    if (ec) break;
    if (relative == kInstallManifestName) continue;
    if (!install_entry_is_valid(relative)) {
      why = relative;
      return std::nullopt;
    }
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      entries.directories.insert(relative);
    } else if (fs::is_regular_file(status)) {
      entries.files.insert(relative);
    } else {
      why = relative;
      return std::nullopt;
    }
  }
  if (ec) {
    // Here the walk itself failed, so `why` holds the system's message and not an entry.
    why = ec.message();
    return std::nullopt;
  }
  return entries;
}

bool install_path_is_plain(const fs::path& folder, std::string_view path) {
  fs::path at = folder;
  const fs::path relative{std::string(path)};
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    // The last component is not examined: "resources/a.txt" checks only "resources", and a bare
    // file name passes without any lstat.
    if (std::next(it) == relative.end()) return true;
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::optional<std::string> install_first_foreign(const fs::path& folder,
                                                 const InstallManifest& owned,
                                                 const InstallManifest& incoming) {
  for (const auto& d : incoming.directories) {
    struct stat st {};
    // A folder that already exists is accepted even when `owned` does not list it, since folders
    // may be shared.
    if (::lstat((folder / d).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return d;
  }
  for (const auto& f : incoming.files) {
    struct stat st {};
    if (::lstat((folder / f).c_str(), &st) != 0) continue;
    if ((!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) || !owned.files.contains(f)) return f;
  }
  return std::nullopt;
}

}  // namespace tw::platform::updater
