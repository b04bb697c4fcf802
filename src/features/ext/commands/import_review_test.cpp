// The import command's trust and review, called through the program's command table: keys stored
// under the registry's publisher, an unverified extension held until its review, the review's
// memory, and what a failed record write takes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "features/ext/commands/import_command_test_support.h"

namespace tw::features::ext::commands {
namespace import_command_test {
namespace {

// The key decides, not the manifest's claim: the import needs no bypass because acme's key is in
// the signed registry, and the identity stored is the registry's.
TEST_F(ImportCommandTest, ATrustedKeyIsStoredUnderTheRegistrysPublisher) {
  // The manifest names acme's key under an identity of its own.
  const std::string code = module().code();
  const Publisher claimed = acme_.record("impostor", "Someone Else", "https://someone.example");
  EXPECT_EQ(import(serve_manifest(manifest_json(claimed, acme_.sign(code), code))),
            Json({{"status", "success"}}));
  const Publisher registered = acme_.record("acme", "Acme Registered", "https://acme.registered");
  // Compares the whole table, so a leftover "publisher:impostor" row would fail here too.
  EXPECT_EQ(
      rows(publishers_),
      (Rows{{"publisher:acme", wire::write_json(storage_publishers::Entry(
                                   storage_publishers::PublisherEntry{registered}))},
            {"extension:imported-video",
             wire::write_json(storage_publishers::Entry(storage_publishers::ExtensionLink{
                 "imported-video", "acme", storage_publishers::VerificationStatus::verified}))}}));
  auto link = await(storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(),
                                                                               "imported-video"));
  ASSERT_TRUE(link && *link);
  // Goes through the written JSON to check the field names a client sees, not just the values.
  const Json shown = Json::parse(wire::write_json(
      management::extension_publisher_dto(storage::ExtensionKind::external, *link)));
  EXPECT_EQ(shown["id"], "acme");
  EXPECT_EQ(shown["name"], "Acme Registered");
  EXPECT_EQ(shown["url"], "https://acme.registered");
  EXPECT_EQ(shown["verification_status"], "verified");
}

// Walks one source through its stops by adding one bypass kind per call: signature_failure,
// command_warning, validation_warning. Each call restarts the import, so the kinds accepted
// earlier have to be repeated.
TEST_F(ImportCommandTest, AnUnverifiedExtensionRunsNothingBeforeItsReview) {
  // Assigned before module() copies tool_. Exit code 1 against the expected 0 is what later
  // produces the health check warning.
  tool_ = script("failing-tool", 1);
  Module m = module();
  const std::string source = unsigned_module(m.code());
  const std::string ran_marker = "failing-tool";

  EXPECT_EQ(import(source), Json({{"status", "source_verification_failed"}}));
  EXPECT_EQ(reported("ext-import-extension-signature-failed"),
            std::vector<Json>{Json({{"source_type", "url"}, {"has_source", true}})});

  // Cleared so that the reports checked next come from the following call alone.
  reports_.sink().clear();
  // The reviewed commands come from the module's own answers: the stage gives -i, "input.mp4" and
  // "file_2.mp4" (from "out.mp4"), the health check gives "-version". Building them must not start
  // the tool, which the missing marker and empty tables confirm.
  const Json review = import(source, {"signature_failure"});
  EXPECT_EQ(review, Json({{"status", "command_warning"},
                          {"examples",
                           {{{"executable", tool_}, {"args", {"-i", "input.mp4", "file_2.mp4"}}},
                            {{"executable", tool_}, {"args", {"-version"}}}}},
                          {"show_disclaimer", true}}));
  EXPECT_EQ(reported("ext-import-extension-command-warning"),
            std::vector<Json>{Json({{"source_type", "url"},
                                    {"has_source", true},
                                    {"has_publisher_id", true},
                                    {"has_extension_name", true}})});
  EXPECT_FALSE(ran(ran_marker));
  EXPECT_EQ(snapshot(), empty_catalogue());

  // With the commands accepted the health check may run. It leaves the marker and fails, and a
  // failed check still stores nothing until it is accepted in turn.
  const Json warning = import(source, {"signature_failure", "command_warning"});
  EXPECT_TRUE(ran(ran_marker));
  ASSERT_EQ(warning["status"], "validation_warning");
  EXPECT_THAT(warning["details"].get<std::string>(),
              StartsWith("Healthcheck failed for '" + tool_ + "'"));
  EXPECT_EQ(warning["show_disclaimer"], true);
  EXPECT_EQ(snapshot(), empty_catalogue());

  EXPECT_EQ(import(source, {"signature_failure", "command_warning", "validation_warning"}),
            Json({{"status", "success"}}));
  // A manifest without a publisher is filed under this built-in one, whose key is empty. The
  // link's status is unknown, although the user accepted every warning.
  const Publisher local = publishing::ext_import_local_publisher();
  EXPECT_EQ(local, (Publisher{"local", "Local file", "http://127.0.0.1", ""}));
  EXPECT_EQ(
      rows(publishers_),
      (Rows{{"publisher:local", wire::write_json(storage_publishers::Entry(
                                    storage_publishers::PublisherEntry{local}))},
            {"extension:imported-video",
             wire::write_json(storage_publishers::Entry(storage_publishers::ExtensionLink{
                 "imported-video", "local", storage_publishers::VerificationStatus::unknown}))}}));
  // The import also makes the extension the preferred one for video, where none was set before.
  EXPECT_EQ(preferred(), "imported-video");
}

TEST_F(ImportCommandTest, TheEndToEndVideoExtensionSignedByATrustedPublisher) {
  std::ifstream in(tw::testing::source_path("tests/e2e/extensions/ffmpeg_video.js"));
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(code.empty());
  // An existing preference is put in place first, to show below that a successful import replaces
  // it.
  ASSERT_TRUE(await(usersettings::storage::usersettings_set_preferred_extension(
      store_->user_settings(), common::MediaType::video, "someone-else")));
  const std::string source = signed_by_acme(code);

  // The signature verifies, so neither signature_failure nor command_warning stops the import. The
  // first stop is the variable without a value, and the answer has examples but no disclaimer.
  const Json warning = import(source);
  ASSERT_EQ(warning["status"], "validation_warning") << warning.dump();
  EXPECT_THAT(warning["details"].get<std::string>(),
              StartsWith("warning, external variable value is not provided, do it manually: "));
  EXPECT_THAT(warning["details"].get<std::string>(), HasSubstr("ffmpegPath"));
  EXPECT_EQ(warning["show_disclaimer"], false);
  EXPECT_FALSE(warning["examples"].empty());

  EXPECT_EQ(import(source, {"validation_warning"}), Json({{"status", "success"}}));
  EXPECT_EQ(preferred(), "e2e-ffmpeg-video");
  auto link = await(storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(),
                                                                               "e2e-ffmpeg-video"));
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->second, storage_publishers::VerificationStatus::verified);
}

