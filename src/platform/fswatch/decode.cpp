/*
 * Turns the raw bytes of an inotify read into watch events, without keeping any state.
 * split_inotify_records cuts the buffer into records, and decode_inotify_record maps one record's
 * mask and name to an event, an error or nothing. The caller has to find the base path and the
 * root flag that belong to the record's wd in between. event_kind_text gives an event's kind as
 * text.
 */
#include "platform/fswatch/decode.h"

#include <cstring>

#include <sys/inotify.h>

namespace tw::platform::fswatch {
namespace {

// Inherits from several lambdas and joins their call operators into one overload set, so
// std::visit picks the lambda by the held type. An alternative that no lambda accepts does not
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* sub_text(AccessKind k) {
  switch (k) {
    case AccessKind::any:
      return "any";
    case AccessKind::close_write:
      return "close-write";
    case AccessKind::other:
      return "other";
  }
  // Reached only by a value outside the named enumerators; the other overloads end the same way.
  return "other";
}
const char* sub_text(CreateKind k) {
  switch (k) {
    case CreateKind::any:
      return "any";
    case CreateKind::file:
      return "file";
    case CreateKind::folder:
      return "folder";
    case CreateKind::other:
      return "other";
  }
  return "other";
}
const char* sub_text(RemoveKind k) {
  switch (k) {
    case RemoveKind::any:
      return "any";
    case RemoveKind::file:
      return "file";
    case RemoveKind::folder:
      return "folder";
    case RemoveKind::other:
      return "other";
  }
  return "other";
}
const char* sub_text(ModifyKind k) {
  switch (k) {
    case ModifyKind::any:
      return "any";
    case ModifyKind::data:
      return "data";
    case ModifyKind::metadata:
      return "metadata";
    case ModifyKind::name:
      return "name";
    case ModifyKind::other:
      return "other";
  }
  return "other";
}
const char* sub_text(RenameMode m) {
  switch (m) {
    case RenameMode::any:
      return "any";
    case RenameMode::to:
      return "to";
    case RenameMode::from:
      return "from";
    case RenameMode::both:
      return "both";
    case RenameMode::other:
      return "other";
  }
  return "other";
}

}  // namespace

std::string event_kind_text(const EventKind& kind) {
  // The first two lambdas name their return type because std::visit needs the same type from each,
  // and a bare literal would give const char*.
  return std::visit(
      Overloaded{
          [](const AnyEvent&) -> std::string { return "any"; },
          [](const OtherEvent&) -> std::string { return "other"; },
          [](const AccessEvent& e) { return std::string("access/") + sub_text(e.kind); },
          [](const CreateEvent& e) { return std::string("create/") + sub_text(e.kind); },
          [](const RemoveEvent& e) { return std::string("remove/") + sub_text(e.kind); },
          [](const ModifyEvent& e) {
            std::string text = std::string("modify/") + sub_text(e.kind);
            if (e.kind == ModifyKind::name) text += std::string("/") + sub_text(e.mode);
            return text;
          },
      },
      kind);
}

std::vector<InotifyRecord> split_inotify_records(std::span<const char> buffer) {
  std::vector<InotifyRecord> records;
  std::size_t at = 0;
  while (at + sizeof(struct inotify_event) <= buffer.size()) {
    struct inotify_event head {};
    // Copied out because a record's place in the char buffer need not be aligned for the struct.
    std::memcpy(&head, buffer.data() + at, sizeof head);
    // The header takes 16 bytes and len counts the padded name: "a.png" padded to 16 bytes makes
    // the record end at 32, where the next one starts.
    const std::size_t end = at + sizeof head + head.len;
    if (end > buffer.size()) break;
    InotifyRecord r{.wd = head.wd, .mask = head.mask, .cookie = head.cookie};
    if (head.len > 0) {
      // The kernel pads the name with NUL bytes.
      const char* name = buffer.data() + at + sizeof head;
      r.name.assign(name, ::strnlen(name, head.len));
    }
    records.push_back(std::move(r));
    at = end;
  }
  return records;
}

std::string watch_path_join(std::string_view base, std::string_view name) {
  std::string path(base);
  if (name.empty()) return path;
  // A base of "/" already ends in the separator, so "/" and "a" give "/a", not "//a".
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::optional<Result<WatchEvent>> decode_inotify_record(std::uint32_t mask, std::string_view base,
                                                        std::string_view name, bool is_root) {
  // Tested first because an overflow concerns the whole queue and no single path.
  if (mask & IN_Q_OVERFLOW) return Result<WatchEvent>(fail(std::string(kQueueOverflowText)));
  if (mask & IN_IGNORED) return std::nullopt;
  const bool dir = (mask & IN_ISDIR) != 0;
  auto event = [&](EventKind kind) -> std::optional<Result<WatchEvent>> {
    return Result<WatchEvent>(WatchEvent{kind, {watch_path_join(base, name)}});
  };
  // The first matching bit decides, so one record gives at most one event. IN_ISDIR only qualifies
  // the event bit it comes with.
  if (mask & IN_CREATE) return event(CreateEvent{dir ? CreateKind::folder : CreateKind::file});
  // The two halves of a rename stay separate events; the cookie that links them is not passed in
  // here.
  if (mask & IN_MOVED_TO) return event(ModifyEvent{ModifyKind::name, RenameMode::to});
  if (mask & IN_MOVED_FROM) return event(ModifyEvent{ModifyKind::name, RenameMode::from});
  if (mask & IN_DELETE) return event(RemoveEvent{dir ? RemoveKind::folder : RemoveKind::file});
  if (mask & IN_MODIFY) return event(ModifyEvent{ModifyKind::data});
  if (mask & IN_ATTRIB) return event(ModifyEvent{ModifyKind::metadata});
  if (mask & IN_CLOSE_WRITE) return event(AccessEvent{AccessKind::close_write});
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // A sub-directory's parent reports its removal already.
    if (!is_root) return std::nullopt;
    return event(RemoveEvent{RemoveKind::folder});
  }
  // Masks such as IN_OPEN or IN_ACCESS alone end here and give no event.
  return std::nullopt;
}

}  // namespace tw::platform::fswatch
