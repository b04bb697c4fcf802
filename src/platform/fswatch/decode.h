// The watcher's event record and the pure decoding of inotify records into it.
//
// The kinds follow one vocabulary whatever the platform: any; access; create (file, folder);
// modify (data, metadata, name with its rename mode); remove (file, folder); other. From inotify:
// IN_CREATE create/file or create/folder; IN_MOVED_TO modify/name/to; IN_MOVED_FROM
// modify/name/from; IN_DELETE remove/file or remove/folder; IN_MODIFY modify/data; IN_ATTRIB
// modify/metadata; IN_CLOSE_WRITE access/close-write; IN_DELETE_SELF or IN_MOVE_SELF of a watched
// root remove/folder. IN_Q_OVERFLOW is an error: events were lost.
//
//   auto e = decode_inotify_record(IN_CREATE, "/w", "a.png", false);
//   event_kind_text(e->value().kind);   // "create/file", paths {"/w/a.png"}
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace tw::platform::fswatch {

enum class AccessKind : std::uint8_t { any, close_write, other };
enum class CreateKind : std::uint8_t { any, file, folder, other };
enum class ModifyKind : std::uint8_t { any, data, metadata, name, other };
enum class RenameMode : std::uint8_t { any, to, from, both, other };
enum class RemoveKind : std::uint8_t { any, file, folder, other };

struct AnyEvent {
  friend bool operator==(const AnyEvent&, const AnyEvent&) = default;
};
struct AccessEvent {
  AccessKind kind = AccessKind::any;
  friend bool operator==(const AccessEvent&, const AccessEvent&) = default;
};
struct CreateEvent {
  CreateKind kind = CreateKind::any;
  friend bool operator==(const CreateEvent&, const CreateEvent&) = default;
};
struct ModifyEvent {
  ModifyKind kind = ModifyKind::any;
  // Only for `ModifyKind::name`.
  RenameMode mode = RenameMode::any;
  friend bool operator==(const ModifyEvent&, const ModifyEvent&) = default;
};
struct RemoveEvent {
  RemoveKind kind = RemoveKind::any;
  friend bool operator==(const RemoveEvent&, const RemoveEvent&) = default;
};
struct OtherEvent {
  friend bool operator==(const OtherEvent&, const OtherEvent&) = default;
};

using EventKind =
    std::variant<AnyEvent, AccessEvent, CreateEvent, ModifyEvent, RemoveEvent, OtherEvent>;

// "create/file", "modify/name/to", "access/close-write", "remove/folder", "any", ...
std::string event_kind_text(const EventKind& kind);

struct WatchEvent {
  EventKind kind;
  std::vector<std::string> paths;
  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

inline constexpr std::string_view kQueueOverflowText =
    "fs-watcher-queue-overflow: the kernel dropped events";

// One record of an inotify read buffer.
struct InotifyRecord {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// The records of one read; a record cut short at the end of the buffer is left out.
std::vector<InotifyRecord> split_inotify_records(std::span<const char> buffer);

// The event of one record of the watch whose paths begin with `base` (the watched text for a
// root, then "/" and the names below it). Nothing for records that report no change (IN_IGNORED,
// the self-events of a sub-directory, whose parent reports the change).
std::optional<Result<WatchEvent>> decode_inotify_record(std::uint32_t mask, std::string_view base,
                                                        std::string_view name, bool is_root);

// `base` and `name` joined with one "/"; `base` alone for an empty name.
std::string watch_path_join(std::string_view base, std::string_view name);

}  // namespace tw::platform::fswatch
