// Intake at scale through the automation doors, each figure against a bare baseline of the same
// run. The served harness (the real media-file handler over the whole engine, the HTTP API and
// "/mcp" behind the bearer check) takes 10,000 tiny PNG files in one POST "/v1/files"; previews
// run a stand-in ffmpeg that only writes the preview's file, so that the figures are the program's
// own and not the encoder's. A job stands running for the whole run, so that the files handed in
// queue behind it and no processing starts.
//
// - IntakeTenThousand: the POST against a bare stat-open-read loop over the same files
//   ("post_ratio"); resident memory per tracked file after `malloc_trim`, beyond the path texts
//   ("rss_per_file_bytes"); how long the background work (previews, the jobs' starts and ends)
//   took to settle after the answer ("settle_s", capped); then, with 10,000 tracked, GET
//   "/v1/files" against a bare loopback server sending the same bytes ("get_ratio", medians of
//   20) and the MCP files resource the same way, its requests alternated with the bare server's
//   ("mcp_ratio").
// - ThroughputAgainstBareTool: the image jobs of a few hundred to ten thousand PNGs from the POST's
//   answer to the last job ended, against the same command lines run bare four at a time
//   ("ratio"); then the extensions database's start-up on the rows that run left ("startup_ms",
//   "db_mb", "startup_per_derivation").
// - TwentyPathPost: 50 POSTs of 20 new paths each into a fresh harness, median in milliseconds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_bare_baselines.h"
#include "e2e/e2e_http_client.h"
#include "e2e/e2e_tiny_pngs.h"
#include "e2e/served_harness.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/sql/database.h"
#include "features/mcpserver/router.h"
#include "features/mf/handler.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/router.h"
#include "features/mf/trace_database_test_support.h"
#include "features/usersettings/storage.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/file_key.h"
#include "service/sql/test_support.h"

namespace tw::testing::e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace engine = features::ext::engine;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kSecret[] = "tarnwhistle_benchIntake789abcdefghijABCDEFGH";
constexpr int kFiles = 10'000;
constexpr int kRepeats = 20;
constexpr char kBusy[] = "file_0000000000";

std::size_t resident_bytes_after_trim() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Median milliseconds of `kRepeats` requests on one connection; the last answer's body in `body`.
double median_request(std::uint16_t port, const http::request<http::string_body>& req,
                      std::string& body) {
  LoopbackClient client(port);
  std::vector<double> times;
  for (int i = 0; i < kRepeats; ++i) {
    const auto began = Clock::now();
    auto res = client.send(req);
    times.push_back(millis_since(began));
    if (res.result_int() != 200) throw std::runtime_error("answer " + res.body().substr(0, 300));
    body = std::move(res.body());
  }
  return median(std::move(times));
}

struct Served {
  service::sql::testing::TempDir dir{"e2e-intake-bench"};
  std::unique_ptr<ServedHarness> s;
  std::shared_ptr<features::mf::Handler> handler;

