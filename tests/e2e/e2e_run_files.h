// What a job's run leaves behind, for the tests that stop one: the pid its tool wrote, whether
// its process group is gone, and the temporary stage outputs in an output folder.
//
//   EXPECT_TRUE(wait_until([&] { return process_group_gone(pid); }));
//   EXPECT_EQ(stage_files_in(out_dir), std::vector<std::string>{});
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_fixtures.h"

namespace tw::testing::e2e {

// The pid in `name` in any run folder under `temporary_root`, once the tool has written it.
inline std::optional<pid_t> written_pid(const std::filesystem::path& temporary_root,
                                        const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temporary_root, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / name);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

inline bool process_group_gone(pid_t group) {
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// The ".tarnwhistle-tmp-" files below `dir`.
inline std::vector<std::string> stage_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const std::string& path : entries_below(dir))
    if (std::filesystem::path(path).filename().string().find(".tarnwhistle-tmp-") !=
        std::string::npos)
      out.push_back(path);
  return out;
}

}  // namespace tw::testing::e2e
