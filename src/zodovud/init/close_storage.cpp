// The storage the setup hook registered, closed at quit.
#include "features/ext/sql/database.h"
#include "lib/runtime/spawn_reported.h"
#include "service/kv_store/kv_database.h"
#include "zodovud/init/app_setup.h"

#include <future>
#include <memory>
#include <optional>

namespace tw::zodovud::init {
namespace shell = platform::shell;

namespace {

boost::asio::awaitable<void> close_databases(std::optional<features::ext::sql::Database> ext,
                                             std::optional<service::kv_store::KvDatabase> kv,
                                             std::shared_ptr<std::promise<void>> done) {
  if (ext) (void)co_await features::ext::sql::close_pool(*ext);
  if (kv) co_await service::kv_store::kv_store_close(*kv);
  done->set_value();
}

}  // namespace

// Within `limit` in all: the traces handed over but not yet committed are written, then both
// databases' pools are closed, which checkpoints their "-wal" files into the databases. What is
// still running past the limit ends with the process.
void close_storage_at_quit(shell::App& app, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<features::ext::sql::Database> ext;
  if (const auto db = app.try_state<features::ext::sql::Database>()) ext = *db;
  std::optional<service::kv_store::KvDatabase> kv;
  if (const auto db = app.try_state<service::kv_store::KvDatabase>()) kv = *db;
  if (!ext && !kv) return;
  if (ext) (void)features::ext::sql::ext_sql_drain_traces(*ext, limit);
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  runtime::spawn_reported(shell::async_runtime().executor(),
                          close_databases(std::move(ext), std::move(kv), std::move(done)),
                          "quit-close-databases");
  (void)closed.wait_until(deadline);
}

}  // namespace tw::zodovud::init
