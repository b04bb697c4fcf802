// The front end's direct file-system commands: list a directory, create one, remove an entry.
//
// Paths are used exactly as sent (relative ones resolve against the current directory). Links are
// never followed: an entry's kind is the entry's own, a removed link takes only the link, and a
// recursive removal walks relative to open directory handles, so a directory swapped for a link
// mid-walk is never entered. Every file-system step runs on the blocking pool; a pool task that
// ends without a result fails its step with "background task failed". Failures carry the step key
// ("zodovud-fs-mkdir path={path}") under the command's key ("zodovud-fs-mkdir-error").
//
//   auto entries = co_await zodovud_fs_read_dir(rt, "/tmp/previews");
//   // [{"name":"a.jpg","isFile":true,"isDirectory":false,"isSymlink":false}, ...]
#pragma once

#include "lib/runtime/runtime.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::zodovud::commands {

struct ZodovudFsDirEntry {
  std::string name;
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  friend bool operator==(const ZodovudFsDirEntry&, const ZodovudFsDirEntry&) = default;
};

constexpr auto wire_description(wire::For<ZodovudFsDirEntry>) {
  using namespace wire;
  return record("ZodovudFsDirEntry", field("name", &ZodovudFsDirEntry::name),
                field("isFile", &ZodovudFsDirEntry::is_file),
                field("isDirectory", &ZodovudFsDirEntry::is_directory),
                field("isSymlink", &ZodovudFsDirEntry::is_symlink));
}

// Called on the pool thread before a step's work, with the step's key prefix
// ("zodovud-fs-remove-metadata"); tests throw from it to fault the pool task.
using BlockingStepHook = std::function<void(std::string_view step)>;

boost::asio::awaitable<Result<std::vector<ZodovudFsDirEntry>>> zodovud_fs_read_dir(
    runtime::Runtime& rt, std::string path, BlockingStepHook hook = {});

boost::asio::awaitable<Result<void>> zodovud_fs_mkdir(runtime::Runtime& rt, std::string path,
                                                      bool recursive, BlockingStepHook hook = {});

boost::asio::awaitable<Result<void>> zodovud_fs_remove(runtime::Runtime& rt, std::string path,
                                                       bool recursive, BlockingStepHook hook = {});

}  // namespace tw::zodovud::commands
