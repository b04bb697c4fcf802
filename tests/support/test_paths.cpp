/*
 * Finds the build and source folders at run time, taking an environment variable first and
 * otherwise searching from the running executable. The source lookup leans on the build lookup,
 * because the fallback reads the source folder out of the build's CMake cache. Each root is worked
 * out once per process, and a failed search aborts.
 */
#include "support/test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tw::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "test paths: %s\n", what.c_str());
  std::abort();
}

// An unset variable and an empty one both give an empty path, which the callers take as "search
// instead".
fs::path from_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

fs::path build_root_from_executable() {
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) fail("cannot read /proc/self/exe: " + ec.message());
  // Nearest folder wins; the loop ends before testing the filesystem root itself.
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
  }
  fail("no CMakeCache.txt above the test executable");
}

fs::path source_root_from_cache(const fs::path& build) {
  std::ifstream in(build / "CMakeCache.txt");
  constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kKey)) return fs::path(line.substr(kKey.size()));
  }
  fail("CMakeCache.txt in " + build.string() + " names no source folder");
}

}  // namespace

fs::path build_root() {
  // Initialised on the first call, so later changes to the environment have no effect.
  static const fs::path root = [] {
    fs::path env = from_env("TW_BINARY_DIR");
    return env.empty() ? build_root_from_executable() : env;
  }();
  return root;
}

fs::path source_root() {
  static const fs::path root = [] {
    fs::path env = from_env("TW_SOURCE_DIR");
    return env.empty() ? source_root_from_cache(build_root()) : env;
  }();
  return root;
}

// An absolute argument would replace the root, as path's operator/ does.
fs::path build_path(std::string_view relative) {
  return build_root() / relative;
}

fs::path source_path(std::string_view relative) {
  return source_root() / relative;
}

std::string test_tool_path() {
  return build_path("tests/tools/tw_test_tool").string();
}

}  // namespace tw::testing
