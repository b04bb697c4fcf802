#include "features/ext/engine/run_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/stage_file_path.h"
#include "features/ext/sql/temporary_files_table.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

namespace blocking = zodovud::path::blocking;
using service::sql::Connection;

constexpr std::string_view kNoDatabaseKey = "engine-temporary-files-no-database";

}  // namespace

const std::string& engine_run_id() {
  static const std::string id = random_alphanumeric(16);
  return id;
}

void engine_remove_run_folders(const platform::shell::PathResolver& resolver) {
  for (const std::string_view name : {kJobTempDirName, kIntermediateOutputDirName}) {
    auto dir = resolver.resolve(std::string(name), platform::shell::BaseDirectory::kAppCache);
    if (!dir) continue;
    const std::string path = dir->string();
    auto st = blocking::lstat_path(path);
    if (!st) continue;
    auto removed =
        S_ISDIR(st->st_mode) ? blocking::remove_dir_all(path) : blocking::remove_file(path);
    if (!removed) spdlog::warn("run folder not removed at start: {}", removed.error().full_text());
  }
}

boost::asio::awaitable<Result<void>> engine_record_temporary(PoolAccessor get_pool,
                                                             std::string path, std::string job_id) {
  if (!get_pool) co_return fail(std::string(kNoDatabaseKey));
  TW_CO_ASSIGN_OR_RETURN(auto pool, get_pool());
  auto insert = [row =
                     sql::TemporaryFileRecord{std::move(path), std::move(job_id), engine_run_id()}](
                    Connection& c) { return sql::temporary_files_insert(c, row); };
  co_return co_await pool->run<void>(std::move(insert));
}

boost::asio::awaitable<void> engine_forget_temporary(PoolAccessor get_pool, std::string path) {
  if (!get_pool) co_return;
  auto pool = get_pool();
  if (!pool) co_return;
  auto remove = [path = std::move(path)](Connection& c) {
    return sql::temporary_files_delete(c, path);
  };
  (void)co_await (*pool)->run<void>(std::move(remove));
}

boost::asio::awaitable<Result<std::size_t>> engine_remove_recorded_temporaries(
    runtime::Runtime& rt, PoolAccessor get_pool) {
  if (!get_pool) co_return fail(std::string(kNoDatabaseKey));
  TW_CO_ASSIGN_OR_RETURN(auto pool, get_pool());
  auto select = [run = engine_run_id()](Connection& c) {
    return sql::temporary_files_select_other_runs(c, run);
  };
  TW_CO_ASSIGN_OR_RETURN(
      auto rows, co_await pool->run<std::vector<sql::TemporaryFileRecord>>(std::move(select)));
  auto remove_files = [&rows]() -> Result<std::size_t> {
    std::size_t removed = 0;
    for (const auto& row : rows) {
      struct stat st {};
      if (::lstat(row.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlink(row.path.c_str()) == 0) ++removed;
    }
    return removed;
  };
  TW_CO_ASSIGN_OR_RETURN(const std::size_t removed,
                         co_await runtime::run_blocking(rt.blocking_executor(), remove_files,
                                                        zodovud::path::kBackgroundTaskFailed));
  auto forget = [rows = std::move(rows)](Connection& c) -> Result<void> {
    for (const auto& row : rows)
      TW_TRY(sql::temporary_files_delete(c, row.path));
    return {};
  };
  TW_CO_RETURN_IF_ERROR(co_await pool->run<void>(std::move(forget)));
  co_return removed;
}

}  // namespace tw::features::ext::engine