// Covers the argument's shape: what counts as an empty list, what repetition does, and which
// values are refused.
TEST_F(ImportCommandTest, TheBypassListIsASetOfTheFiveKinds) {
  const std::string source = unsigned_module(module().code());
  // An omitted argument, null and an empty array mean the same: nothing is bypassed, so the
  // unsigned source stops at its verification.
  for (const Json& bypass : {Json(Json::value_t::discarded), Json(nullptr), Json::array()}) {
    EXPECT_EQ(import(source, bypass), Json({{"status", "source_verification_failed"}}))
        << bypass.dump();
  }
  // The repeated kind is accepted and counts once; the import moves on to the next stop.
  EXPECT_EQ(import(source, {"signature_failure", "signature_failure"})["status"],
            "command_warning");

  // Both logs are emptied here so that the two checks after the loop speak for the refused calls
  // alone.
  reports_.sink().clear();
  server_.clear_requests();
  // An unknown kind beside a known one, an object in place of a string, and a bare string instead
  // of an array. Each is an argument error, not an answer with a status.
  for (const Json& bad : {Json::parse(R"(["signature_failure", "trust_me"])"),
                          Json::parse(R"([{"conflict": null}])"), Json("conflict")}) {
    auto r = call(source, bad);
    ASSERT_FALSE(r) << bad.dump();
    // Picks out the first value, the only one with a string as its second element; its error has
    // to name the five accepted kinds.
    if (bad.is_array() && bad.size() > 1 && bad[1].is_string()) {
      for (const char* kind : {"validation_failure", "signature_failure", "conflict",
                               "validation_warning", "command_warning"})
        EXPECT_THAT(r.error().message(), HasSubstr(kind));
    }
  }
  // Arguments are checked before any work starts: nothing was fetched and no report was sent.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ImportCommandTest, AFailedRecordWriteTakesTheNewLinkBackOrSaysWhyNot) {
  const std::string source = signed_by_acme(module().code());
  // The trigger makes SQLite refuse inserts into the extensions table, while the publishers table
  // stays writable. The import writes its publisher rows first, so this failure comes with rows
  // already there to undo.
  sql("CREATE TRIGGER refuse_record BEFORE INSERT ON " + extensions_.quoted() +
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const Json refused = import(source);
  ASSERT_EQ(refused["status"], "failure");
  EXPECT_THAT(refused["details"].get<std::string>(),
              StartsWith("cli-extensions-store-upsert-extension-json-stringify-error"));
  // The publisher and its link are gone again, so a failed import leaves no trace in any of the
  // tables.
  EXPECT_EQ(snapshot(), empty_catalogue());

  // Now the undoing fails too, because deletes on the publishers table are refused while the first
  // trigger still stands. The answer then starts with the cleanup key, and the link is left
  // without an extension record.
  sql("CREATE TRIGGER refuse_unlink BEFORE DELETE ON " + publishers_.quoted() +
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const Json stuck = import(source);
  ASSERT_EQ(stuck["status"], "failure");
  EXPECT_THAT(stuck["details"].get<std::string>(),
              StartsWith(std::string(publishing::kImportCleanupKey) + "\n"));
  EXPECT_TRUE(rows(publishers_).contains("extension:imported-video"));
  EXPECT_TRUE(rows(extensions_).empty());
}

// An import let through unverified, naming a stored publisher's id with another key.
TEST_F(ImportCommandTest, AnUnverifiedImportNeverTakesOverAnotherKeysPublisher) {
  // Two extensions share acme's publisher record, so replacing its key would change who stands
  // behind both of them.
  Module first = module();
  first.name = "first";
  Module second = module();
  second.name = "second";
  ASSERT_EQ(import(signed_by_acme(first.code(), "/m/first.json")), Json({{"status", "success"}}));
  ASSERT_EQ(import(signed_by_acme(second.code(), "/m/second.json")), Json({{"status", "success"}}));
  // The two successful imports ran the tool. Removing the marker lets the later check speak for
  // the refused attempts only.
  fs::remove(marker("tool"));
  const auto before = snapshot();

  // Were the module loaded, the import would fail at its load instead.
  Module unloadable = module();
  unloadable.before = "throw new Error(\"loaded\");\n";
  const std::string code = unloadable.code();
  // Has a key of its own, so claiming the id "acme" collides with the key stored for it.
  const TestPublisher stranger;
  const Publisher claiming = stranger.record("acme", "Not Acme", "https://not-acme.example");
  // One attempt is signed with the stranger's own key, the other is unsigned. Both carry bypass
  // kinds, and neither list gets past the key conflict.
  const std::pair<std::string, Json> attempts[] = {
      {serve_manifest(manifest_json(claiming, stranger.sign(code), code), "/m/signed.json"),
       {"validation_failure"}},
      {serve_manifest(manifest_json(claiming, std::nullopt, code), "/m/unsigned.json"),
       {"signature_failure", "command_warning", "validation_warning"}},
  };
  for (const auto& [source, bypass] : attempts) {
    reports_.sink().clear();
    const Json answer = import(source, bypass);
    ASSERT_EQ(answer["status"], "failure") << source;
    EXPECT_THAT(answer["details"].get<std::string>(),
                StartsWith("ext-import-publisher-key-conflict publisher_id=acme"));
    // The failure is the single report of the attempt; no warning was reported before it.
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-import-extension-failure"});
    // Equal to the state before, so the publisher, both links and the preference are untouched.
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_FALSE(ran());
  auto link = await(
      storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(), "first"));
  ASSERT_TRUE(link && *link);
  const auto shown = management::extension_publisher_dto(storage::ExtensionKind::external, *link);
  EXPECT_EQ(shown.name, "Acme Registered");
  EXPECT_EQ(shown.url, "https://acme.registered");

  // The stored key itself goes on, and its record is replaced whole.
  Module third = module();
  third.name = "third";
  // Same id and key with a new name and url. There is no key conflict, so even an unsigned import
  // may renew the record once its review is accepted.
  const Publisher same_key = acme_.record("acme", "Acme Renamed", "https://acme.renamed");
  const std::string unsigned_source =
      serve_manifest(manifest_json(same_key, std::nullopt, third.code()), "/m/same-key.json");
  EXPECT_EQ(import(unsigned_source, {"signature_failure"})["status"], "command_warning");
  EXPECT_EQ(import(unsigned_source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  auto renamed =
      await(storage_publishers::ext_publishers_get_publisher(store_->publishers(), "acme"));
  ASSERT_TRUE(renamed && *renamed);
  EXPECT_EQ(**renamed, same_key);

  // A key the registry vouches for replaces it too.
  const TestPublisher successor;
  const Publisher listed = successor.record("acme", "Acme Next", "https://acme.next");
  // The registry now lists two keys under the id "acme", the old and the new. Being listed is what
  // allows the successor's key to replace the stored one, where the stranger's was refused.
  publish_registry({{acme_.record(), listed}, {}});
  Module fourth = module();
  fourth.name = "fourth";
  const std::string fourth_code = fourth.code();
  // Signed with the listed key, so it succeeds without a bypass, and the record then holds the new
  // key, name and url.
  EXPECT_EQ(import(serve_manifest(manifest_json(listed, successor.sign(fourth_code), fourth_code),
                                  "/m/successor.json")),
            Json({{"status", "success"}}));
  auto replaced =
      await(storage_publishers::ext_publishers_get_publisher(store_->publishers(), "acme"));
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ(**replaced, listed);
}

// The manifest points at its code by address, so the code can change between the review and its
// acceptance without the manifest changing.
TEST_F(ImportCommandTest, TheAcceptedReviewHoldsForTheCodeThatWasShown) {
  Module shown = module();
  Module swapped = module();
  // Differs in the output's extension, so the examples tell which version was reviewed:
  // "file_2.mkv" here, "file_2.mp4" for the first.
  swapped.stages = R"({ stages: [{ id: "other", executableId: "tool" }],
                        files: { out: { type: "output", nameWithExtension: "out.mkv" } } })";
  server_.serve("/code/reviewed.js", {.body = shown.code()});
  const std::string source = serve_manifest(
      manifest_json(std::nullopt, std::nullopt, server_.url("/code/reviewed.js"), true));
  const Json review = import(source, {"signature_failure"});
  ASSERT_EQ(review["status"], "command_warning");
  EXPECT_EQ(review["examples"][0]["args"], Json({"-i", "input.mp4", "file_2.mp4"}));

  server_.set_body("/code/reviewed.js", swapped.code());
  // The acceptance was given for the earlier code. Since the fetched code differs, the
  // command_warning bypass does not count, the new commands are shown, and nothing runs or is
  // stored.
  const Json again = import(source, {"signature_failure", "command_warning"});
  ASSERT_EQ(again["status"], "command_warning");
  EXPECT_EQ(again["examples"][0]["args"], Json({"-i", "input.mp4", "file_2.mkv"}));
  EXPECT_EQ(again["show_disclaimer"], true);
  EXPECT_FALSE(ran());
  EXPECT_EQ(snapshot(), empty_catalogue());

  // The identical call now succeeds, because the preceding one showed the swapped code and that
  // review was remembered.
  EXPECT_EQ(import(source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  EXPECT_TRUE(ran());
  auto record = stored("imported-video");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code_js, swapped.code());

  // Unchanged code completes at the first retry.
  Module steady = module();
  // A name of its own keeps this import apart from the "imported-video" stored above.
  steady.name = "steady";
  const std::string steady_source = unsigned_module(steady.code(), "/m/steady.json");
  EXPECT_EQ(import(steady_source, {"signature_failure"})["status"], "command_warning");
  EXPECT_EQ(import(steady_source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  // Both sources were stored, and storing a source drops its review.
  EXPECT_EQ(store_->import_reviews().size(), 0u);
}

TEST_F(ImportCommandTest, TheReviewMemoryKeepsTheLatestSourcesAndForgetsAStoredOne) {
  const std::string code = module().code();
  std::vector<std::string> sources;
  // Runs one past the capacity: with 64 places the indices go from 0 to 64, which makes 65 sources
  // and pushes out the first. The code is the same throughout; the addresses alone tell the
  // sources apart.
  for (std::size_t i = 0; i <= storage::ImportReviews::kCapacity; ++i) {
    sources.push_back(unsigned_module(code, "/m/many-" + std::to_string(i) + ".json"));
    ASSERT_EQ(import(sources.back(), {"signature_failure"})["status"], "command_warning") << i;
  }
  EXPECT_EQ(store_->import_reviews().size(), storage::ImportReviews::kCapacity);
  const Json accepted = {"signature_failure", "command_warning"};
  // The first was dropped for the 65th, so it is reviewed again.
  EXPECT_EQ(import(sources[0], accepted)["status"], "command_warning");
  // The acceptance for the dropped source was not honoured, so its tool has not run.
  EXPECT_FALSE(ran());
  // A source kept after it is still known: sources reviewed side by side keep their own entries.
  EXPECT_EQ(import(sources[2], accepted), Json({{"status", "success"}}));
  EXPECT_TRUE(ran());
  // A stored source is reviewed anew.
  EXPECT_EQ(import(sources[2], {"signature_failure", "command_warning", "conflict"})["status"],
            "command_warning");
  // This source's review was kept through the other imports, so it completes at once and replaces
  // the stored extension of the same name.
  EXPECT_EQ(import(sources[3], {"signature_failure", "command_warning", "conflict"}),
            Json({{"status", "success"}}));
}

// A verified source skips the command review: the tool runs on the first call with no bypass, and
// its exit code 1 gives a validation warning. No commands were held for acceptance, so there is no
// review to remember.
TEST_F(ImportCommandTest, AVerifiedExtensionWithFindingsRunsItsChecksAndKeepsNoReview) {
  tool_ = script("failing-tool", 1);
  const Json warning = import(signed_by_acme(module().code()));
  ASSERT_EQ(warning["status"], "validation_warning");
  EXPECT_EQ(warning["show_disclaimer"], false);
  EXPECT_TRUE(ran("failing-tool"));
  EXPECT_EQ(store_->import_reviews().size(), 0u);
}

}  // namespace
}  // namespace import_command_test
}  // namespace tw::features::ext::commands
