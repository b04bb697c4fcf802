/*
 * Runs the refresh and the start-up step against a local content server and a test store, with
 * modules signed by a key made for each test. A test publishes code and signatures, runs `refresh`
 * or `init`, changes an answer or a stored row, and runs again; `stored_states` carries what one
 * run wrote into the next. The results are read from three sides: the rows in the tables, the
 * requests the server saw and the reports recorded. Request counts matter as much as rows, since
 * they show which entries were reached and whether a module was fetched at all.
 */
#include "features/ext/storage/predefined.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/ext/storage/catalogue_test_support.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage {
namespace predefined_test {
namespace {

using namespace std::chrono_literals;
namespace rcm = remote_config_manifest;
using tw::testing::ContentServer;
using tw::testing::SigningKey;

// The order is the configured order, and tests depend on it: "video" is treated first, "gif"
// second, and "pdf" is the one that `pop_back` drops.
const std::vector<std::string> kKinds = {"video", "gif", "images", "pdf"};

std::string module_path(const std::string& kind) {
  return "/cli-extensions/" + kind + "-optimizer/v1.mjs";
}

// A module whose extensionMetadata answers `name`; `version` changes the code under one name.
std::string module(const std::string& name, int version = 1) {
  // The text depends on the two arguments alone, so a test can call this again to get the expected
  // `code_js` or signature. The variable `quality` defaults to "high", which lets a stored "low"
  // show whether values were kept or reset.
  return "export default {\n  async extensionMetadata(c) { return {name: \"" + name +
         "\", version: " + std::to_string(version) +
         ", description: \"d\", url: \"https://example.org/e\", supportedMediaType: \"gif\"}; },\n"
         "  async extensionVariables(c) { return {quality: {type: \"external\", format: "
         "\"string\", defaultValue: \"high\", description: \"Q\"}}; },\n"
         "};\n";
}

// A store with a manifest in place, four published modules and a configuration that lists them.
// Nothing is installed yet: each test begins with its own `refresh` or `init`.
class PredefinedTest : public ::testing::Test {
 protected:
  PredefinedTest() {
    // Extension runtimes take their script side from the `js_platform` section of the stored
    // manifest, so a minimal one has to be in the table before a module can be built into a
    // record.
    auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::manifest_text(
        {{"js_platform",
          "{platform_tools_global_symbol: \"platform\", console_bridge_global_symbol: \"__c\", "
          "sleep_bridge_global_symbol: \"__s\", platform_tools_code: \"export default {};\"}"}}));
    if (!manifest) throw std::runtime_error(manifest.error().full_text());
    f_.kv.table("remote_config_manifest");
    f_.kv.put_sql(f_.manifest.table(), rcm::kManifestKey, wire::write_json(*manifest));
    // The public half of the key that `publish` signs with; a module passes the check only if its
    // signature was made by `key_`.
    config_.remote_configs_signing_public_key = key_.public_pem();
    config_.js.settings = {33554432, 262144, 1048576};
    for (const auto& kind : kKinds) {
      config_.cli_extensions.predefined_extensions.push_back(
          {server_.url(module_path(kind)), server_.url(module_path(kind) + ".signature")});
      publish(kind, module(kind + "-optimizer"), "\"" + kind + "-1\"");
    }
  }

  // Serves the code and its signature, the signature file with `etag`.
  void publish(const std::string& kind, const std::string& code, const std::string& etag,
               std::chrono::milliseconds delay = 0ms) {
    // The module's own ETag stays `"code"` for every body, so only the signature file's `etag`
    // tells one publication from the next.
    server_.serve(module_path(kind), {.body = code, .etag = "\"code\""});
    // The served file ends in a newline that the stored signature does not have: tests compare the
    // state with the bare text from `signature_of`. The delay holds back this answer alone, not
    // the module's.
    server_.serve(module_path(kind) + ".signature",
                  {.body = key_.sign_base64(code) + "\n", .etag = etag, .delay = delay});
  }
  std::string url(const std::string& kind) const { return server_.url(module_path(kind)); }
  // Compared with stored text, so signing the same code twice has to give the same signature.
  std::string signature_of(const std::string& code) const { return key_.sign_base64(code); }

