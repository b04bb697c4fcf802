/*
 * Gathers nine texts about the computer, keeps them as one JSON object in a key-value row and
 * reads that row back strictly. A collection reads two DMI files on a blocking executor, then asks
 * the OS and home-folder sources from the coroutine itself, and leaves placeholders where nothing
 * was found. Reading back goes through parse_strict and then read_document; a refusal in either
 * gives a record of placeholders, not a partly filled one. The field table drives both readers and
 * the writer, so its order is also the array form's order and that of the written members.
 */
#include "features/deviceinfo/device_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "lib/runtime/runtime.h"
#include "platform/shell/app.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::deviceinfo {
namespace {

using nlohmann::json;

// The members in field order, with their place in the record.
constexpr std::pair<const char*, std::string Info::*> kFields[] = {
    {"manufacturer", &Info::manufacturer},
    {"model", &Info::model},
    {"brand", &Info::brand},
    {"webview_version", &Info::webview_version},
    {"os_version", &Info::os_version},
    {"os_name", &Info::os_name},
    {"os_arch", &Info::os_arch},
    {"platform", &Info::platform},
    {"username", &Info::username},
};

constexpr int kMaxJsonDepth = 128;

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Blank text leaves here, so that npos does not enter the length sum below.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // For " 20XW  \n" first is 1 and last is 4, so four characters are kept: "20XW".
  return text.substr(first, last - first + 1);
}

