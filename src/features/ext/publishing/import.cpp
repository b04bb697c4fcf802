#include "features/ext/publishing/import.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "features/analytics/report.h"
#include "features/ext/engine/validator/validator.h"
#include "features/ext/publishing/documents.h"
#include "features/ext/publishing/source_label.h"
#include "features/ext/publishing/source_verification.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/usersettings/storage.h"
#include "service/http/http.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::publishing {
namespace {

namespace asio = boost::asio;
using Kind = ImportExtensionFailureKind;
using storage::Extension;
using storage_publishers::VerificationStatus;
namespace r = import_result;

// The members of the gate reports; each gate names the ones its report carries.
struct Reports {
  std::string source_type;
  bool has_source = false;
  bool has_publisher_id = false;
  bool has_extension_name = false;

  nlohmann::json source() const {
    return {{"source_type", source_type}, {"has_source", has_source}};
  }
  nlohmann::json publisher() const {
    auto p = source();
    p["has_publisher_id"] = has_publisher_id;
    return p;
  }
  nlohmann::json extension() const {
    auto p = publisher();
    p["has_extension_name"] = has_extension_name;
    return p;
  }
  nlohmann::json with_details(const std::string& details) const {
    auto p = extension();
    p["has_details"] = !details.empty();
    return p;
  }
};

asio::awaitable<Result<std::string>> read_manifest_bytes(ImportServices& services,
                                                         const std::string& source) {
  if (source.starts_with("http://")) co_return fail("ext-import-insecure-url source=" + source);
  if (source.starts_with("https://")) {
    co_return co_await service::http::http_simple_get_bytes(
        services.store.scripts().manifest().http(), source);
  }
  auto text = co_await zodovud::path::fs_read_text(services.runtime, source);
  if (!text) co_return fail(std::move(text).error().context("ext-import-read-file path=" + source));
  co_return text;
}

struct Code {
  std::string text;
  storage::ImportSource import_source;
};

asio::awaitable<Result<Code>> read_code(ImportServices& services, const ImportManifest& manifest) {
  if (const auto* inline_code = std::get_if<CodeInline>(&manifest.extension.code)) {
    co_return Code{inline_code->code, storage::ImportSource::local_file};
  }
  const std::string& url = std::get<CodeFromUrl>(manifest.extension.code).code_url;
  TW_CO_ASSIGN_OR_RETURN(auto bytes,
                         co_await service::http::http_simple_get_bytes(
                             services.store.scripts().manifest().http(), url),
                         "ext-import-read-code url=" + url);
  if (!is_valid_utf8(bytes)) {
    co_return fail(Error("invalid utf-8 sequence").context("ext-import-code-utf8 url=" + url));
  }
  co_return Code{std::move(bytes), storage::ImportSource::url};
}

// The SHA-256 of the code in lower-case hex: what a review of its command lines is bound to.
std::string code_digest(std::string_view code) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(code.data(), code.size(), digest, &size, EVP_sha256(), nullptr);
  return fmt::format("{:02x}", fmt::join(digest, digest + size, ""));
}

// The outcome of a gate that failed on verification, with its report.
ImportExtensionResult refused(UnverifiedReason reason, const Reports& reports) {
  switch (reason) {
    case UnverifiedReason::NoPublisher:
    case UnverifiedReason::NoSignature:
      ext_import_report_failure("ext-import-extension-signature-failed", reports.publisher());
      return r::SourceVerificationFailed{};
    case UnverifiedReason::InvalidSignature:
      ext_import_report_failure("ext-import-extension-signature-invalid", reports.publisher());
      return r::InvalidSignature{};
    case UnverifiedReason::NotTrusted:
      break;
  }
  ext_import_report_failure("ext-import-extension-signature-validation-failed",
                            reports.publisher());
  return r::RegistryTrustFailed{};
}

bool lets_through(UnverifiedReason reason, const std::set<Kind>& kinds) {
  switch (reason) {
    case UnverifiedReason::NoPublisher:
    case UnverifiedReason::NoSignature:
      return kinds.contains(Kind::signature_failure);
    case UnverifiedReason::NotTrusted:
      return kinds.contains(Kind::validation_failure);
    case UnverifiedReason::InvalidSignature:
      break;
  }
  return false;
}

}  // namespace