  // With no argument every entry counts as having no stored state, as on a first run, even if rows
  // exist in the table.
  Result<void> refresh(KnownPredefinedStates known = {}) {
    return f_.run(ext_store_refresh_predefined(f_.store, config_, std::move(known)));
  }
  // Uses the fixture's pool, which a test can join once. Tests that start several times and wait
  // after each start pass a pool of their own.
  Result<void> init() { return init(background_.get_executor()); }
  Result<void> init(boost::asio::any_io_executor background) {
    return f_.run(ext_store_init(f_.store, config_, std::move(background)));
  }
  // Every configured url with its stored state, as a refresh after start-up would get it.
  KnownPredefinedStates stored_states() {
    // Stricter than start-up: a row that does not read throws here instead of counting as none, so
    // a broken setup cannot pass for a first install.
    KnownPredefinedStates known;
    auto rows = f_.kv.rows(f_.remote_state_table);
    for (const auto& kind : kKinds) {
      auto row = rows.find(url(kind));
      if (row == rows.end()) {
        known[url(kind)] = std::nullopt;
        continue;
      }
      auto state = wire::read_json<PredefinedExtensionRemoteState>(row->second);
      if (!state) throw std::runtime_error(state.error().full_text());
      known[url(kind)] = *state;
    }
    return known;
  }
  // A stored value "low" of the variable `quality`.
  static std::string stored_value(const std::string& extension) {
    // Tests put this under the key `<extension>-quality` in the variables table, beside the rows
    // an install makes.
    return R"({"extensionName":")" + extension +
           R"(","variableName":"quality","variableValue":{"type":"String","value":"low"}})";
  }
  std::vector<std::string> report_keys() {
    std::vector<std::string> keys;
    for (const auto& r : reports_.sink().reports())
      keys.push_back(r.key);
    return keys;
  }

  // Declared first and so destroyed last: the store and both pools are gone before the recording
  // ends.
  features::analytics::ScopedRecordingReports reports_;
  // Declared before `f_`, whose HTTP client works on this executor, so the pool outlives the
  // client.
  boost::asio::thread_pool blocking_{2};
  boost::asio::thread_pool background_{1};
  ContentServer server_;
  // The content server is reached over plain HTTP on the local machine, hence the loopback option.
  testing::CatalogueFixture f_{std::make_shared<service::http::CurlHttpClient>(
      blocking_.get_executor(), service::http::CurlHttpClientOptions{.allow_loopback_http = true})};
  // Made before the constructor body runs, which already signs four modules with it.
  SigningKey key_ = SigningKey::generate();
  zodovud::config::TarnwhistleConfig config_;
};

TEST_F(PredefinedTest, AFirstRunInstallsEveryEntryAndWritesItsState) {
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  auto states = f_.kv.rows(f_.remote_state_table);
  auto records = f_.kv.rows(f_.extensions_table);
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind);
    const std::string name = kind + "-optimizer";
    // Compared as text, which also pins the order of the members and that the ETag keeps its
    // quotes, as in `"video-1"`.
    EXPECT_EQ(states[url(kind)], nlohmann::ordered_json({{"signature", signature_of(module(name))},
                                                         {"extension_name", name},
                                                         {"etag", "\"" + kind + "-1\""}})
                                     .dump());
    auto record = f_.run(ext_store_get_extension(f_.store, name));
    ASSERT_TRUE(record) << record.error().full_text();
    EXPECT_EQ(record->kind, ExtensionKind::embedded_predefined);
    // A predefined extension was not imported, so its record has no import source.
    EXPECT_FALSE(record->import_source.has_value());
    EXPECT_EQ(record->code_js, module(name));
  }
  EXPECT_EQ(records.size(), kKinds.size());
  EXPECT_TRUE(report_keys().empty());
}

// All four signature files are gone, yet the server sees one request, for "video": with no record
// to fall back on, the first failure ends the refresh. It is returned and not reported.
TEST_F(PredefinedTest, AFirstRunWithoutTheServerEndsWithTheFirstFetchError) {
  for (const auto& kind : kKinds)
    server_.remove(module_path(kind) + ".signature");
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, module_path("video") + ".signature");
  EXPECT_TRUE(f_.kv.rows(f_.extensions_table).empty());
  EXPECT_TRUE(f_.kv.rows(f_.remote_state_table).empty());
  EXPECT_TRUE(report_keys().empty());
}

