// Test support for the software update: the application as the settings page reaches it (the
// program's command table behind the shell's IPC, a "settings" and a "main" window), a real
// encrypted store under a temporary XDG root, the updater plug-in built from the context with a
// minisign key made here, the loopback content server as the release document's host, the
// manifest store's HTTP client, a configuration whose signing key is made here, a localiser whose
// locale the test sets, a settable clock, and reports recorded.
//
//   SoftwareUpdateFixture f;
//   f.serve_release("0.2.0", {{"en", "notes\n"}});
//   auto answer = f.call("feature_software_update_check_now");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "features/remote_config_manifest/storage.h"
#include "features/software_update/handler.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "platform/updater/updater.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/test_support.h"
#include "support/content_server.h"
#include "support/minisign_key.h"
#include "support/signing_key.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::software_update::testing {

namespace shell = platform::shell;
namespace kv = service::kv_store;
using Json = nlohmann::json;

inline constexpr char kReleasePath[] = "/app-updates/windows-linux/latest.json";

// Each flag that is off leaves its updater field as `test_context` made it, which lets a test run
// without an endpoint or without a package key.
struct FixtureOptions {
  bool endpoint = true;
  bool package_key = true;
};

// The constructor does all the wiring, so a test starts with a running application, the locale
// "en" and both windows open. Tests reach the parts through the public members: changing `clock_`,
// `server_` or the locale afterwards affects the same objects the application uses.
class SoftwareUpdateFixture {
 public:
  explicit SoftwareUpdateFixture(FixtureOptions options = {}) {
    // This sets state outside the fixture, which the destructor resets so that the next fixture
    // can install its own runtime.
    shell::set_async_runtime(rt_);
    auto context = shell::testing::test_context();
    if (options.endpoint) context.plugins.updater_endpoints = {server_.url(kReleasePath)};
    if (options.package_key)
      context.plugins.updater_pubkey = tw::testing::base64(package_key_.public_key_text());
    shell::Builder b;
    // The dispatcher has to be given to the builder before the application exists, so it gets the
    // empty `binding_` here. The binding is filled right after `build`, before any command is
    // invoked.
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding_));
    b.plugin(std::make_unique<platform::updater::UpdaterPlugin>(true));
    app_ = *b.build(context);
    binding_->bind(app_);
    auto config = *zodovud::config::read_app_config();
    // The public half of `signing_` goes into the configuration, which matches it to the
    // signatures that `serve_notes` produces with the same key.
    config.remote_configs_signing_public_key = signing_.public_pem();
    // The configuration is managed as a const type, and `main_window` asks for it by that same
    // const type; the two must stay alike.
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config));
    app_->manage(localiser_);
    set_locale("en");
    app_->manage(std::make_shared<remote_config_manifest::storage::Storage>(
        *remote_config_manifest::storage::remote_config_manifest_store_new(
            kv_.db, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
            std::make_shared<service::http::CurlHttpClient>(
                rt_.blocking_executor(),
                service::http::CurlHttpClientOptions{.allow_loopback_http = true}))));
    // The store is built straight from `table_`, the table that `rows` reads, so a test can
    // compare what the handler stored with the raw rows.
    store_.emplace(app_, table_);
    handler_ =
        std::make_shared<handler::Handler>(app_, *store_, runtime_state::RuntimeState(), clock_);
    app_->manage(handler_);
    running_.emplace(app_);
    // `call` sends its commands from the window labelled "settings". The main window takes its
    // label from the configuration, where `main_window` looks it up again.
    EXPECT_TRUE(app_->create_window({.label = "settings"}));
    EXPECT_TRUE(app_->create_window({.label = config.app_windows.main.label()}));
  }
  // Teardown runs against the order of setup: the running application ends first, then the
  // fixture's reference to it goes, then the database is closed and the shell's runtime reset.
  // Members are destroyed only after this body, so `rt_` and `kv_` are still alive during all of
  // these steps.
  ~SoftwareUpdateFixture() {
    running_.reset();
    app_.reset();
    kv_.run(kv::kv_store_close(kv_.db));
    shell::reset_async_runtime_for_tests();
  }

  Result<Json> call(const std::string& command, Json args = Json::object()) {
    auto f = app_->invoke("settings", command, std::move(args));
    // The expectation records a timeout as a test failure but does not leave the function; `get`
    // below still waits for the answer.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
  Json state() {
    auto r = call("feature_software_update_get_state");
    EXPECT_TRUE(r) << r.error().full_text();
    // A failed command is already recorded as a test failure, and the null value lets the test
    // carry on to its other checks.
    return r ? *r : Json();
  }
  std::map<std::string, std::string> rows() { return kv_.rows(table_); }
  std::optional<std::string> row(const std::string& key) {
    const auto all = rows();
    const auto it = all.find(key);
    // An absent row gives none, which stays distinct from a row holding an empty text.
    return it == all.end() ? std::nullopt : std::optional(it->second);
  }
  void set_locale(std::string locale) {
    // The whole snapshot is replaced, so its fields other than the locale go back to their
    // defaults on each call.
    l10n::l10n_set_frontend_snapshot(*localiser_->runtime(), {.locale = std::move(locale)});
  }
  std::optional<shell::WindowSnapshot> main_window() {
    const auto& label =
        app_->state<const zodovud::config::TarnwhistleConfig>()->app_windows.main.label();
    auto w = app_->get_window(label);
    return w ? std::optional(w->snapshot()) : std::nullopt;
  }
  // Serves notes and their signature under /notes/{locale}.md; returns the link record.
  Json serve_notes(const std::string& locale, const std::string& text) {
    // For the locale "en" the notes lie at /notes/en.md and their signature at
    // /notes/en.md.signature. The signature covers exactly `text`; the line feed is added to the
    // signature's own body and is not signed.
    const std::string path = "/notes/" + locale + ".md";
    server_.serve(path, {.body = text});
    server_.serve(path + ".signature", {.body = signing_.sign_base64(text) + "\n"});
    return {{"url", server_.url(path)}, {"signature_url", server_.url(path + ".signature")}};
  }
  // Serves a release document offering `version` with a linux-x64 package.
  void serve_release(const std::string& version, std::optional<Json> release_notes = Json::object(),
                     bool linux = true) {
    Json doc = {{"version", version},
                {"notes", "Release " + version},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", Json::object()}};
    // Without the linux entry `platforms` stays an empty object, so the document names a version
    // but offers no package for it. For "0.2.0" the package address ends in /packages/0.2.0.zip;
    // only the address is written here, and nothing is served under it.
    if (linux)
      doc["platforms"]["linux-x64"] = {{"url", server_.url("/packages/" + version + ".zip")},
                                       {"signature", "c2ln"}};
    // None leaves the field out altogether, while the default argument writes an empty object, so
    // a test can tell the two documents apart.
    if (release_notes) doc["release_notes"] = *release_notes;
    server_.serve(kReleasePath, {.body = doc.dump()});
  }

  // Members are built in this order before the constructor body runs and destroyed in reverse.
  // `table_` is made from `kv_.db`, so `kv_` has to stay above it.
  kv::testing::KvFixture kv_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  analytics::ScopedRecordingReports reports_;
  tw::testing::ContentServer server_;
  tw::testing::SigningKey signing_ = tw::testing::SigningKey::generate();
  tw::testing::MinisignKey package_key_ = tw::testing::MinisignKey::generate();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1500);
  std::shared_ptr<l10n::Localiser> localiser_ = std::make_shared<l10n::Localiser>();
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  std::shared_ptr<shell::App> app_;
  kv::KvTable table_ = *kv::kv_store_table_new(kv_.db, "software_update");
  std::optional<storage::Storage> store_;
  std::shared_ptr<handler::Handler> handler_;
  std::optional<shell::RunningApp> running_;
};

}  // namespace tw::features::software_update::testing