asio::awaitable<Result<void>> ext_import_store_extension(storage::Storage store,
                                                         const Extension& record,
                                                         storage_publishers::Publisher publisher,
                                                         VerificationStatus status, bool replace) {
  if (replace) {
    // A record that cannot be read leaves nothing to delete.
    auto installed = co_await storage::ext_store_get_extension(store, record.name);
    if (installed) {
      TW_CO_RETURN_IF_ERROR(co_await storage::ext_store_delete_extension(store, record.name));
    }
  }
  TW_CO_RETURN_IF_ERROR(co_await storage_publishers::ext_publishers_set_extension_publisher(
      store.publishers(), record.name, std::move(publisher), status));
  auto upserted = co_await storage::ext_store_upsert_extension(store, record);
  if (!upserted) {
    // The upsert writes the record before it resets the variables, and a reset can fail (a
    // variable key that another extension's variable already holds, an unreadable row): the whole
    // extension goes again, so that a failed import leaves no record behind without its link.
    // Nothing of that name was installed before: a replaced one was deleted above, and any other
    // ended the import as a conflict.
    auto cleanup = co_await storage::ext_store_delete_extension(store, record.name);
    if (!cleanup) co_return fail(std::move(cleanup).error().context(kImportCleanupKey));
    co_return upserted;
  }
  TW_CO_RETURN_IF_ERROR(co_await usersettings::storage::usersettings_set_preferred_extension(
      store.user_settings(), record.supported_media_type, record.name));
  co_return Result<void>();
}

storage_publishers::Publisher ext_import_local_publisher() {
  // The loopback host over plain http, with no port and no path: nobody's address.
  return {"local", "Local file", "http://127.0.0.1", ""};
}

void ext_import_report_failure(const char* key, nlohmann::json properties) {
  analytics::report_non_fatal_error(key, Error(key), std::move(properties));
}