  // `with_busy_job`: a job stands running throughout, so that the files handed in only queue.
  explicit Served(bool with_busy_job = true) {
    auto created = ServedHarness::create(dir.path(), kSecret, write_stand_in_ffmpeg(dir.path()));
    if (!created) throw std::runtime_error(created.error().debug_text());
    s = std::move(*created);
    handler = s->app->try_state<features::mf::Handler>();
    // As the program's start has it: no log of what was emitted.
    s->app->keep_emitted_events(false);
    // What the program's start does: the previews' folder.
    if (!tw::runtime::block_on(s->harness->runtime().executor(), handler->init(s->app)))
      throw std::runtime_error("no preview folder");
    auto serving = s->serve([&](std::uint16_t port) {
      auto router = std::move(features::mf::httpapi::mf_httpapi_build_router(
                                  s->app, features::mf::httpapi::handler_media_files_api(s->app))
                                  .router);
      const std::string endpoint = fmt::format("http://127.0.0.1:{}/mcp", port);
      router.merge(features::mcpserver::mcp_build_router(
          s->app, {},
          {.media_files = features::mf::httpapi::handler_media_files_api(s->app),
           .mcp_endpoint = [endpoint]() -> Result<std::string> { return endpoint; }}));
      return router;
    });
    if (!serving) throw std::runtime_error(serving.error().debug_text());
    if (!with_busy_job) return;
    // A job that runs for the whole measurement: the files handed in queue behind it, so that
    // the figures are the intake's and the list's, not the jobs'.
    const std::string busy = kBusy;
    features::mf::media_files_handler_insert_file(
        *handler, features::mf::MediaFile{.id = busy,
                                          .input_path = s->clip.string(),
                                          .media_type = features::common::MediaType::video,
                                          .source = features::common::source::AppMenu{}});
    engine::engine_jobs_insert(handler->engine_state, busy,
                               engine::JobRunning{busy, s->clip.string(), engine::JobProgress{},
                                                  engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  }
  ~Served() {
    (void)s->stop();
    handler->engine_state.jobs->with([](auto& jobs) { jobs.erase(kBusy); });
  }

  // Every tracked file has its preview, and its job is queued behind the running one or ended.
  bool settled() const {
    const auto files = features::mf::media_files_handler_get_files(*handler);
    const auto jobs = engine::engine_jobs_get_raw(handler->engine_state);
    for (const auto& [id, file] : files) {
      if (id == kBusy) continue;
      if (!file.thumbnail_path) return false;
      auto job = jobs.find(id);
      if (job == jobs.end()) continue;
      const engine::Job::variant& state = job->second;
      if (!std::holds_alternative<engine::JobCompleted>(state) &&
          !std::holds_alternative<engine::JobError>(state) &&
          !std::holds_alternative<engine::JobQueued>(state))
        return false;
    }
    return true;
  }
  double wait_settled(std::chrono::seconds cap) const {
    const auto began = Clock::now();
    while (!settled() && Clock::now() - began < cap)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return millis_since(began) / 1000.0;
  }
};

void BM_IntakeTenThousand(benchmark::State& state) {
  for (auto _ : state) {
    Served served;
    const auto paths = write_tiny_pngs(served.dir.path() / "pngs", kFiles, "img-");
    // The files are read once before either side is timed, so that both find them cached.
    (void)bare_stat_open_read(paths);
    const double bare_ms = bare_stat_open_read(paths);
    std::size_t path_bytes = 0;
    for (const auto& p : paths)
      path_bytes += p.size();

    const auto post = api_request(http::verb::post, "/v1/files", files_body(paths), kSecret);
    LoopbackClient client(served.s->port);
    const std::size_t rss_before = resident_bytes_after_trim();
    const auto began = Clock::now();
    auto res = client.send(post);
    const double post_ms = millis_since(began);
    const std::size_t rss_after = resident_bytes_after_trim();
    if (res.result_int() != 200) {
      state.SkipWithError(res.body().substr(0, 300).c_str());
      return;
    }
    const Json answer = Json::parse(res.body()).at("files");
    const auto added = std::ranges::count_if(
        answer.items(), [](const auto& entry) { return entry.value().at("type") == "Added"; });
    if (added != kFiles) state.SkipWithError("not every file was added");

    const double settle_s = served.wait_settled(std::chrono::seconds(120));

    std::string files_text;
    const double get_ms = median_request(
        served.s->port, api_request(http::verb::get, "/v1/files", "", kSecret), files_text);
    std::string bare_text;
    double bare_get_ms = 0;
    {
      BareServer bare(files_text, "application/json");
      bare_get_ms = median_request(
          bare.port(), api_request(http::verb::get, "/v1/files", "", kSecret), bare_text);
    }

    // The MCP files resource in a session of its own. Each request is followed by one to a bare
    // server sending the same bytes, so that both sides of the ratio see the same load of the
    // machine.
    LoopbackClient mcp(served.s->port);
    auto init = mcp.send(api_request(
        http::verb::post, "/mcp",
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        kSecret));
    auto read = api_request(
        http::verb::post, "/mcp",
        R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"tarnwhistle://files"}})",
        kSecret);
    read.set("mcp-session-id", std::string(init["mcp-session-id"]));
    auto first = mcp.send(read);
    if (first.result_int() != 200) {
      state.SkipWithError(first.body().substr(0, 300).c_str());
      return;
    }
    const std::string mcp_text = std::move(first.body());
    BareServer bare_mcp(mcp_text, "text/event-stream");
    LoopbackClient bare_mcp_client(bare_mcp.port());
    std::string failure;
    const auto alternated = alternated_medians(mcp, bare_mcp_client, read, kRepeats, failure);
    if (!alternated) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const double mcp_ms = alternated->ours_ms;
    const double bare_mcp_ms = alternated->bare_ms;

