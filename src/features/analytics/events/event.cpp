/*
 * Defines how an `Event` turns into JSON and back. One declarative description serves both
 * directions, and custom codecs handle the two member types that need their own rules: 128-bit
 * integers and window event types. Writing first checks that wide values fit in 64 bits, because
 * the codec's writer cannot report a failure. Several conversions go by position, so the order of
 * the event variants, of the kinds and of the window type names must stay in step.
 */
#include "features/analytics/events/event.h"

#include <array>
#include <limits>
#include <tuple>

namespace tw::features::analytics {

constexpr auto wire_description(tw::wire::For<Event>) {
  using namespace tw::wire;
  // The field list of `NonFatalError` comes as a tuple from its own header; `std::apply` spreads
  // it into the variant's arguments, so the fields are not listed a second time here.
  const auto non_fatal =
      std::apply([](auto... f) { return variant<NonFatalError>("NonFatalError", f...); },
                 non_fatal_error_fields());
  // The variants stand in the same order as in `Event`. Fields are bound by member pointer, so
  // their order may differ from the struct's: `MediaFilesExecutionFinish` lists `media_files`
  // first here but second in its struct. The strings are the names in the JSON, so renaming a C++
  // member does not change the written form.
  return internally_tagged<Event>(
      "Event", "_type", variant<AppLaunch>("AppLaunch"), variant<AppClose>("AppClose"),
      variant<StartupCheckpoints>("StartupCheckpoints",
                                  field("checkpoints", &StartupCheckpoints::checkpoints)),
      variant<PanicHook>("PanicHook", field("message", &PanicHook::message),
                         field("location_file", &PanicHook::location_file),
                         field("location_line", &PanicHook::location_line),
                         field("location_column", &PanicHook::location_column),
                         field("thread_name", &PanicHook::thread_name)),
      variant<SignalRecovery>(
          "SignalRecovery", field("signal_info_raw", &SignalRecovery::signal_info_raw),
          field("signal_value", &SignalRecovery::signal_value),
          field("signal_timestamp", &SignalRecovery::signal_timestamp),
          field("signal_recovery_error", &SignalRecovery::signal_recovery_error)),
      non_fatal, variant<DependenciesDownloadStart>("DependenciesDownloadStart"),
      variant<DependenciesDownloadSuccess>(
          "DependenciesDownloadSuccess",
          field("duration_millis", &DependenciesDownloadSuccess::duration_millis)),
      variant<DependenciesValidationStart>("DependenciesValidationStart"),
      variant<DependenciesValidationSuccess>(
          "DependenciesValidationSuccess",
          field("duration_millis", &DependenciesValidationSuccess::duration_millis)),
      variant<BootstrapSuccess>("BootstrapSuccess",
                                field("duration_millis", &BootstrapSuccess::duration_millis)),
      variant<BootstrapError>("BootstrapError", field("stage", &BootstrapError::stage),
                              field("duration_millis", &BootstrapError::duration_millis)),
      variant<MediaPresetsUpdate>(
          "MediaPresetsUpdate",
          field("processing_settings", &MediaPresetsUpdate::processing_settings),
          field("media_presets_summary", &MediaPresetsUpdate::media_presets_summary)),
      variant<MediaFilesAdd>(
          "MediaFilesAdd", field("source", &MediaFilesAdd::source),
          field("input_files_count", &MediaFilesAdd::input_files_count),
          field("supported_input_files_count", &MediaFilesAdd::supported_input_files_count),
          field("input_files", &MediaFilesAdd::input_files),
          field("processing_settings", &MediaFilesAdd::processing_settings)),
      variant<MediaFilesExecutionTrigger>(
          "MediaFilesExecutionTrigger", field("source", &MediaFilesExecutionTrigger::source),
          field("media_files", &MediaFilesExecutionTrigger::media_files),
          field("processing_settings", &MediaFilesExecutionTrigger::processing_settings)),
      variant<MediaFilesExecutionFinish>(
          "MediaFilesExecutionFinish",
          field("media_files", &MediaFilesExecutionFinish::media_files),
          field("processing_settings", &MediaFilesExecutionFinish::processing_settings),
          field("duration_millis", &MediaFilesExecutionFinish::duration_millis)),
      variant<WindowEvent>("WindowEvent", field("label", &WindowEvent::label),
                           field("event_type", &WindowEvent::event_type)));
}

namespace {

// Indexed by the value of `WindowEventType`, so the order must match the enumerators: position 2
// is `focus_lost`. Both name conversions and the codec below depend on it.
constexpr std::array<std::string_view, 3> kWindowEventTypeNames = {"destroyed", "focus_gained",
                                                                   "focus_lost"};

// The accepted range joins both 64-bit types, from -2^63 up to 2^64 - 1. So 2^63 fits as an
// unsigned value, while -2^63 - 1 does not fit at all.
bool fits_64_bits(__int128 v) {
  return v >= static_cast<__int128>(std::numeric_limits<std::int64_t>::min()) &&
         v <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max());
}

// The 128-bit members the event holds; the write refuses them before it begins.
struct WideValuesFit {
  // One value out of range refuses the whole event, not just that checkpoint. An empty map passes.
  bool operator()(const StartupCheckpoints& e) const {
    for (const auto& [name, value] : e.checkpoints) {
      if (!fits_64_bits(value)) return false;
    }
    return true;
  }
  bool operator()(const DependenciesDownloadSuccess& e) const {
    return fits_64_bits(e.duration_millis);
  }
  bool operator()(const DependenciesValidationSuccess& e) const {
    return fits_64_bits(e.duration_millis);
  }
  bool operator()(const BootstrapSuccess& e) const { return fits_64_bits(e.duration_millis); }
  bool operator()(const BootstrapError& e) const { return fits_64_bits(e.duration_millis); }
  // Catches the variants without 128-bit members; the exact overloads above win over this
  // template. A new variant with such a member needs its own overload, or it would pass unchecked
  // and the codec would write an oversized value as null.
  bool operator()(const auto&) const { return true; }
};

}  // namespace