asio::awaitable<Result<ImportExtensionResult>> ext_import_extension(
    ImportServices services, std::string source, std::vector<ImportExtensionFailureKind> bypass) {
  const std::set<Kind> kinds(bypass.begin(), bypass.end());
  Reports reports{.source_type = std::string(wire::wire_name(ext_import_source_parse(source))),
                  .has_source = !source.empty()};

  auto bytes = co_await read_manifest_bytes(services, source);
  if (!bytes) {
    co_return fail(std::move(bytes).error().context(
        fmt::format("{} source={}", kImportReadManifestKey, source)));
  }
  TW_CO_ASSIGN_OR_RETURN(auto manifest, read_import_manifest(*bytes),
                         "ext-import-parse-manifest-json");
  TW_CO_ASSIGN_OR_RETURN(auto code, co_await read_code(services, manifest));

  service::http::HttpClient& http = services.store.scripts().manifest().http();
  TW_CO_ASSIGN_OR_RETURN(auto verification, co_await ext_import_verify_source(
                                                http, manifest, code.text, services.config));

  // A trusted source is stored under the registry's record of the key: the manifest's `id`,
  // `name` and `url` are covered by no signature.
  storage_publishers::Publisher publisher;
  if (const auto* trusted = std::get_if<TrustedPublisher>(&verification)) {
    publisher = trusted->publisher;
  } else if (const auto* trusted_extension = std::get_if<TrustedExtension>(&verification)) {
    publisher = trusted_extension->publisher;
  } else if (manifest.publisher) {
    publisher = *manifest.publisher;
  } else if (!kinds.contains(Kind::signature_failure)) {
    ext_import_report_failure("ext-import-extension-signature-failed", reports.source());
    co_return r::SourceVerificationFailed{};
  } else {
    publisher = ext_import_local_publisher();
  }
  reports.has_publisher_id = !publisher.id.empty();

  bool verification_bypassed = false;
  if (const auto* unverified = std::get_if<Unverified>(&verification)) {
    if (!lets_through(unverified->reason, kinds)) co_return refused(unverified->reason, reports);
    verification_bypassed = true;
  }
  // A publisher record is replaced whole at every import, so an import nobody vouched for must
  // not take over the name and address that the extensions of another key are listed under.
  if (verification_bypassed) {
    TW_CO_ASSIGN_OR_RETURN(auto stored, co_await storage_publishers::ext_publishers_get_publisher(
                                            services.store.publishers(), publisher.id));
    if (stored && stored->public_key != publisher.public_key) {
      co_return fail(
          fmt::format("ext-import-publisher-key-conflict publisher_id={}", publisher.id));
    }
  }

  const storage::ExtensionFromCodeOptions build{services.options.step_timeout};
  TW_CO_ASSIGN_OR_RETURN(
      auto record, co_await storage::ext_store_extension_from_code(
                       code.text, services.store, services.config.js.settings, "imported_extension",
                       storage::ExtensionKind::external, code.import_source, build));
  reports.has_extension_name = !record.name.empty();

  if (const auto* trusted = std::get_if<TrustedExtension>(&verification)) {
    if (trusted->expected_name != record.name && !kinds.contains(Kind::validation_failure)) {
      ext_import_report_failure("ext-import-extension-registry-name-mismatch", reports.extension());
      co_return r::RegistryTrustFailed{};
    }
  }

  const std::string name = record.name;
  storage::ExtensionPredicate same_predefined_name = [name](const Extension& e) {
    return e.kind == storage::ExtensionKind::embedded_predefined && e.name == name;
  };
  TW_CO_ASSIGN_OR_RETURN(auto predefined, co_await storage::ext_store_find_extensions(
                                              services.store, std::move(same_predefined_name)));
  if (!predefined.empty()) {
    auto properties = reports.extension();
    properties["conflict_key"] = "name";
    properties["has_conflicting_extension_name"] = !predefined.begin()->second.name.empty();
    ext_import_report_failure("ext-import-extension-predefined-conflict", std::move(properties));
    co_return r::ReservedConflict{"name"};
  }

  // Any failed read, an unreadable record included, counts as nothing installed.
  auto installed = co_await storage::ext_store_get_extension(services.store, name);
  if (installed && !kinds.contains(Kind::conflict)) {
    ext_import_report_failure("ext-import-extension-conflict", reports.extension());
    co_return r::Conflict{};
  }

  TW_CO_ASSIGN_OR_RETURN(auto steps, services.engine.job_steps());
  // Until the user has reviewed an unverified extension's command lines, nothing it names runs:
  // its health checks are shown among the examples instead of being started. The review holds
  // for the code that was shown: different code at the retry is shown again.
  storage::ImportReviews& reviews = services.store.import_reviews();
  const std::string digest = code_digest(code.text);
  const bool review = verification_bypassed &&
                      (!kinds.contains(Kind::command_warning) || !reviews.matches(source, digest));
  engine::ValidationOptions validation{.skip_healthchecks = review,
                                       .healthcheck = services.options.healthcheck,
                                       .step_timeout = services.options.step_timeout};
  auto outcome = co_await engine::ext_validate_extension(record, steps->context(),
                                                         steps->media_files(), validation);
  if (auto* failed = std::get_if<engine::ImportValidationFailed>(&outcome)) {
    ext_import_report_failure("ext-import-extension-validation-error",
                              reports.with_details(failed->details));
    co_return r::ValidationError{std::move(failed->details)};
  }
  if (review) {
    reviews.keep(source, digest);
    ext_import_report_failure("ext-import-extension-command-warning", reports.extension());
    auto* passed = std::get_if<engine::ImportValidationPassed>(&outcome);
    auto examples = passed ? std::move(passed->examples)
                           : std::move(std::get<engine::ImportValidationWarning>(outcome).examples);
    co_return r::CommandWarning{std::move(examples), true};
  }
  if (auto* warning = std::get_if<engine::ImportValidationWarning>(&outcome)) {
    if (!kinds.contains(Kind::validation_warning)) {
      ext_import_report_failure("ext-import-extension-validation-warning",
                                reports.with_details(warning->details));
      co_return r::ValidationWarning{std::move(warning->details), std::move(warning->examples),
                                     verification_bypassed};
    }
  }

  TW_CO_RETURN_IF_ERROR(co_await ext_import_store_extension(
      services.store, record, std::move(publisher),
      verification_bypassed ? VerificationStatus::unknown : VerificationStatus::verified,
      kinds.contains(Kind::conflict)));
  reviews.forget(source);
  co_return r::Success{};
}

}  // namespace tw::features::ext::publishing