// One entry (the video one) from each starting point against each signature answer; the other
// entries are installed and answer 304.
TEST_F(PredefinedTest, EachEntryFollowsTheDecisionTable) {
  // What the server does with the signature request. `not_modified` and `same` serve the same code
  // and differ only in the ETag, `failure` has no signature file, and `different` serves version 2
  // with its signature.
  enum class Answer { not_modified, failure, same, different };
  struct Case {
    std::string label;
    // Whether the state row is there when the refresh starts; `record` says the same of the
    // extension's record.
    bool known;
    bool record;
    Answer answer;
    // Expected of the signature request: it carries the stored ETag only when both state and
    // record exist.
    bool if_none_match;
    // Expected of the module file, which is left alone when the signature is unchanged or could
    // not be had, unless the record is missing.
    bool code_requested;
    bool succeeds;
    std::string state_signature_of;  // the code the stored state's signature belongs to
    std::vector<std::string> reports;
  };
  const std::string old_code = module("video-optimizer");
  const std::string new_code = module("video-optimizer", 2);
  const std::string fallback = "remote-config-refresh-fallback-error";
  // "known, no record, same" is the row to watch: the stored signature equals the served one, but
  // with the record gone the request is unconditional and the module is fetched anyway.
  const std::vector<Case> cases = {
      {"none, no record, failure", false, false, Answer::failure, false, false, false, "", {}},
      {"none, no record, signature", false, false, Answer::same, false, true, true, "old", {}},
      {"known, no record, same", true, false, Answer::same, false, true, true, "old", {}},
      {"known, no record, failure", true, false, Answer::failure, false, false, false, "old", {}},
      {"known, record, 304", true, true, Answer::not_modified, true, false, true, "old", {}},
      {"known, record, failure", true, true, Answer::failure, true, false, true, "old", {fallback}},
      {"known, record, same", true, true, Answer::same, true, false, true, "old", {}},
      {"known, record, different", true, true, Answer::different, true, true, true, "new", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from empty tables and a full install, then takes away what it should lack.
    // That keeps the other three entries installed, so they answer 304 and add no report.
    f_.kv.sql("DELETE FROM " + f_.extensions_table.name());
    f_.kv.sql("DELETE FROM " + f_.remote_state_table.name());
    for (const auto& kind : kKinds)
      publish(kind, module(kind + "-optimizer"), "\"" + kind + "-1\"");
    ASSERT_TRUE(refresh());
    if (!c.known)
      f_.kv.sql("DELETE FROM " + f_.remote_state_table.name() + " WHERE key = '" + url("video") +
                "'");
    // Deletes the record and leaves the state row, which is the "known, no record" start.
    if (!c.record) {
      ASSERT_TRUE(f_.run(ext_store_delete_extension(f_.store, "video-optimizer")));
    }
    // Read after the deletions and before the new publication, so the refresh gets exactly the
    // case's starting point.
    auto known = stored_states();
    // `"video-1"` is the ETag the setup stored, so sending it back is answered 304. With
    // `"video-2"` the file comes in full, even when the signature in it is the old one.
    const std::string etag = c.answer == Answer::not_modified ? "\"video-1\"" : "\"video-2\"";
    publish("video", c.answer == Answer::different ? new_code : old_code, etag);
    // After `publish`, which would put the file back.
    if (c.answer == Answer::failure) server_.remove(module_path("video") + ".signature");
    // Requests and reports of the setup must not count towards the case.
    server_.clear_requests();
    reports_.sink().clear();

    auto r = refresh(known);
    EXPECT_EQ(r.has_value(), c.succeeds) << (r ? "" : r.error().full_text());
    auto signature_requests = server_.requests_for(module_path("video") + ".signature");
    ASSERT_EQ(signature_requests.size(), 1u);
    EXPECT_EQ(signature_requests[0].header("If-None-Match").has_value(), c.if_none_match);
    EXPECT_EQ(server_.requests_for(module_path("video")).empty(), !c.code_requested);
    EXPECT_EQ(report_keys(), c.reports);
    auto states = f_.kv.rows(f_.remote_state_table);
    // An empty text means that no state row may exist, neither from before nor written by the
    // refresh.
    if (c.state_signature_of.empty()) {
      EXPECT_FALSE(states.contains(url("video")));
    } else {
      auto state = wire::read_json<PredefinedExtensionRemoteState>(states[url("video")]);
      ASSERT_TRUE(state);
      EXPECT_EQ(state->signature,
                signature_of(c.state_signature_of == "new" ? new_code : old_code));
      // A state is rewritten only when the refresh got a signature for it.
      const bool rewritten =
          c.succeeds && c.answer != Answer::not_modified && c.answer != Answer::failure;
      EXPECT_EQ(state->etag, rewritten ? "\"video-2\"" : "\"video-1\"");
    }
    auto record = f_.run(ext_store_get_extension(f_.store, "video-optimizer"));
    // The record is there if the case began with it or the refresh installed it; a failed refresh
    // without one leaves none.
    EXPECT_EQ(record.has_value(), c.record || c.succeeds);
    if (c.succeeds && record) {
      EXPECT_EQ(record->code_js, c.answer == Answer::different ? new_code : old_code);
    }
  }
}

// A changed signature makes the refresh fetch the module, whose body then fails the check. Neither
// row may change: had the new signature been saved, the next refresh would take the old code for
// current.
TEST_F(PredefinedTest, AModuleTamperedAfterSigningKeepsTheInstalledRecordByteForByte) {
  ASSERT_TRUE(refresh());
  const auto records = f_.kv.rows(f_.extensions_table);
  const auto states = f_.kv.rows(f_.remote_state_table);
  const std::string new_code = module("video-optimizer", 2);
  publish("video", new_code, "\"video-2\"");
  // One added space is enough: the signature served covers `new_code` without it.
  server_.set_body(module_path("video"), new_code + " ");
  reports_.sink().clear();

  auto r = refresh(stored_states());
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), records);
  EXPECT_EQ(f_.kv.rows(f_.remote_state_table), states);
  auto got = reports_.sink().reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "remote-config-refresh-fallback-error");
  ASSERT_TRUE(got[0].payload);
  // The signature in the payload is the newly fetched one, not the stored one. A failure at this
  // step names the signature, while a failed signature fetch names its url.
  EXPECT_EQ(*got[0].payload, (nlohmann::json{{"config_name", "cli_predefined_extension"},
                                             {"fallback_to_stale_local_data", true},
                                             {"config_url", url("video")},
                                             {"signature", signature_of(new_code)}}));
}

