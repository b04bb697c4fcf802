/*
 * Runs one import over services taken from the app and its arguments, and turns an error of the
 * pipeline into an ordinary `Failure` answer after reporting it. No path here returns an error to
 * the caller.
 */
#include "features/ext/commands/import_command.h"

#include <utility>

#include "features/analytics/report.h"
#include "features/ext/publishing/import.h"
#include "features/ext/publishing/source_label.h"

namespace tw::features::ext::commands {

namespace asio = boost::asio;
using publishing::ImportExtensionResult;
using Kinds = std::vector<publishing::ImportExtensionFailureKind>;

asio::awaitable<Result<ImportExtensionResult>> feature_ext_import_extension(
    std::string source, std::optional<std::vector<publishing::ImportExtensionFailureKind>> bypass,
    std::shared_ptr<engine::EngineAccess> handler, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<platform::shell::App> app) {
  const auto config = app->state<const zodovud::config::TarnwhistleConfig>();
  // `config`, `handler` and `storage` stay in the coroutine's frame, so what they point at
  // outlives the `co_await` below.
  publishing::ImportServices services{.config = *config,
                                      .engine = *handler,
                                      .store = *storage,
                                      .runtime = platform::shell::async_runtime()};
  Kinds kinds = std::move(bypass).value_or(Kinds{});
  auto result = co_await publishing::ext_import_extension(services, source, std::move(kinds));
  if (result) co_return std::move(*result);
  // The properties carry a label, not the source: "/home/me/ext.json" gives "file" and true.
  // `source` is read again here, so it must not be moved into the pipeline.
  nlohmann::json properties{
      {"source_type", std::string(wire::wire_name(publishing::ext_import_source_parse(source)))},
      {"has_source", !source.empty()}};
  analytics::report_non_fatal_error("ext-import-extension-failure", result.error(),
                                    std::move(properties));
  co_return ImportExtensionResult(publishing::import_result::Failure{result.error().debug_text()});
}

}  // namespace tw::features::ext::commands
