// What the extensions list costs as the catalogue grows: 50 and 500 extensions of 20 KB of code,
// each declaring four external and two embedded-tool variables, every other one linked to a
// publisher. The command through the command table from a window of the headless shell, against
// the store reads it stands on done bare: one read of every row of the extensions table, then per
// record its preference and its publisher link (and the linked publisher); the second bare run
// (argument 1) adds the two tool-list lookups per record that the list makes as well.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/deps/test_support.h"
#include "features/ext/storage/catalogue_test_support.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

namespace tw::features::ext::commands {
namespace {

namespace shell = platform::shell;
using Json = nlohmann::json;
using service::kv_store::kv_store_entries;
using service::kv_store::kv_store_get;

storage::Extension record(std::size_t i) {
  storage::Extension e;
  e.kind = storage::ExtensionKind::external;
  e.supported_media_type = common::kAllMediaTypes[i % 4];
  e.version = 1;
  e.name = "ext-" + std::to_string(i);
  e.description = "extension number " + std::to_string(i);
  e.url = "https://ext.example/" + e.name;
  e.import_source = storage::ImportSource::url;
  e.code_js = std::string(20 * 1024, 'x');
  for (int v = 0; v < 4; ++v) {
    jsbridge::ExternalVariable ext;
    ext.default_value.value = "default";
    ext.description = "setting " + std::to_string(v);
    e.variables.emplace("setting-" + std::to_string(v), ext);
  }
  e.variables.emplace("ffmpeg", jsbridge::EmbeddedDependencyExecutableVariable{"ffmpeg", "enc"});
  e.variables.emplace("magick", jsbridge::EmbeddedDependencyExecutableVariable{"magick", "img"});
  return e;
}

// One catalogue for the run, grown to each size in turn: the 50 runs come first.
struct Catalogue {
  Catalogue() {
    deps.store_tools(deps::testing::platform_tools(deps::testing::tool_json5("ffmpeg") + "," +
                                                   deps::testing::tool_json5("magick")));
    shell::set_async_runtime(rt);
    auto binding = std::make_shared<tw::commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        tw::commands::make_command_dispatcher(tw::commands::build_command_registry(), binding));
    app = *b.build(shell::testing::test_context());
    binding->bind(app);
    app->manage(std::make_shared<storage::Storage>(cat.store));
    app->manage(std::make_shared<deps::Provider>(deps.provider));
    running.emplace(app);
    (void)app->create_window({.label = "main"});
  }
  ~Catalogue() {
    running.reset();
    app.reset();
    shell::reset_async_runtime_for_tests();
  }
  void grow_to(std::size_t count) {
    for (; size < count; ++size) {
      must(cat.run(storage::ext_store_upsert_extension(cat.store, record(size))));
      if (size % 2 == 0) {
        must(cat.run(storage_publishers::ext_publishers_set_extension_publisher(
            cat.publishers, "ext-" + std::to_string(size),
            {"pub-" + std::to_string(size % 10), "Publisher", "https://pub.example", "key"},
            storage_publishers::VerificationStatus::verified)));
      }
    }
  }
  static void must(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  storage::testing::CatalogueFixture cat;
  deps::testing::DepsFixture deps;
  runtime::Runtime rt{{.worker_threads = 4}};
  std::shared_ptr<shell::App> app;
  std::optional<shell::RunningApp> running;
  std::size_t size = 0;
};

Catalogue& catalogue(std::size_t count) {
  static Catalogue c;
  c.grow_to(count);
  return c;
}

void BM_ExtensionsListCommand(benchmark::State& state) {
  auto& c = catalogue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto f = c.app->invoke("main", "feature_ext_get_extensions_list", Json::object());
    auto r = f.get();
    if (!r || (*r)["extensions"].size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(r ? "short list" : r.error().message().c_str());
      break;
    }
  }
}

// With `provider`, also the two tool lookups per record that the list makes.
boost::asio::awaitable<Result<std::size_t>> bare_reads(storage::Storage store,
                                                       std::optional<deps::Provider> provider) {
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await kv_store_entries(store.extensions()));
  std::size_t linked = 0;
  for (const auto& [key, value] : rows) {
    const auto type = wire::read_value<common::MediaType>(value["supportedMediaType"]);
    if (!type) co_return fail(type.error());
    TW_CO_ASSIGN_OR_RETURN(
        auto preferred, co_await kv_store_get<Json>(store.user_settings().table(),
                                                    usersettings::preferred_extension_key(*type)));
    (void)preferred;
    if (provider) {
      for (const char* tool : {"ffmpeg", "magick"}) {
        TW_CO_ASSIGN_OR_RETURN(auto found,
                               co_await deps::deps_provider_find_dependency(*provider, tool));
        if (!found) co_return fail(Error("tool missing"));
      }
    }
    TW_CO_ASSIGN_OR_RETURN(
        auto link, co_await kv_store_get<Json>(store.publishers().table(), "extension:" + key));
    if (!link) continue;
    TW_CO_ASSIGN_OR_RETURN(
        auto publisher,
        co_await kv_store_get<Json>(store.publishers().table(),
                                    "publisher:" + (*link)["publisher_id"].get<std::string>()));
    linked += publisher.has_value();
  }
  co_return linked;
}

void BM_ExtensionsListBareReads(benchmark::State& state) {
  auto& c = catalogue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = c.cat.run(
        bare_reads(c.cat.store, state.range(1) ? std::optional(c.deps.provider) : std::nullopt));
    if (!r || *r != static_cast<std::size_t>(state.range(0)) / 2) {
      state.SkipWithError("bare reads failed");
      break;
    }
  }
}
BENCHMARK(BM_ExtensionsListCommand)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionsListBareReads)
    ->Args({50, 0})
    ->Args({50, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionsListCommand)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionsListBareReads)
    ->Args({500, 0})
    ->Args({500, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::features::ext::commands

BENCHMARK_MAIN();