// Here the server answers with status 500 instead of lacking the file. The refresh still succeeds,
// since "gif" keeps its installed record, and the payload holds `signature_url` because no
// signature was obtained.
TEST_F(PredefinedTest, AFailedSignatureFetchWithTheRecordInstalledIsReported) {
  ASSERT_TRUE(refresh());
  server_.serve(module_path("gif") + ".signature", {.body = "", .status = 500});
  reports_.sink().clear();
  ASSERT_TRUE(refresh(stored_states()));
  auto got = reports_.sink().reports();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].payload);
  EXPECT_EQ(*got[0].payload, (nlohmann::json{{"config_name", "cli_predefined_extension"},
                                             {"fallback_to_stale_local_data", true},
                                             {"config_url", url("gif")},
                                             {"signature_url", url("gif") + ".signature"}}));
}

// The url stays the same while the module behind it answers another name. The old record has to go
// together with its variables, and the state must name the new one.
TEST_F(PredefinedTest, ANewNameReplacesTheOldExtensionWithItsVariables) {
  ASSERT_TRUE(refresh());
  f_.kv.put_sql(f_.variables_table, "video-optimizer-quality", stored_value("video-optimizer"));
  const std::string renamed = module("video-optimizer-next");
  publish("video", renamed, "\"video-2\"");
  ASSERT_TRUE(refresh(stored_states()));
  EXPECT_FALSE(f_.run(ext_store_get_extension(f_.store, "video-optimizer")));
  EXPECT_TRUE(f_.run(ext_store_get_extension(f_.store, "video-optimizer-next")));
  for (const auto& [key, text] : f_.kv.rows(f_.variables_table)) {
    EXPECT_NE(key, "video-optimizer-quality");
  }
  auto state = wire::read_json<PredefinedExtensionRemoteState>(
      f_.kv.rows(f_.remote_state_table)[url("video")]);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->extension_name, "video-optimizer-next");
  EXPECT_EQ(state->signature, signature_of(renamed));
}

