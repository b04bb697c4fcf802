// The description of this computer that the identify event carries: maker, model, brand, web-view
// version, the operating system's name, version and architecture, the platform and the user's
// name, nine texts. It is collected anew at every start and kept in the analytics table's
// `device_info` row; an identify reads the kept copy and collects only when there is none.
//
// Nothing here fails: a value that cannot be obtained is a placeholder text. Maker and model come
// from the firmware's DMI table as the kernel publishes it; no program is started.
//
//   auto info = co_await read_device_info(store, /*allow_cache=*/true);
//   info->manufacturer;   // "LENOVO", or "unknown_linux"
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/storage.h"
#include "platform/shell/plugins.h"
#include "utils/error.h"

namespace tw::features::deviceinfo {

inline constexpr char kDeviceInfoKey[] = "device_info";
inline constexpr char kStoreRefreshKey[] = "analytics-store-refresh";

// The starting value of every field, and of those with no source here.
inline constexpr char kUnknownFallback[] = "unknown_fallback";
// A value this platform's collection did not obtain.
inline constexpr char kUnknownLinux[] = "unknown_linux";
// Every field of a kept copy that does not read back.
inline constexpr char kUnknownBrokenJson[] = "unknown_broken_json";

inline constexpr char kDefaultDmiFolder[] = "/sys/class/dmi/id";

struct Info {
  std::string manufacturer;
  std::string model;
  std::string brand;
  std::string webview_version;
  std::string os_version;
  std::string os_name;
  std::string os_arch;
  std::string platform;
  std::string username;

  bool operator==(const Info&) const = default;
};

// Where the collection looks; tests replace each part.
struct DeviceSources {
  // Not an aggregate, so that a default argument built inside a `co_await` is safe.
  DeviceSources() {}

  std::filesystem::path dmi_folder = kDefaultDmiFolder;
  // The shell's OS plug-in by default.
  std::function<platform::shell::OsInfo()> os_info;
  // $HOME, else the password entry's home folder; none when neither names one.
  std::function<std::optional<std::string>()> home_folder;
  // The pool the file reads run on; the shell's run time's when unset.
  std::optional<boost::asio::any_io_executor> blocking;
};

Info device_info_with_all_fields(const std::string& text);

// The kept copy as the store reads it: an object by member name (each of the nine present once,
// a string; others ignored), an array of exactly nine strings by position, or a string holding
// either as JSON text. Anything else is all "unknown_broken_json".
Info parse_device_info(const nlohmann::json& value);
// The same over the row's text.
Info parse_device_info_text(const std::string& text);

// The JSON object of the record, its nine members in field order.
std::string device_info_json_text(const Info& info);

// The collection alone, without the store.
boost::asio::awaitable<Info> collect_device_info(DeviceSources sources = {});

// With `allow_cache`, a kept copy is returned as it reads (broken or not) and nothing is
// collected; otherwise, and when there is no row or it cannot be read, the record is collected
// and written (a failed write is dropped). Never fails.
boost::asio::awaitable<Result<Info>> read_device_info(analytics::storage::Storage store,
                                                      bool allow_cache, DeviceSources sources = {});

// The start's refresh: collected and written every time.
boost::asio::awaitable<Result<void>> analytics_store_refresh(analytics::storage::Storage store,
                                                             DeviceSources sources = {});

}  // namespace tw::features::deviceinfo
