// The program's own updater: where the release document lies, the key the packages must be
// signed with, and the running version.
//
// `updater_build` checks the settings and gives an `Updater`, or says why there is none: no
// endpoint ("updater-endpoint-missing"), an endpoint the HTTP client would not fetch (https only;
// plain http to 127.0.0.1 only where the settings allow it, as in a test build), or a package key
// that does not read ("updater-public-key-invalid" over the reason). A build without a key never
// has an updater, so it can neither offer nor install an update.
//
// `UpdaterPlugin` is the shell's updater plug-in: it takes the settings from the application's
// generated context when the application is built and builds an `Updater` on each request.
//
//   auto updater = app.plugin<UpdaterPlugin>()->build();
//   bool available = updater.has_value();
#pragma once

#include <string>

#include "platform/shell/shell.h"
#include "platform/updater/minisign.h"
#include "utils/error.h"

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