// Two refreshes in a row: the first brings a new ETag for the same code and must touch neither the
// record nor the value, the second brings version 2 and must drop the value.
TEST_F(PredefinedTest, OnlyChangedCodeResetsTheVariableValues) {
  ASSERT_TRUE(refresh());
  f_.kv.put_sql(f_.variables_table, "video-optimizer-quality", stored_value("video-optimizer"));
  // The raw row text, so even a rewrite with other content would show.
  const auto record = f_.kv.rows(f_.extensions_table)["video-optimizer"];

  publish("video", module("video-optimizer"), "\"video-2\"");
  ASSERT_TRUE(refresh(stored_states()));
  EXPECT_EQ(f_.kv.rows(f_.variables_table)["video-optimizer-quality"],
            stored_value("video-optimizer"));
  EXPECT_EQ(f_.kv.rows(f_.extensions_table)["video-optimizer"], record);

  const std::string changed = module("video-optimizer", 2);
  publish("video", changed, "\"video-3\"");
  ASSERT_TRUE(refresh(stored_states()));
  auto variables = f_.kv.rows(f_.variables_table);
  // Holds whether the row was reset to another value or removed: a missing key gives an empty
  // text, which does not contain "low" either.
  EXPECT_EQ(variables["video-optimizer-quality"].find("low"), std::string::npos);
  auto replaced = f_.run(ext_store_get_extension(f_.store, "video-optimizer"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->code_js, changed);
}

// The record is written before the state, so it survives the refused save. The error still ends
// the refresh, and "gif", next in order, is never asked for.
TEST_F(PredefinedTest, AFailedStateSaveEndsTheRefreshAndKeepsTheRecord) {
  f_.kv.refuse_writes(f_.remote_state_table, url("video"));
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kStateSerializationError);
  EXPECT_TRUE(f_.run(ext_store_get_extension(f_.store, "video-optimizer")));
  EXPECT_TRUE(server_.requests_for(module_path("gif") + ".signature").empty());
}

TEST_F(PredefinedTest, AFailureOfTheSecondEntryLeavesTheFirstAndSkipsTheRest) {
  // Only the module is missing; its signature is still served, so "gif" fails at the second fetch.
  // It has no record, so the error is returned and nothing is reported.
  server_.remove(module_path("gif"));
  auto r = refresh();
  ASSERT_FALSE(r);
  auto states = f_.kv.rows(f_.remote_state_table);
  EXPECT_TRUE(states.contains(url("video")));
  EXPECT_EQ(states.size(), 1u);
  EXPECT_TRUE(server_.requests_for(module_path("images") + ".signature").empty());
  EXPECT_TRUE(server_.requests_for(module_path("pdf") + ".signature").empty());
  EXPECT_TRUE(report_keys().empty());
}

// No state is stored, so start-up waits for the refresh: all rows are there on return, with no
// pool to join.
TEST_F(PredefinedTest, StartUpOnAFreshDatabaseAwaitsTheRefresh) {
  auto r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.kv.rows(f_.remote_state_table).size(), kKinds.size());
  EXPECT_EQ(f_.kv.rows(f_.extensions_table).size(), kKinds.size());
}

