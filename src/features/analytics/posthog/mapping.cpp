/*
 * Turns analytics events into the form the service takes, in two stages. Mapping joins an event
 * with the common properties into a capture event or a reserved one, and scrubs private paths from
 * the panic and error texts as it does so. Serialising then writes the mapped event as JSON and
 * hands it with the API key to the service's own serialiser. Failures carry a context key for the
 * stage they arose in, except where an inner error is passed on as it is.
 */
#include "features/analytics/posthog/mapping.h"

#include <charconv>
#include <chrono>
#include <utility>

#include "features/analytics/privacy.h"
#include "utils/utf8.h"

namespace tw::features::analytics::posthog {
namespace {

using nlohmann::json;

// An unsigned decimal text with at most one leading "+"; anything else, or a value too large for
// T, counts as 0: a location or a time stamp that is not a number never costs the report.
template <class T>
T decimal_or_zero(std::string_view text) {
  // Only one sign is taken off: "+5" gives 5, while "++5" leaves "+5", which the digit test below
  // turns into 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed. "12x" stops at the "x" and gives 0, not 12, and
  // "4294967296" is out of range for 32 bits and gives 0 as well.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

Mechanism handled_mechanism() {
  return Mechanism{.handled = true, .synthetic = false};
}

// The common properties are stored twice because the JSON carries them twice, at the top level and
// again inside "properties". The first store has to copy, since the second one moves the value
// away.
ReservedEvent exception_event(CommonProperties common, json extra, std::vector<Exception> list) {
  ReservedEvent::Exception event;
  event.common = common;
  event.properties.common = std::move(common);
  event.properties.extra = std::move(extra);
  event.properties.exception_list = std::move(list);
  return ReservedEvent{std::move(event)};
}

ReservedEvent map_panic(const PanicHook& panic, CommonProperties common) {
  // The file name is scrubbed before anything is built from it, because it ends up in the
  // location, the exception type and the frame.
  const std::string file = scrub_private_paths(panic.location_file);
  const std::string location = file + ":" + panic.location_line + ":" + panic.location_column;
  json extra = {{"thread_name", panic.thread_name}, {"location", location}};
  CustomFrame frame;
  frame.function = "panic_unwind";
  frame.filename = file;
  // The location text keeps the line and column as they were reported, while the frame needs
  // numbers. A line of "12" gives 12 here, and one of "?" stays in the location but becomes 0 in
  // the frame.
  frame.lineno = decimal_or_zero<std::uint32_t>(panic.location_line);
  frame.colno = decimal_or_zero<std::uint32_t>(panic.location_column);
  Exception exception;
  exception.type = "panic unwind " + location;
  exception.value = scrub_private_paths(panic.message);
  exception.mechanism = handled_mechanism();
  exception.stacktrace = ExceptionStacktrace{.frames = {std::move(frame)}};
  return exception_event(std::move(common), std::move(extra), {std::move(exception)});
}

ReservedEvent map_signal(const SignalRecovery& signal, CommonProperties common,
                         std::uint64_t now_unix_seconds) {
  // A stamp that is missing or not a number counts as 0, so the age is then the full Unix time.
  // With a stamp of 900 and a present time of 1000 the age is 100.
  const auto stamp = decimal_or_zero<std::uint64_t>(signal.signal_timestamp.value_or("0"));
  // A stamp from the future gives 0: a wrapped-around age would say nothing.
  const std::uint64_t age = now_unix_seconds > stamp ? now_unix_seconds - stamp : 0;
  json extra = {{"signal_info_raw", signal.signal_info_raw},
                {"signal_value", signal.signal_value.value_or("unknown")},
                {"signal_timestamp", signal.signal_timestamp.value_or("unknown")},
                {"signal_recovery_error", signal.signal_recovery_error.value_or("unknown")},
                {"seconds_since_timestamp", std::to_string(age)}};
  // There is no exception to describe, so the list stays empty and the details travel in the extra
  // members alone.
  return exception_event(std::move(common), std::move(extra), {});
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Picks the text shown as the exception's value. The first member that is present decides, even if
// it is blank: with a blank error_message, the errorMessage is not tried and the causes are used.
// Causes "a" and "b" are joined with a line break between them, and no causes give an empty text.
std::string exception_value(const NonFatalError& error) {
  const std::optional<std::string>* first = error.error_message  ? &error.error_message
                                            : error.errorMessage ? &error.errorMessage
                                            : error.error_debug  ? &error.error_debug
                                                                 : nullptr;
  if (first && !trim_unicode_white_space(**first).empty()) return scrub_private_paths(**first);
  std::string joined;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += scrub_private_paths(error.causes[i]);
  }
  return joined;
}

// A frame without a function still gets a name, "__unknown", since that member is not optional in
// the output. The other members stay absent when the parser found none, and the two that can hold
// paths in plain text, the file name and the source line, are scrubbed.
CustomFrame custom_frame(const stacktrace_parser::Frame& frame) {
  CustomFrame out;
  out.function = frame.function.value_or("__unknown");
  if (frame.filename) out.filename = scrub_private_paths(*frame.filename);
  if (frame.lineno) out.lineno = static_cast<std::uint32_t>(*frame.lineno);
  if (frame.colno) out.colno = static_cast<std::uint32_t>(*frame.colno);
  out.module = frame.module;
  if (frame.context_line) out.context_line = scrub_private_paths(*frame.context_line);
  return out;
}

ReservedEvent map_non_fatal(const NonFatalError& error, CommonProperties common) {
  json report = {{"thread_name", error.thread_name},
                 {"causes", error.causes},
                 {"errorMessage", optional_text(error.errorMessage)},
                 {"error_message", optional_text(error.error_message)},
                 {"error_debug", optional_text(error.error_debug)},
                 {"error_name", optional_text(error.error_name)},
                 {"error_stack", optional_text(error.error_stack)}};
  if (error.error_stack_lines) report["error_stack_lines"] = *error.error_stack_lines;
  // Scrubbing runs once over the finished report, so that the causes and stack lines added above
  // are covered together with the single texts.
  report = scrub_json_strings(report);

  Exception exception;
  exception.type = scrub_private_paths(error.message);
  exception.value = exception_value(error);
  exception.mechanism = handled_mechanism();
  if (error.stacktrace) {
    ExceptionStacktrace stacktrace;
    stacktrace.frames.reserve(error.stacktrace->frames.size());
    for (const auto& frame : error.stacktrace->frames)
      stacktrace.frames.push_back(custom_frame(frame));
    exception.stacktrace = std::move(stacktrace);
  }

  json extra = std::move(report);
  if (error.payload) {
    // The report's members win; a payload that is not an object gives way to them whole.
    json merged = scrub_json_strings(*error.payload);
    // A merge patch deletes where the patch holds null, so a report member without a value also
    // removes the payload's member of that name. A payload {"error_name": "x", "a": 1} with no
    // error_name in the report keeps only "a" beside the report's own members.
    merged.merge_patch(extra);
    extra = std::move(merged);
  }
  return exception_event(std::move(common), std::move(extra), {std::move(exception)});
}

std::uint64_t unix_seconds(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock before 1970 gives a negative count, which would become a huge number when cast to
  // unsigned.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Members without a value are left out here, not written as null, so a mechanism with nothing set
// becomes an empty object.
json mechanism_json(const Mechanism& m) {
  json out = json::object();
  if (m.handled) out["handled"] = *m.handled;
  if (m.type) out["type"] = *m.type;
  if (m.source) out["source"] = *m.source;
  if (m.synthetic) out["synthetic"] = *m.synthetic;
  return out;
}

template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json frame_json(const CustomFrame& f) {
  // Absent members are written as null, which the body's null removal takes out.
  return {{"platform", f.platform},
          {"lang", f.lang},
          {"function", f.function},
          {"filename", optional_json(f.filename)},
          {"lineno", optional_json(f.lineno)},
          {"colno", optional_json(f.colno)},
          {"module", optional_json(f.module)},
          {"context_line", optional_json(f.context_line)}};
}

// The type and the value are written even when empty; the optional members appear only when they
// are set. Frames keep the order they have in the stack trace.
json exception_json(const Exception& e) {
  json out = json::object();
  if (e.id) out["id"] = *e.id;
  out["type"] = e.type;
  out["value"] = e.value;
  if (e.mechanism) out["mechanism"] = mechanism_json(*e.mechanism);
  if (e.module) out["module"] = *e.module;
  if (e.thread_id) out["thread_id"] = *e.thread_id;
  if (e.stacktrace) {
    json frames = json::array();
    for (const auto& frame : e.stacktrace->frames)
      frames.push_back(frame_json(frame));
    out["stacktrace"] = {{"type", e.stacktrace->type}, {"frames", std::move(frames)}};
  }
  return out;
}

// The common properties go to the top level here. The event's own "properties" already contain
// them, merged in when the capture event was made.
Result<json> capture_json(const CaptureEvent& event) {
  json out = {{"event", event.name}};
  TW_TRY(serialize_common_properties(event.common, out));
  out["properties"] = event.properties;
  return out;
}

// The same, taking the properties over: a list's event holds a value for every file in it.
Result<json> capture_json(CaptureEvent&& event) {
  json out = {{"event", event.name}};
  TW_TRY(serialize_common_properties(event.common, out));
  // The move comes after the step that can fail, so a refused event still has its properties.
  out["properties"] = std::move(event.properties);
  return out;
}

Result<json> identify_json(const ReservedEvent::Identify& event) {
  json out = {{"event", "$identify"}};
  TW_TRY(serialize_common_properties(event.common, out));
  // A person property without a value is left out rather than cleared at the service.
  json set = event.properties.set;
  if (set.is_object()) {
    // Erasing returns the iterator after the removed member, so each pass moves on by exactly one
    // and none is skipped. Only the direct members of the set are looked at, and the work is done
    // on a copy because the event is const.
    for (auto it = set.begin(); it != set.end();)
      it = it->is_null() ? set.erase(it) : std::next(it);
  }
  out["properties"] = {{"$set", std::move(set)}, {"$set_once", event.properties.set_once}};
  return out;
}

// Builds "properties" in layers, where a later one replaces members of the same name: the common
// properties, then the extra members, then the exception list and fingerprint. Extra data may be
// an object or null, which adds nothing; anything else, such as an array, fails the event.
Result<json> exception_event_json(const ReservedEvent::Exception& event) {
  json out = {{"event", "$exception"}, {"event_type", event.event_type}};
  TW_TRY(serialize_common_properties(event.common, out));
  const ExceptionProperties& p = event.properties;
  json properties = json::object();
  TW_TRY(serialize_common_properties(p.common, properties));
  if (p.extra.is_object()) {
    for (const auto& [name, value] : p.extra.items())
      properties[name] = value;
  } else if (!p.extra.is_null()) {
    return fail(std::string("invalid type: ") + p.extra.type_name() + ", expected an object");
  }
  json list = json::array();
  for (const auto& exception : p.exception_list)
    list.push_back(exception_json(exception));
  properties["$exception_list"] = std::move(list);
  properties["$exception_fingerprint"] = optional_json(p.exception_fingerprint);
  out["properties"] = std::move(properties);
  return out;
}

}  // namespace

Result<CaptureEvent> posthog_capture_event(AnalyticsEventKind kind, json own,
                                           CommonProperties common) {
  // The JSON is made first, while the common properties are still whole; they are moved into the
  // event at the end.
  auto common_object = common_properties_json(common);
  if (!common_object)
    return fail(std::move(common_object).error().context(kCommonPropertiesSerializeKey));
  service::posthog::analytics_json_remove_nulls(own);
  if (own.is_object()) {
    // The tag is removed before the test for emptiness, so that an event holding nothing else,
    // such as {"_type": "x"}, counts as having no properties and gets the common ones alone.
    own.erase("_type");
    if (own.empty()) own = json();
  }
  json properties;
  if (own.is_null()) {
    properties = std::move(*common_object);
  } else {
    properties = std::move(own);
    // The common properties are the patch, so they win over an event's own member of the same
    // name. For exceptions it is the other way round, as their extra members are written over the
    // common ones.
    properties.merge_patch(*common_object);
  }
  return CaptureEvent{.common = std::move(common),
                      .properties = std::move(properties),
                      .name = analytics_event_service_name(kind),
                      .primary_gates = analytics_event_uses_primary_gates(kind)};
}

// Panics, signals and non-fatal errors each have a mapping of their own and become "$exception"
// events. Any other kind becomes a capture event named after its kind. The present time is used
// for signals alone, to work out their age.
Result<MappedEvent> posthog_map_with_common(const Event& event, CommonProperties common,
                                            std::uint64_t now_unix_seconds) {
  if (const auto* panic = std::get_if<PanicHook>(&event))
    return map_panic(*panic, std::move(common));
  if (const auto* signal = std::get_if<SignalRecovery>(&event))
    return map_signal(*signal, std::move(common), now_unix_seconds);
  if (const auto* error = std::get_if<NonFatalError>(&event))
    return map_non_fatal(*error, std::move(common));
  // An event its writer refuses goes out with the common members alone.
  return TW_TRY(posthog_capture_event(analytics_event_kind(event),
                                      serialize_event(event).value_or(json()), std::move(common)));
}

// The parameters are taken by value so that they live in the coroutine while it waits for the
// device id; references could outlive what they point to. The clock is read again after the wait,
// for the seconds handed to the mapping.
boost::asio::awaitable<Result<MappedEvent>> posthog_build_event_properties(
    Event event, client::AnalyticsClient client, std::shared_ptr<const Clock> clock) {
  TW_CO_ASSIGN_OR_RETURN(auto common, co_await analytics_common_properties(client, clock));
  co_return posthog_map_with_common(event, std::move(common), unix_seconds(*clock));
}

// A capture event carries its own answer, set from its kind when it was mapped. Of the reserved
// events, identify uses the primary gates and exceptions do not.
bool uses_primary_gates(const MappedEvent& event) {
  if (const auto* capture = std::get_if<CaptureEvent>(&event)) return capture->primary_gates;
  return std::holds_alternative<ReservedEvent::Identify>(std::get<ReservedEvent>(event).event);
}

// The last two lookups throw if the event holds another alternative, so a new kind of mapped or
// reserved event needs a branch here before it can be sent.
Result<json> mapped_event_json(const MappedEvent& event) {
  if (const auto* capture = std::get_if<CaptureEvent>(&event)) return capture_json(*capture);
  const auto& reserved = std::get<ReservedEvent>(event).event;
  if (const auto* identify = std::get_if<ReservedEvent::Identify>(&reserved))
    return identify_json(*identify);
  return exception_event_json(std::get<ReservedEvent::Exception>(reserved));
}

Result<service::posthog::SerializedEvent> serialize(const MappedEvent& event,
                                                    std::string_view api_key) {
  auto value = mapped_event_json(event);
  // The context key marks failures in building the value only; an error from the service's
  // serialiser below is returned without it.
  if (!value) return fail(std::move(value).error().context(kSerializeEventValueKey));
  return service::posthog::posthog_serialize_value(std::move(*value), api_key);
}

// Spares copying the properties of a capture event that the caller gives up. A reserved event
// gains nothing from this and goes to the overload above, which reads it as const. After the call,
// a capture event's properties should be treated as used up.
Result<service::posthog::SerializedEvent> serialize(MappedEvent&& event, std::string_view api_key) {
  auto* capture = std::get_if<CaptureEvent>(&event);
  if (!capture) return serialize(std::as_const(event), api_key);
  auto value = capture_json(std::move(*capture));
  if (!value) return fail(std::move(value).error().context(kSerializeEventValueKey));
  return service::posthog::posthog_serialize_value(std::move(*value), api_key);
}

}  // namespace tw::features::analytics::posthog
