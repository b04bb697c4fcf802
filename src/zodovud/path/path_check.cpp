/*
 * Checks a path in a fixed order, absolute first, then existing (created if asked), then of the
 * right kind, and stops at the first failure, so later steps can rely on the earlier ones.
 */
#include "zodovud/path/path_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "utils/debug_text.h"
#include "zodovud/path/fs.h"

namespace tw::zodovud::path {
namespace {

using boost::asio::awaitable;

// Links followed, as the caller expects of a path it names.
bool has_kind(const std::string& path, PathKind kind) {
  // A failed lookup answers false, so an item that vanishes after the existence check is reported
  // as being of the wrong kind.
  auto st = blocking::stat_path(path);
  if (!st) return false;
  return kind == PathKind::file ? S_ISREG(st->st_mode) : S_ISDIR(st->st_mode);
}

awaitable<bool> exists(runtime::Runtime& rt, const std::string& path) {
  auto found = co_await fs_exists(rt, path);
  // A failed check and a plain "no" both become false; the left side guards the dereference.
  co_return found&&* found;
}

}  // namespace

const char* path_kind_text(PathKind kind) {
  return kind == PathKind::file ? "file" : "directory";
}

std::string quoted_path(const std::string& path) {
  return fmt::format("'{}'{}", excerpt_head(path), excerpt_tail(path));
}

awaitable<Result<void>> ensure_path_exists(runtime::Runtime& rt, std::string path, PathKind kind,
                                           bool create_missing) {
  // Captures by reference: `path` is a by-value parameter kept in the coroutine's frame, so it
  // outlives each suspension.
  const auto quoted = [&path] { return quoted_path(path); };
  if (!path.starts_with('/')) co_return fail("Path is not absolute: " + quoted());
  if (!co_await exists(rt, path)) {
    if (!create_missing) co_return fail("Path does not exist: " + quoted());
    auto created = co_await fs_create_dir_all(rt, path);
    if (!created) {
      co_return fail(
          fmt::format("Couldn't create dir: {}, error: {}", quoted(), created.error().full_text()));
    }
    if (!co_await exists(rt, path)) co_return fail("Path does not exist: " + quoted());
  }
  if (!has_kind(path, kind))
    co_return fail(fmt::format("Path is not a {}: {}", path_kind_text(kind), quoted()));
  co_return Result<void>{};
}

}  // namespace tw::zodovud::path