    const double rss_per_file = (static_cast<double>(rss_after) - static_cast<double>(rss_before) -
                                 static_cast<double>(path_bytes)) /
                                kFiles;
    state.counters["post_ms"] = post_ms;
    state.counters["bare_read_ms"] = bare_ms;
    state.counters["post_ratio"] = post_ms / bare_ms;
    state.counters["rss_per_file_bytes"] = rss_per_file;
    state.counters["settle_s"] = settle_s;
    state.counters["get_ms"] = get_ms;
    state.counters["bare_get_ms"] = bare_get_ms;
    state.counters["get_ratio"] = get_ms / bare_get_ms;
    state.counters["get_bytes"] = static_cast<double>(files_text.size());
    state.counters["mcp_ms"] = mcp_ms;
    state.counters["bare_mcp_ms"] = bare_mcp_ms;
    state.counters["mcp_ratio"] = mcp_ms / bare_mcp_ms;
    state.counters["mcp_bytes"] = static_cast<double>(mcp_text.size());
    (void)served.wait_settled(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_IntakeTenThousand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The image jobs' command line for one file, as the image extension builds it.
std::vector<std::string> image_job_args(const std::string& ffmpeg, const std::string& input,
                                        const std::string& output) {
  return {ffmpeg,      "-y", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", input,
          "-frames:v", "1",  "-q:v",         "3",        output};
}

struct StartUp {
  double file_mb = 0;
  double traces = 0;
  double startup_ms = 0;
  double derivations = 0;
  double derivation_ms = 0;
};

// The extensions database's start-up (`init_with_key`: connect, the integrity check, the
// migrations) on the rows a run left: they are copied from the harness's file into a database of
// the program's own layout, which is then opened as a start opens it; against one key derivation.
Result<StartUp> start_up_with(const fs::path& run_database, const fs::path& dir) {
  namespace extsql = features::ext::sql;
  asio::thread_pool callers{1};
  asio::thread_pool blocking{4};
  service::sql::DatabaseEncryptionKey holder{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  const std::string key = features::mf::testing::TraceDatabaseHolder::database_key();
  const fs::path path = dir / "started.db";
  extsql::Database db{"ext",  path.string(), extsql::extensions_database_migrations(),
                      holder, false,         blocking.get_executor()};
  TW_TRY(runtime::block_on(callers.get_executor(), extsql::init_with_key(db, key)));
  auto pool = TW_TRY(extsql::ext_sql_get_pool(db));
  const std::string copy = fmt::format(
      "ATTACH DATABASE '{}' AS run KEY '{}'; "
      "INSERT INTO debug_traces SELECT * FROM run.debug_traces; "
      "INSERT INTO jobs_history SELECT * FROM run.jobs_history; DETACH DATABASE run;",
      run_database.string(), key);
  TW_TRY(runtime::block_on(
      callers.get_executor(),
      pool->run<void>([&](service::sql::Connection& c) { return c.execute_batch(copy); })));
  StartUp out;
  auto counted = TW_TRY(runtime::block_on(
      callers.get_executor(),
      pool->fetch_one(service::sql::Query("SELECT count(*) AS n FROM debug_traces"))));
  out.traces = static_cast<double>(counted.integer("n").value_or(0));
  pool.reset();
  TW_TRY(runtime::block_on(callers.get_executor(), extsql::close_pool(db)));
  out.file_mb = static_cast<double>(fs::file_size(path)) / 1e6;

  // A database of its own, as a new process has: no key derived yet.
  extsql::Database started{"ext",  path.string(), extsql::extensions_database_migrations(),
                           holder, false,         blocking.get_executor()};
  const auto began = Clock::now();
  TW_TRY(runtime::block_on(callers.get_executor(), extsql::init_with_key(started, key)));
  out.startup_ms = millis_since(began);
  out.derivations = static_cast<double>(started.file_key().derivations());
  TW_TRY(runtime::block_on(callers.get_executor(), extsql::close_pool(started)));

  const std::array<std::uint8_t, service::sql::kSqlcipherSaltSize> salt{};
  const auto derived = Clock::now();
  benchmark::DoNotOptimize(service::sql::derive_sqlcipher_key("a key text", salt));
  out.derivation_ms = millis_since(derived);
  return out;
}

// Throughput: `state.range(0)` tiny PNGs handed in through one POST "/v1/files" with the image
// jobs allowed four at a time, from the answer to the last job ended ("program_s"), against the
// same jobs' command lines run bare four at a time on the same files ("bare_s"); "ratio" is
// program_s / bare_s. The previews run the stand-in, so that both sides run one ffmpeg a file.
// Three sizes, the largest the ten thousand files of a large drop (about fifteen minutes), so that
// the ratio's growth with the count of tracked files shows: every job's end starts a scheduling
// run that checks every queued file's input, and emits the whole list, while the bare side's cost
// per file stays.
void BM_ThroughputAgainstBareTool(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Served served(false);
    EngineHarness& h = *served.s->harness;
    // As the program's start wires the engine: its jobs' script runtimes are made ahead.
    h.use_runtime_reserve();
    const std::string ffmpeg = *find_executable("ffmpeg");
    auto extension = extension_from_code(ffmpeg_image_extension_code());
    if (!extension) {
      state.SkipWithError(extension.error().debug_text().c_str());
      return;
    }
    const fs::path out = served.dir.path() / "out";
    fs::create_directories(out);
    for (auto step :
         {h.store_variable(extension->name, kFfmpegPathVariable, ffmpeg),
          h.install_preferred(*extension),
          h.store_setting(
              features::usersettings::concurrent_jobs_key(features::common::MediaType::image), "4"),
          h.select_output(out, "{input} - bench")}) {
      if (!step) {
        state.SkipWithError(step.error().debug_text().c_str());
        return;
      }
    }
    const auto paths = write_tiny_pngs(served.dir.path() / "pngs", files, "img-");
    const fs::path bare_out = served.dir.path() / "bare";
    fs::create_directories(bare_out);
    std::vector<std::vector<std::vector<std::string>>> lines;
    for (int i = 0; i < files; ++i)
      lines.push_back(
          {image_job_args(ffmpeg, paths[i], (bare_out / fmt::format("{:05}.jpg", i)).string())});
    const double bare_ms = run_bare(lines, 4);

    LoopbackClient client(served.s->port);
    auto res = client.send(api_request(http::verb::post, "/v1/files", files_body(paths), kSecret));
    const auto answered = Clock::now();
    if (res.result_int() != 200) {
      state.SkipWithError(res.body().substr(0, 300).c_str());
      return;
    }
    std::size_t completed = 0, failed = 0;
    // Counted under the table's lock rather than from a copy of it: copying a thousand jobs every
    // poll held the lock the program's every job change takes. Each poll still walks every job
    // under that lock, so it comes every 100 ms: at most a tenth of a second on minutes of jobs.
    const auto ended = [&] {
      completed = failed = 0;
      served.handler->engine_state.jobs->with([&](const std::map<std::string, engine::Job>& jobs) {
        for (const auto& [id, job] : jobs) {
          completed += std::holds_alternative<engine::JobCompleted>(job) ? 1 : 0;
          failed += std::holds_alternative<engine::JobError>(job) ? 1 : 0;
        }
      });
      return completed + failed >= static_cast<std::size_t>(files);
    };
    while (!ended() && Clock::now() - answered < std::chrono::seconds(1800))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double program_ms = millis_since(answered);
    if (failed > 0) state.SkipWithError(fmt::format("{} jobs failed", failed).c_str());
    if (auto written = h.wait_for([] { return true; }); !written) {
      state.SkipWithError(written.error().debug_text().c_str());
      return;
    }
    const auto startup = start_up_with(h.extensions_database_path(), served.dir.path());
    if (!startup) {
      state.SkipWithError(startup.error().debug_text().c_str());
      return;
    }
    state.counters["db_mb"] = startup->file_mb;
    state.counters["db_traces"] = startup->traces;
    state.counters["startup_ms"] = startup->startup_ms;
    state.counters["startup_derivations"] = startup->derivations;
    state.counters["startup_per_derivation"] = startup->startup_ms / startup->derivation_ms;
    state.counters["files"] = files;
    state.counters["program_s"] = program_ms / 1000.0;
    state.counters["bare_s"] = bare_ms / 1000.0;
    state.counters["ratio"] = program_ms / bare_ms;
    state.counters["completed"] = static_cast<double>(completed);
  }
}
BENCHMARK(BM_ThroughputAgainstBareTool)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TwentyPathPost(benchmark::State& state) {
  for (auto _ : state) {
    Served served;
    LoopbackClient client(served.s->port);
    std::vector<double> times;
    for (int round = 0; round < 50; ++round) {
      const auto paths =
          write_tiny_pngs(served.dir.path() / "twenty", 20, fmt::format("r{:02}-", round));
      const auto post = api_request(http::verb::post, "/v1/files", files_body(paths), kSecret);
      const auto began = Clock::now();
      auto res = client.send(post);
      times.push_back(millis_since(began));
      if (res.result_int() != 200) {
        state.SkipWithError(res.body().substr(0, 300).c_str());
        return;
      }
    }
    state.counters["post20_median_ms"] = median(times);
    (void)served.wait_settled(std::chrono::seconds(60));
  }
}
BENCHMARK(BM_TwentyPathPost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw::testing::e2e