// One DMI attribute, trimmed; none when the file cannot be read or holds only white space.
std::optional<std::string> read_dmi(const std::filesystem::path& folder, const char* name) {
  std::ifstream in(folder / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto value = trimmed(std::move(text));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> default_home_folder() {
  // A HOME that is set but empty counts as unset and falls through to the password entry.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and then only `found` tells. The
  // folder's text lies in `buffer`, so it is copied into a string before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

// The folder's last component; none for the root or an empty path.
std::optional<std::string> last_component(const std::string& folder) {
  // Normalizing keeps a trailing separator: "/tmp/x/ann-zq7/" has an empty filename, and its
  // parent path then yields "ann-zq7". For "/" both steps give an empty name.
  auto path = std::filesystem::path(folder).lexically_normal();
  auto name = path.filename().string();
  if (name.empty()) name = path.parent_path().filename().string();  // a trailing separator
  if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<Info> read_object(const json& value) {
  Info info;
  for (const auto& [name, field] : kFields) {
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    info.*field = member->get<std::string>();
  }
  return info;
}

std::optional<Info> read_array(const json& value) {
  // The size is checked before any element is read, because indexing a const array past its end is
  // undefined in this JSON library.
  if (value.size() != std::size(kFields)) return std::nullopt;
  Info info;
  std::size_t at = 0;
  for (const auto& [name, field] : kFields) {
    const auto& item = value[at++];
    if (!item.is_string()) return std::nullopt;
    info.*field = item.get<std::string>();
  }
  return info;
}

std::optional<Info> read_document(const json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return std::nullopt;
}

// Parses strictly: nothing but white space after the value, and no deeper nesting than the
// store's readers accept. A repeated member cannot be told apart once parsed, so the text is
// checked for it while parsing.
std::optional<json> parse_strict(const std::string& text) {
  // Derived from a standard exception so that the one handler below takes it together with the
  // parser's own errors. Returning false from the callback would only discard a value and let the
  // parse go on.
  struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
  };
  // A stack with one list of names for each object still open. {"a":{"a":1}} passes, since the
  // inner "a" goes into a list of its own; {"a":1,"a":2} is refused at the second "a".
  std::vector<std::vector<std::string>> keys_per_object;
  try {
    json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
      if (depth > kMaxJsonDepth) throw Refused();
      switch (event) {
        case json::parse_event_t::object_start:
          keys_per_object.emplace_back();
          break;
        case json::parse_event_t::key: {
          auto& seen = keys_per_object.back();
          const auto key = parsed.get<std::string>();
          for (const auto& k : seen)
            if (k == key) throw Refused();
          seen.push_back(key);
          break;
        }
        case json::parse_event_t::object_end:
          // Later names of the enclosing object must be compared with that object's own list
          // again.
          keys_per_object.pop_back();
          break;
        default:
          break;
      }
      return true;
    };
    return json::parse(text, check);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Info device_info_with_all_fields(const std::string& text) {
  // One copy for each member of Info, in order; a member added there without another copy here
  // would start empty.
  return Info{text, text, text, text, text, text, text, text, text};
}

Info parse_device_info(const json& value) {
  std::optional<Info> info;
  if (value.is_string()) {
    // Only one layer of string is opened here: if the text inside is again a JSON string,
    // read_document gives nothing and the record is all placeholders.
    if (auto document = parse_strict(value.get<std::string>())) info = read_document(*document);
  } else {
    info = read_document(value);
  }
  return info ? *info : device_info_with_all_fields(kUnknownBrokenJson);
}

Info parse_device_info_text(const std::string& text) {
  auto value = parse_strict(text);
  if (!value) return device_info_with_all_fields(kUnknownBrokenJson);
  if (value->is_string()) return parse_device_info(*value);
  auto info = read_document(*value);
  return info ? *info : device_info_with_all_fields(kUnknownBrokenJson);
}

std::string device_info_json_text(const Info& info) {
  // The ordered type keeps insertion order; the plain json type would sort the members by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, field] : kFields)
    object[name] = info.*field;
  // With the default handler, dump throws on bytes that are not UTF-8, which a firmware text or
  // folder name may hold; this one writes a replacement character instead.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

boost::asio::awaitable<Info> collect_device_info(DeviceSources sources) {
  auto blocking =
      sources.blocking ? *sources.blocking : platform::shell::async_runtime().blocking_executor();
  // The folder is captured by value, so the work on the other executor does not reach into this
  // coroutine's `sources`.
  auto read = [folder = sources.dmi_folder] {
    return std::pair(read_dmi(folder, "sys_vendor"), read_dmi(folder, "product_name"));
  };
  auto dmi = co_await runtime::run_blocking(blocking, std::move(read));
  const auto os = sources.os_info ? sources.os_info() : platform::shell::OsPlugin().info();
  const auto home = sources.home_folder ? sources.home_folder() : default_home_folder();

  // Every field starts as the fallback and is then overwritten; the user name keeps it when the
  // home folder is missing or has no usable last component.
  Info info = device_info_with_all_fields(kUnknownFallback);
  info.manufacturer = kUnknownLinux;
  info.model = kUnknownLinux;
  // The outer test covers a blocking run that gave no result, the inner ones each file by itself,
  // so one unreadable file does not cost the other's value.
  if (dmi) {
    if (dmi->first) info.manufacturer = *dmi->first;
    if (dmi->second) info.model = *dmi->second;
  }
  info.brand = kUnknownLinux;
  info.webview_version = kUnknownFallback;
  info.os_name = "linux";
  info.os_version = os.version;
  info.os_arch = os.arch;
  info.platform = info.os_name;
  if (auto name = home ? last_component(*home) : std::nullopt) info.username = *name;
  co_return info;
}

boost::asio::awaitable<Result<Info>> read_device_info(analytics::storage::Storage store,
                                                      bool allow_cache, DeviceSources sources) {
  if (allow_cache) {
    auto kept = co_await service::kv_store::kv_store_get_text(store.table(), kDeviceInfoKey);
    // The first test is for a failed read, the second for an absent row; both go on to collecting.
    if (kept && *kept) co_return parse_device_info_text(**kept);
  }
  Info info = co_await collect_device_info(std::move(sources));
  auto written = co_await service::kv_store::kv_store_set_text(store.table(), kDeviceInfoKey,
                                                               device_info_json_text(info));
  (void)written;  // the record stands without its copy
  co_return info;
}

boost::asio::awaitable<Result<void>> analytics_store_refresh(analytics::storage::Storage store,
                                                             DeviceSources sources) {
  // Passing false skips the read, so an existing row is replaced whatever it holds.
  auto info = co_await read_device_info(std::move(store), false, std::move(sources));
  if (!info) co_return fail(std::move(info).error().context(kStoreRefreshKey));
  co_return Result<void>();
}

}  // namespace tw::features::deviceinfo
