// What an install folder holds of the program: the manifest ".tarnwhistle-install-manifest"
// in the folder names every file and folder that an install put there, so that an update
// replaces and removes only those and leaves whatever else shares the folder (a ~/bin, a
// /usr/local/bin) as it was. A folder without a readable manifest that names the executable is
// not the program's to update. A release package carries its manifest, so that the unpacked
// release is an install; each update writes the manifest of what it installed.
//
// The manifest is text: the line "tarnwhistle-install-manifest 1", then one line per entry,
// "d " or "f " and the entry's path relative to the folder, with '/' between components:
//
//   tarnwhistle-install-manifest 1
//   d resources
//   f resources/a.txt
//   f tarnwhistle
//
// Names that start with ".tarnwhistle-update" or equal the manifest's are the updater's own
// (its staging folders, its log) and can be neither entries nor in a package.
//
// No part of the program's libraries is used here: the update helper is built from this alone.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tw::platform::updater {

inline constexpr char kInstallManifestName[] = ".tarnwhistle-install-manifest";
inline constexpr char kUpdateLogName[] = ".tarnwhistle-update.log";
inline constexpr char kStagingPrefix[] = ".tarnwhistle-update";

struct InstallManifest {
  std::set<std::string> files;
  std::set<std::string> directories;
  friend bool operator==(const InstallManifest&, const InstallManifest&) = default;
};

// Relative, '/'-separated, no empty, "." or ".." component, not one of the updater's own names.
bool install_entry_is_valid(std::string_view path);

std::optional<InstallManifest> install_manifest_parse(std::string_view text);
std::string install_manifest_text(const InstallManifest& manifest);

// The folder's manifest, when it is a regular file that parses and names `executable` as a file.
std::optional<InstallManifest> install_manifest_read(const std::filesystem::path& folder,
                                                     const std::string& executable);

// Every file and folder below `tree` (links and other kinds are refused, as is an updater's own
// name); a manifest at the tree's top is the package's and not an entry. On refusal `why` names
// the entry.
std::optional<InstallManifest> install_tree_entries(const std::filesystem::path& tree,
                                                    std::string& why);

// True when every folder on the way from `folder` to `path` is a folder, not a link: an owned
// path is never reached through a link someone put in the install.
bool install_path_is_plain(const std::filesystem::path& folder, std::string_view path);

// The first entry of `incoming` whose place in `folder` holds something the install does not
// own: a file or link not listed as a file of `owned`, or a folder or other kind where a file
// goes, or a non-folder where a folder goes. Empty when the whole tree can go in.
std::optional<std::string> install_first_foreign(const std::filesystem::path& folder,
                                                 const InstallManifest& owned,
                                                 const InstallManifest& incoming);

}  // namespace tw::platform::updater
