// Where the shell's base directories are on this platform, and `resolve_path_to_string`.
//
// The local application data directory is $XDG_DATA_HOME/<identifier> (default
// ~/.local/share/<identifier>); the cache base is the same directory, as on the program's original
// platform, so that temporary files and databases are sub-folders of one application folder. The
// resource folder lies beside the executable. The resolver reads the environment when it is made;
// tests point XDG_DATA_HOME and HOME at temporary folders. `resolve_path_to_string` is how
// services turn a relative path into an absolute one held as text.
//
// The resource mode (`resolve_resource_path`) takes a path that came from outside (a web view's
// request) and keeps it inside the resource folder whatever it holds: the path is split at "/"
// and "\", a drive ("C:") or share ("\\server\share") prefix, empty parts and "." are dropped, a
// root at the start becomes a folder named "_root_" and every ".." a folder named "_up_"; every
// other part is kept as it is. The parts then go through the checked join under the resource
// folder, so a part it refuses (one holding a NUL byte) fails the resolution.
//
//   auto dir = resolve_path_to_string(app, "databases_sqlite", BaseDirectory::kAppLocalData);
//   // "/home/u/.local/share/com.tarnwhistle/databases_sqlite"
//   auto up = resolve_resource_path(app, "../x.txt");   // "<resources>/_up_/x.txt"
#pragma once

#include "utils/error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::shell {

class App;

enum class BaseDirectory { kAppLocalData, kAppCache, kAppData, kAppConfig, kResource, kTemp };

struct PathResolverRoots {
  std::string identifier;
  std::optional<std::filesystem::path> data_home;     // $XDG_DATA_HOME, else $HOME/.local/share
  std::optional<std::filesystem::path> config_home;   // $XDG_CONFIG_HOME, else $HOME/.config
  std::optional<std::filesystem::path> resource_dir;  // beside the executable
  // Reads XDG_DATA_HOME, XDG_CONFIG_HOME, HOME and /proc/self/exe.
  static PathResolverRoots from_environment(std::string identifier);
};

class PathResolver {
 public:
  explicit PathResolver(PathResolverRoots roots) : roots_(std::move(roots)) {}
  // The base directory's location, or an error when it cannot be determined.
  Result<std::filesystem::path> base(BaseDirectory dir) const;
  // The base directory joined with `path`; nothing is created on disk.
  Result<std::filesystem::path> resolve(const std::filesystem::path& path, BaseDirectory dir) const;
  const PathResolverRoots& roots() const { return roots_; }

 private:
  PathResolverRoots roots_;
};

// The absolute path of `path` under `dir`, as text: "resolve-path-error path={}" over the
// resolver's error, or "path-to-str-error: path={}" when the result is not valid UTF-8; both
// show the given path (not the resolved one) in its debug form, "\"databases_sqlite\"". Looks
// the resolver up as application state.
Result<std::string> resolve_path_to_string(const App& app, std::string path, BaseDirectory dir);
// The same for a service that holds the application weakly: once the application is gone the
// resolver error is "application-released".
Result<std::string> resolve_path_to_string(const std::weak_ptr<App>& app, std::string path,
                                           BaseDirectory dir);

// The parts a resource path is looked up as, in order ("/etc/passwd": "_root_", "etc", "passwd").
std::vector<std::string> resource_path_parts(std::string_view path);
// The resource folder joined with `resource_path_parts(path)`, as text:
// "resolve-resource-path-error" over the resolver's or the checked join's error. Nothing is
// looked at on disk.
Result<std::string> resolve_resource_path(const App& app, std::string_view path);

}  // namespace tw::platform::shell
