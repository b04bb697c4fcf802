// EngineServices: the engine's shared tables together with the services around them that
// preparing an extension instance reaches: the user-settings table, the catalogue's variables
// table, the extension script storage, the external-tools provider, the front-end events and
// the version of the running system. Copies share everything.
//
// The tables and the script storage are registered at start-up; an instance prepared before
// they are set is a programming error and aborts with a message naming the missing service.
//
//   EngineServices services{engine, settings_table, variables_table, manifest_store, provider,
//                           frontend_events};
//   auto settings = co_await js_extension_new(JobBinding{"file_1", "/in/a.mp4"}, services, ext);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "features/deps/provider.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/storage/extension.h"
#include "features/ext/storage/variables.h"
#include "features/frontend_events/state.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::ext::engine {

using storage::Extension;

struct EngineServices {
  Engine engine;
  std::optional<service::kv_store::KvTable> user_settings;
  std::optional<service::kv_store::KvTable> variables;
  // The extension script storage: the stored remote manifest's platform tools.
  std::shared_ptr<remote_config_manifest::ManifestStore> script_storage;
  std::shared_ptr<deps::Provider> tools;
  std::shared_ptr<frontend_events::FrontendEvents> frontend_events;
  // The running system's version as reported; unset: read from the kernel.
  std::function<std::optional<std::string>()> os_version;
  // Where the forwarding tasks run; unset: the JavaScript host's executor.
  boost::asio::any_io_executor executor;
};

// Aborts with "engine service not registered: {name}" when `present` is false.
void engine_require_service(bool present, std::string_view name);

// The first three dot-separated decimal numbers of a version text ("6.1.0-13-amd64" ->
// "6.1.0"), missing minor or build numbers counted as 0; none when it starts with no number.
std::optional<std::string> engine_os_version_from_release(std::string_view release);

}  // namespace tw::features::ext::engine