TEST_F(PredefinedTest, StartUpWithEverythingPresentRefreshesInTheBackground) {
  ASSERT_TRUE(refresh());
  // The first answer is held back, so the step has returned before any state changes.
  for (const auto& kind : kKinds)
    publish(kind, module(kind + "-optimizer"), "\"" + kind + "-2\"", kind == "video" ? 1s : 0ms);
  // With "video" held back for one second and entries treated in turn, no state can have changed
  // by the time `init` returns, provided it did not wait.
  const auto before = f_.kv.rows(f_.remote_state_table);
  auto r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.kv.rows(f_.remote_state_table), before);
  // Waits for the refresh to finish. "pdf" is the last entry, so its new ETag `"pdf-2"` shows that
  // the run got through the whole list.
  background_.join();
  auto state = wire::read_json<PredefinedExtensionRemoteState>(
      f_.kv.rows(f_.remote_state_table)[url("pdf")]);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->etag, "\"pdf-2\"");
}

TEST_F(PredefinedTest, StartUpRemovesAnEntryTheConfigurationDropped) {
  ASSERT_TRUE(refresh());
  const std::string dropped = url("pdf");
  config_.cli_extensions.predefined_extensions.pop_back();
  // Leaves only start-up's own requests to count: one signature request for each of the three
  // remaining entries, all answered 304, so no module is fetched.
  server_.clear_requests();
  auto r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_FALSE(f_.kv.rows(f_.remote_state_table).contains(dropped));
  EXPECT_FALSE(f_.run(ext_store_get_extension(f_.store, "pdf-optimizer")));
  // Awaited: the remaining entries were revalidated before the step returned.
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A dropped entry's state that does not read goes with its extension when it still names it, and
// stays with it when it does not: never the row without the record.
TEST_F(PredefinedTest, AnUnreadableStateOfADroppedEntryGoesWithItsExtensionOrStays) {
  struct Case {
    std::string stored;
    bool removed;
  };
  // The first two do not read as a state but still give a name, from "extension_name" and from the
  // second array member. The last two give none, so row and extension both stay.
  const std::vector<Case> cases = {
      {R"({"signature":"s","extension_name":"pdf-optimizer","etag":5})", true},
      {R"(["s","pdf-optimizer",null,1])", true},
      {R"("text")", false},
      {R"({"signature":"s"})", false},
  };
  // Put back at the start of each case, so that the refresh installs "pdf" again before it is
  // dropped.
  const auto configured = config_.cli_extensions.predefined_extensions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    config_.cli_extensions.predefined_extensions = configured;
    ASSERT_TRUE(refresh());
    // Replaces the good row just written; the record itself stays intact.
    f_.kv.put_sql(f_.remote_state_table, url("pdf"), c.stored);
    config_.cli_extensions.predefined_extensions.pop_back();
    reports_.sink().clear();
    boost::asio::thread_pool background(1);
    auto r = init(background.get_executor());
    // When nothing was removed, the other three entries are complete and the refresh runs on this
    // pool. Joining it keeps that run from reaching into the checks or the next case.
    background.join();
    ASSERT_TRUE(r) << r.error().full_text();
    // One report in every case: whether the name could be recovered changes what is deleted, not
    // what is reported.
    EXPECT_EQ(report_keys(), std::vector<std::string>{kStateDeserializationError});
    EXPECT_EQ(f_.kv.rows(f_.remote_state_table).contains(url("pdf")), !c.removed);
    EXPECT_EQ(f_.run(ext_store_get_extension(f_.store, "pdf-optimizer")).has_value(), !c.removed);
  }
}

TEST_F(PredefinedTest, StartUpAwaitsTheRefreshForAStateNamingNoRecord) {
  ASSERT_TRUE(refresh());
  // Goes past the store's own delete, so the state row stays and names a record that is gone.
  f_.kv.sql("DELETE FROM " + f_.extensions_table.name() + " WHERE key = 'gif-optimizer'");
  auto r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_TRUE(f_.run(ext_store_get_extension(f_.store, "gif-optimizer")));
  auto gif = server_.requests_for(module_path("gif") + ".signature");
  // One request from the first refresh, one from start-up. The second carries no ETag although the
  // state holds one, because a 304 would bring nothing to install.
  ASSERT_EQ(gif.size(), 2u);
  EXPECT_FALSE(gif[1].header("If-None-Match").has_value());
}

