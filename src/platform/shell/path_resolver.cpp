/*
 * Works out the application's folders from the environment and resolves paths against them.
 * from_environment reads the roots once, base picks the folder for a BaseDirectory, and resolve
 * appends a path to it. Resource paths take a separate way: they are split into plain parts with
 * the root and parent steps renamed, then joined under the resource folder by a checked join. The
 * functions that return text add the failing path or an error key as context.
 */
#include "platform/shell/path_resolver.h"

#include "platform/shell/shell.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/checked_join.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tw::platform::shell {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // XDG: a relative value is invalid and is ignored.
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a drive ("C:") or share ("\\server\share") prefix at the start, 0 when none.
std::size_t prefix_length(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // `i` moves over the server name, one separator and the share name. For "\\srv\share\a" the
    // result is 11, which leaves "\a".
    std::size_t i = 2;
    const auto skip_name = [&] {
      const std::size_t start = i;
      while (i < path.size() && !is_separator(path[i]))
        ++i;
      return i > start;
    };
    // Without both names this is no share: "//a" gives 0 and is then treated as a path from the
    // root.
    if (!skip_name()) return 0;
    if (i < path.size()) ++i;
    if (!skip_name()) return 0;
    return i;
  }
  return 0;
}

}  // namespace

// Both kinds of slash separate parts, and empty and "." parts vanish. "../a/./b.txt" becomes _up_,
// a, b.txt; "/etc/x" becomes _root_, etc, x; "C:\a" loses its drive and becomes _root_, a.
std::vector<std::string> resource_path_parts(std::string_view path) {
  std::vector<std::string> parts;
  path.remove_prefix(prefix_length(path));
  if (!path.empty() && is_separator(path.front())) parts.emplace_back("_root_");
  std::size_t start = 0;
  // `start` may equal the size, for an empty path or after a last separator; the part is then
  // empty and skipped, and the next step ends the loop.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    const std::string_view part = path.substr(start, end - start);
    // A plain folder name takes the place of the parent step, so it leads down from the resource
    // folder and not out of it.
    if (part == "..")
      parts.emplace_back("_up_");
    else if (!part.empty() && part != ".")
      parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

Result<std::string> resolve_resource_path(const App& app, std::string_view path) {
  constexpr std::string_view kKey = "resolve-resource-path-error";
  auto base = app.state<PathResolver>()->base(BaseDirectory::kResource);
  if (!base) return fail(std::move(base).error().context(std::string(kKey)));
  auto joined = zodovud::path::fs_checked_join(base->string(), resource_path_parts(path));
  if (!joined) return fail(std::move(joined).error().context(std::string(kKey)));
  return joined;
}

// A variable with an absolute path wins over the default under HOME. A root that can't be found
// stays empty and is no error here; base reports it when that folder is asked for.
PathResolverRoots PathResolverRoots::from_environment(std::string identifier) {
  PathResolverRoots r;
  r.identifier = std::move(identifier);
  const auto home = env_path("HOME");
  r.data_home = env_path("XDG_DATA_HOME");
  if (!r.data_home && home) r.data_home = *home / ".local" / "share";
  r.config_home = env_path("XDG_CONFIG_HOME");
  if (!r.config_home && home) r.config_home = *home / ".config";
  std::error_code ec;
  // The link leads to the running executable. With `ec` a failed read does not throw and just
  // leaves resource_dir unset.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) r.resource_dir = exe.parent_path();
  return r;
}

Result<fs::path> PathResolver::base(BaseDirectory dir) const {
  switch (dir) {
    case BaseDirectory::kAppLocalData:
    case BaseDirectory::kAppCache:
    case BaseDirectory::kAppData:
      if (!roots_.data_home) return fail("unknown path: no XDG_DATA_HOME or HOME");
      // With the data root "/home/u/.local/share" and the identifier "app" this gives
      // "/home/u/.local/share/app".
      return *roots_.data_home / roots_.identifier;
    case BaseDirectory::kAppConfig:
      if (!roots_.config_home) return fail("unknown path: no XDG_CONFIG_HOME or HOME");
      return *roots_.config_home / roots_.identifier;
    case BaseDirectory::kResource:
      if (!roots_.resource_dir) return fail("unknown path: the executable's folder");
      return *roots_.resource_dir;
    case BaseDirectory::kTemp: {
      std::error_code ec;
      auto t = fs::temp_directory_path(ec);
      if (ec) return fail(Error::os(ec.value()));
      return t;
    }
  }
  // Reached only by a value outside the enumerators handled above.
  return fail("unknown path");
}

Result<fs::path> PathResolver::resolve(const fs::path& path, BaseDirectory dir) const {
  // The operator of fs::path lets an absolute `path` replace the base, so "/etc/x" comes back
  // unchanged for every directory.
  return TW_TRY(base(dir)) / path;
}

Result<std::string> resolve_path_to_string(const App& app, std::string path, BaseDirectory dir) {
  const auto resolver = app.state<PathResolver>();
  auto resolved = resolver->resolve(path, dir);
  if (!resolved) {
    return fail(std::move(resolved.error())
                    .context(fmt::format("resolve-path-error path={}", debug_quoted(path))));
  }
  std::string text = resolved->string();
  // File names on Linux are arbitrary bytes, so the resolved path may not be valid UTF-8; it is
  // then refused and not altered.
  if (!tw::is_valid_utf8(text))
    return fail(fmt::format("path-to-str-error: path={}", debug_quoted(path)));
  return text;
}

Result<std::string> resolve_path_to_string(const std::weak_ptr<App>& app, std::string path,
                                           BaseDirectory dir) {
  // The strong reference keeps the App, and with it the resolver, alive until the call below is
  // done. An App that is already gone gives an error with the same context as a failed resolve.
  const auto held = app.lock();
  if (!held) {
    return fail(Error("application-released")
                    .context(fmt::format("resolve-path-error path={}", debug_quoted(path))));
  }
  return resolve_path_to_string(*held, std::move(path), dir);
}

}  // namespace tw::platform::shell
