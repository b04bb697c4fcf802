// The program's own updater: where the release document lies, the key the packages must be
// signed with, and the running version.
//
// `updater_build` checks the settings and gives an `Updater`, or says why there is none: no
// endpoint ("updater-endpoint-missing"), an endpoint the HTTP client would not fetch (https only;
// plain http to 127.0.0.1 only where the settings allow it, as in a test build), or a package key
// that does not read ("updater-public-key-invalid" over the reason). A build without a key never
// has an updater, so it can neither offer nor install an update.
//
// `updater_check` reads the release document at the endpoint: strict JSON with "version" (a
// semantic version, required), "notes" and "pub_date" (texts, optional) and "platforms" (an object
// keyed by platform, each {"url", "signature"}: the package's address and the base64 of its
// minisign signature file); other members are kept in the update but not read. A version that is
// not newer than the running one is no update, and then the platforms are not read; a newer one
// needs the "linux-x64" entry. Failures name the address or the value: "updater-fetch url=…",
// "updater-release-document-invalid url=…", "updater-version-invalid version=…",
// "updater-platform-missing platform=linux-x64".
//
// `UpdaterPlugin` is the shell's updater plug-in: it takes the settings from the application's
// generated context when the application is built and builds an `Updater` on each request.
//
//   auto updater = app.plugin<UpdaterPlugin>()->build();
//   bool available = updater.has_value();
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"
#include "platform/updater/minisign.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::service::http {
class HttpClient;
}

namespace tw::platform::updater {

struct UpdaterSettings {
  std::string endpoint;
  // The base64 of the minisign public-key text.
  std::string public_key;
  std::string current_version;
  bool allow_loopback_http = false;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, MinisignPublicKey key)
      : settings_(std::move(settings)), key_(key) {}
  const UpdaterSettings& settings() const { return settings_; }
  const MinisignPublicKey& key() const { return key_; }

 private:
  UpdaterSettings settings_;
  MinisignPublicKey key_;
};

Result<Updater> updater_build(const UpdaterSettings& settings);

inline constexpr char kUpdaterPlatform[] = "linux-x64";

struct PlatformPackage {
  std::string url;
  std::string signature;
};

constexpr auto wire_description(wire::For<PlatformPackage>) {
  using namespace wire;
  return record("PlatformPackage", field("url", &PlatformPackage::url),
                field("signature", &PlatformPackage::signature));
}

// A newer release: what the install needs of it and the whole document it came in.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformPackage package;
  nlohmann::json document;
};

boost::asio::awaitable<Result<std::optional<Update>>> updater_check(
    Updater updater, service::http::HttpClient& http);

class UpdaterPlugin final : public shell::Plugin {
 public:
  explicit UpdaterPlugin(bool allow_loopback_http = false)
      : allow_loopback_http_(allow_loopback_http) {}
  std::string name() const override { return "updater"; }
  // Takes the first endpoint, the key and the program's version from the generated context.
  Result<void> initialise(shell::App& app) override;

  const UpdaterSettings& settings() const { return settings_; }
  Result<Updater> build() const { return updater_build(settings_); }

 private:
  bool allow_loopback_http_;
  UpdaterSettings settings_;
};

}  // namespace tw::platform::updater