TEST_F(PredefinedTest, StartUpFailsWithTheFirstTableThatCouldNotBeCreated) {
  // An index that takes the table's name makes creating that table fail. Two tables are blocked so
  // that the choice between two errors is tested.
  for (const auto& t : {f_.publishers_table, f_.variables_table}) {
    f_.kv.sql("DROP TABLE " + t.quoted());
    f_.kv.sql("CREATE INDEX " + t.quoted() + " ON " + f_.extensions_table.quoted() + "(key)");
  }
  auto r = init();
  ASSERT_FALSE(r);
  ASSERT_GE(r.error().chain().size(), 2u);
  // The publishers table comes before the variables table in start-up's list, so its error is
  // returned whichever creation finished first. The next link in the chain is the context from the
  // publishers' own creation step.
  EXPECT_EQ(r.error().chain()[0], "store-init-cli-extensions-publishers");
  EXPECT_EQ(r.error().chain()[1], "store-init-cli-extensions-publishers-table");
  // A failed table ends start-up before the refresh, so nothing was requested.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PredefinedTest, AnAwaitedRefreshFailsTheStepAndABackgroundOneDoesNot) {
  // "video" is the first entry and nothing is installed, so the awaited refresh stops there and
  // its error becomes that of the step.
  server_.remove(module_path("video") + ".signature");
  auto awaited = init();
  ASSERT_FALSE(awaited);
  EXPECT_TRUE(f_.kv.rows(f_.extensions_table).empty());

  publish("video", module("video-optimizer"), "\"video-1\"");
  ASSERT_TRUE(init());
  // Every entry installed: the next start refreshes in the background, and its save fails.
  for (const auto& kind : kKinds)
    publish(kind, module(kind + "-optimizer"), "\"" + kind + "-2\"");
  // The background run finds the same signatures under new ETags and so goes straight to saving
  // the state, which is now refused.
  f_.kv.refuse_writes(f_.remote_state_table, "");
  boost::asio::thread_pool background(1);
  auto r = init(background.get_executor());
  background.join();
  EXPECT_TRUE(r) << r.error().full_text();
  // The background refresh ran and ended at the first entry's save.
  EXPECT_EQ(server_.requests_for(module_path("video") + ".signature").size(), 3u);
  // "video" was asked for by the failed start, the good one and the background run, which makes
  // three; "gif" only by the good one, as the other two ended before it.
  EXPECT_EQ(server_.requests_for(module_path("gif") + ".signature").size(), 1u);
}

TEST_F(PredefinedTest, StartUpReadsTheStoredStateForms) {
  struct Case {
    std::string stored;
    bool reported;
  };
  const std::string sig = signature_of(module("video-optimizer"));
  // The first two read: an object with an unknown member and no ETag, and an array of two. The
  // other three do not: plain text, and arrays with one member too few or too many.
  const std::vector<Case> cases = {
      {R"({"signature":")" + sig + R"(","extension_name":"video-optimizer","x":1})", false},
      {R"([")" + sig + R"(","video-optimizer"])", false},
      {R"("text")", true},
      {R"([")" + sig + R"("])", true},
      {R"([")" + sig + R"(","video-optimizer",null,1])", true},
  };
  ASSERT_TRUE(refresh());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The record stays installed, so the stored form alone decides whether start-up waits or
    // refreshes in the background.
    f_.kv.put_sql(f_.remote_state_table, url("video"), c.stored);
    reports_.sink().clear();
    boost::asio::thread_pool background(1);
    auto r = init(background.get_executor());
    ASSERT_TRUE(r) << r.error().full_text();
    // Needed for the forms that read, whose refresh runs on this pool; for the others `init` has
    // already waited.
    background.join();
    EXPECT_EQ(report_keys(), c.reported ? std::vector<std::string>{kStateDeserializationError}
                                        : std::vector<std::string>{});
    // Each form ends as a full state. Those that read hold no ETag, so the signature is fetched
    // unconditionally, found equal and saved with its ETag; the others are installed afresh.
    auto state = wire::read_json<PredefinedExtensionRemoteState>(
        f_.kv.rows(f_.remote_state_table)[url("video")]);
    EXPECT_TRUE(state) << f_.kv.rows(f_.remote_state_table)[url("video")];
  }
}

}  // namespace
}  // namespace predefined_test
}  // namespace tw::features::ext::storage