// Indexes without a bounds check, so the value must be one of the enumerators.
std::string_view window_event_type_name(WindowEventType type) {
  return kWindowEventTypeNames[static_cast<std::size_t>(type)];
}

// Matches the whole name, case included; "Destroyed" gives `nullopt`.
std::optional<WindowEventType> window_event_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kWindowEventTypeNames.size(); ++i) {
    if (kWindowEventTypeNames[i] == name) return static_cast<WindowEventType>(i);
  }
  return std::nullopt;
}

// For example, `StartupCheckpoints` is alternative 2 and `kStartupCheckpoints` has the value 2. A
// variant inserted in only one of the two lists would shift the kind, and with it the service
// name, of the events after it.
AnalyticsEventKind analytics_event_kind(const Event& event) {
  // The variants are declared in the order of the kinds.
  return static_cast<AnalyticsEventKind>(event.index());
}

Result<nlohmann::json> serialize_event(const Event& event) {
  // Has to run before the write: the codec's `write` returns nothing, so past this point an
  // oversized value could only become null.
  if (!std::visit(WideValuesFit{}, event)) return fail("number out of range");
  return tw::wire::to_json_value(event);
}

Result<Event> deserialize_event(std::string_view text) {
  return tw::wire::read_json<Event>(text);
}

}  // namespace tw::features::analytics

bool tw::wire::Codec<__int128>::read(Node n, Context& c, __int128& out) {
  switch (n.kind()) {
    case Kind::unsigned_integer:
      out = static_cast<__int128>(n.u64());
      return true;
    case Kind::signed_integer:
      out = static_cast<__int128>(n.i64());
      return true;
    default:
      return fail_invalid_type(c, n, "i128");
  }
}

// The sign picks the writer: 700 goes out unsigned and -5000 signed. Testing it first also keeps a
// negative value from being cast to unsigned.
void tw::wire::Codec<__int128>::write(Writer& w, __int128 v) {
  if (v >= 0 && v <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) {
    w.u64(static_cast<std::uint64_t>(v));
  } else if (v < 0 && v >= static_cast<__int128>(std::numeric_limits<std::int64_t>::min())) {
    w.i64(static_cast<std::int64_t>(v));
  } else {
    w.null();
  }
}

// Accepts the bare form, "focus_lost" or its position 2, and the object form {"focus_lost":null};
// both end with the same index into the name array.
bool tw::wire::Codec<tw::features::analytics::WindowEventType>::read(
    Node n, Context& c, tw::features::analytics::WindowEventType& out) {
  using tw::features::analytics::kWindowEventTypeNames;
  std::size_t index = 0;
  if (n.kind() == Kind::object) {
    // Refuses the empty object as well as one with several members, so the callback below runs for
    // exactly one member.
    if (n.size() != 1) return fail_invalid_value(c, "map", "map with a single key");
    bool good = false;
    n.for_each_member([&](std::string_view key, Node value) {
      // The name is checked before the value, so an unknown name is reported first even if its
      // value is wrong too.
      good = read_variant_name(key, c, kWindowEventTypeNames, index) &&
             (value.kind() == Kind::null || fail_invalid_type(c, value, "unit variant"));
      return good;
    });
    if (!good) return false;
  } else {
    // Positions count as names here as inside any tagged record.
    const bool saved = c.buffered;
    // `buffered` belongs to the shared context, so it is raised for this one read and put back
    // before the result is examined; a failed read leaves it as it was too.
    c.buffered = true;
    const bool good = read_variant_identifier(n, c, kWindowEventTypeNames, index);
    c.buffered = saved;
    if (!good) return false;
  }
  // Reached only after a successful read, when `index` is a position in the name array and so a
  // valid enumerator.
  out = static_cast<tw::features::analytics::WindowEventType>(index);
  return true;
}

// Writes just the bare name, whichever form the value was read from.
void tw::wire::Codec<tw::features::analytics::WindowEventType>::write(
    Writer& w, tw::features::analytics::WindowEventType v) {
  w.string(tw::features::analytics::window_event_type_name(v));
}
