// Value conversion between the engine and the host: texts, the host's view of a value for debug
// texts and conversion errors, JSON results, and the catch step that turns a failed call into
// what the operation reports.
#include "zodovud/js/engine_impl.h"

#include <fmt/format.h>

#include <js/CharacterEncoding.h>
#include <js/Exception.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cmath>

namespace tw::zodovud::js {

std::string to_utf8(JSContext* cx, JSString* str) {
  if (!str) return {};
  JS::RootedString rooted(cx, str);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
  if (!chars) {
    JS_ClearPendingException(cx);
    return {};
  }
  return std::string(chars.get());
}

JSString* new_string(JSContext* cx, std::string_view text) {
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

// Assigns a global the way a strict-mode script would: a read-only global is an error.
bool set_global(JSContext* cx, JS::HandleObject global, const std::string& name,
                JS::HandleValue value) {
  JS::RootedString key(cx, new_string(cx, name));
  if (!key) return false;
  JS::RootedId id(cx);
  if (!JS_StringToId(cx, key, &id)) return false;
  JS::RootedValue receiver(cx, JS::ObjectValue(*global));
  JS::ObjectOpResult result;
  if (!JS_ForwardSetPropertyTo(cx, global, id, value, receiver, result)) return false;
  if (result.ok()) return true;
  return throw_type_error(cx, fmt::format("'{}' is read-only", name));
}

bool make_error(JSContext* cx, JSProtoKey key, const std::string& message,
                JS::MutableHandleValue out) {
  JS::RootedObject ctor(cx);
  if (!JS_GetClassObject(cx, key, &ctor)) return false;
  JS::RootedString text(cx, new_string(cx, message));
  if (!text) return false;
  JS::RootedValueArray<1> args(cx);
  args[0].setString(text);
  JS::RootedObject error(cx);
  JS::RootedValue ctor_value(cx, JS::ObjectValue(*ctor));
  if (!JS::Construct(cx, ctor_value, args, &error)) return false;
  out.setObject(*error);
  return true;
}

bool throw_type_error(JSContext* cx, const std::string& message) {
  JS::RootedValue error(cx);
  if (make_error(cx, JSProto_TypeError, message, &error)) JS_SetPendingException(cx, error);
  return false;
}

namespace {

bool is_error_object(JSContext* cx, JS::HandleObject obj) {
  ::js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return cls == ::js::ESClass::Error;
}

std::optional<std::string> string_property(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  if (!v.isString()) return std::nullopt;
  return to_utf8(cx, v.toString());
}

// A syntax error has no frame: its stack is the header line alone. The place where the engine
// stopped then stands as the one frame line, in the form of the other frames (1-based column),
// so that a failure says where without quoting the source.
std::optional<std::string> stack_of(JSContext* cx, JS::HandleObject error) {
  std::optional<std::string> stack = string_property(cx, error, "stack");
  if (!stack || stack->find("\n    at ") != std::string::npos) return stack;
  const JSErrorReport* report = JS_ErrorFromException(cx, error);
  if (!report || !report->filename || !*report->filename || report->lineno == 0) return stack;
  if (!stack->empty() && stack->back() != '\n') *stack += '\n';
  *stack += fmt::format("    at {}:{}:{}\n", report->filename, report->lineno, report->column + 1);
  return stack;
}

}  // namespace

ValueView view_of(JSContext* cx, JS::HandleValue v) {
  ValueView view;
  if (v.isMagic()) {
    view.kind = ValueKind::kUninitialized;
  } else if (v.isUndefined()) {
    view.kind = ValueKind::kUndefined;
  } else if (v.isNull()) {
    view.kind = ValueKind::kNull;
  } else if (v.isBoolean()) {
    view.kind = ValueKind::kBool;
    view.boolean = v.toBoolean();
  } else if (v.isInt32()) {
    view.kind = ValueKind::kInt;
    view.integer = v.toInt32();
  } else if (v.isDouble()) {
    double d = v.toDouble();
    // The engine may hold an integral value as a double; it is still a 32-bit integer.
    if (std::trunc(d) == d && d >= INT32_MIN && d <= INT32_MAX && !(d == 0 && std::signbit(d))) {
      view.kind = ValueKind::kInt;
      view.integer = static_cast<std::int32_t>(d);
    } else {
      view.kind = ValueKind::kFloat;
      view.number = d;
    }
  } else if (v.isString()) {
    view.kind = ValueKind::kString;
    view.text = to_utf8(cx, v.toString());
  } else if (v.isSymbol()) {
    view.kind = ValueKind::kSymbol;
    view.address = reinterpret_cast<std::uintptr_t>(v.toSymbol());
  } else if (v.isBigInt()) {
    view.kind = ValueKind::kBigInt;
  } else if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    view.address = reinterpret_cast<std::uintptr_t>(obj.get());
    bool is_array = false;
    if (::js::IsProxy(obj)) {
      view.kind = ValueKind::kProxy;
    } else if (JS::IsArrayObject(cx, obj, &is_array) && is_array) {
      view.kind = ValueKind::kArray;
    } else if (JS::IsPromiseObject(obj)) {
      view.kind = ValueKind::kPromise;
    } else if (JS_ObjectIsFunction(obj)) {
      view.kind = JS::IsConstructor(obj) ? ValueKind::kConstructor : ValueKind::kFunction;
    } else if (is_error_object(cx, obj)) {
      view.kind = ValueKind::kException;
      view.message = string_property(cx, obj, "message");
      view.stack = stack_of(cx, obj);
    } else {
      view.kind = ValueKind::kObject;
    }
    JS_ClearPendingException(cx);
  } else {
    view.kind = ValueKind::kUnknown;
  }
  return view;
}

namespace {

// The engine raises out of memory as the bare string "out of memory".
bool is_out_of_memory(JSContext* cx, JS::HandleValue v) {
  if (!v.isString()) return false;
  bool match = false;
  return JS_StringEqualsLiteral(cx, v.toString(), "out of memory", &match) && match;
}

bool write_json_chunk(const char16_t* buf, uint32_t len, void* data) {
  auto* out = static_cast<std::u16string*>(data);
  out->append(buf, len);
  return true;
}

}  // namespace

CaughtFailure out_of_memory_failure(JSContext* cx) {
  CaughtFailure caught;
  caught.kind = CaughtFailure::Kind::kException;
  caught.message = "out of memory";
  // What the failed script left behind is garbage now; collect it so that the next
  // operation starts below the limit.
  JS_GC(cx);
  return caught;
}

CaughtFailure describe_thrown(JSContext* cx, JS::HandleValue v) {
  if (is_out_of_memory(cx, v)) return out_of_memory_failure(cx);
  CaughtFailure caught;
  ValueView view = view_of(cx, v);
  if (view.kind == ValueKind::kException) {
    caught.kind = CaughtFailure::Kind::kException;
    caught.message = view.message;
    caught.stack = view.stack;
  } else {
    caught.kind = CaughtFailure::Kind::kValue;
    caught.text = value_debug_text(view);
  }
  return caught;
}

CaughtFailure error_failure(std::string text) {
  CaughtFailure caught;
  caught.kind = CaughtFailure::Kind::kError;
  caught.text = std::move(text);
  return caught;
}

std::string type_name_of(JSContext* cx, JS::HandleValue v) {
  return std::string(value_kind_type_name(view_of(cx, v).kind));
}

// The JSON text of `value`: `throw_step` when the stringification throws, `text_step` when
// its text cannot be made.
StepResult<std::optional<std::string>> AsyncRuntime::Impl::stringify(JS::HandleValue value,
                                                                     StepFailure::Step throw_step,
                                                                     StepFailure::Step text_step) {
  if (value.isUndefined()) return std::optional<std::string>();
  // The engine writes "null" for a value without JSON form (a function, a symbol, a toJSON
  // giving undefined); as a member of a holder such a value is left out instead, which tells
  // the two apart. The holder has no prototype, so nothing of the script's sits in between.
  JS::RootedObject holder(cx_, JS_NewObjectWithGivenProto(cx_, nullptr, nullptr));
  if (!holder || !JS_DefineProperty(cx_, holder, "v", value, JSPROP_ENUMERATE)) {
    return step_failure(throw_step);
  }
  JS::RootedValue v(cx_, JS::ObjectValue(*holder));
  std::u16string out;
  if (!JS_Stringify(cx_, &v, nullptr, JS::NullHandleValue, &write_json_chunk, &out)) {
    return step_failure(throw_step);
  }
  constexpr std::u16string_view kOpen = u"{\"v\":";
  if (!out.starts_with(kOpen) || !out.ends_with(u"}")) return std::optional<std::string>();
  const std::u16string_view json =
      std::u16string_view(out).substr(kOpen.size(), out.size() - kOpen.size() - 1);
  JS::RootedString str(cx_, JS_NewUCStringCopyN(cx_, json.data(), json.size()));
  if (!str) return step_failure(text_step);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx_, str);
  if (!chars) return step_failure(text_step);
  return std::optional<std::string>(std::string(chars.get()));
}

PendingValue AsyncRuntime::Impl::take_pending() {
  JS::RootedValue value(cx_);
  if (pending_) {
    value = *pending_;
    pending_.reset();
  } else if (JS_IsExceptionPending(cx_)) {
    JS_GetPendingException(cx_, &value);
    JS_ClearPendingException(cx_);
  } else {
    return PendingValue{};
  }
  PendingValue out;
  CaughtFailure caught = describe_thrown(cx_, value);
  out.is_error = caught.kind == CaughtFailure::Kind::kException;
  out.message = caught.message;
  out.stack = caught.stack;
  out.debug_text = value_debug_text(view_of(cx_, value));
  return out;
}

Result<void> AsyncRuntime::Impl::caught_error(std::string context_text) {
  auto caught = catch_pending();
  return fail(Error(caught.debug_text()).context(std::move(context_text)));
}

// The catch step: takes the pending exception, or describes a failure that left none.
CaughtFailure AsyncRuntime::Impl::catch_pending() {
  const bool was_interrupt = std::exchange(terminated_by_interrupt_, false);
  const bool was_memory = std::exchange(memory_exhausted_, false);
  if (JS_IsExceptionPending(cx_)) {
    JS::RootedValue v(cx_);
    JS_GetPendingException(cx_, &v);
    JS_ClearPendingException(cx_);
    return describe_thrown(cx_, v);
  }
  if (was_interrupt) return error_failure("Interrupted");
  return was_memory ? out_of_memory_failure(cx_) : error_failure("Uncatchable");
}

std::unexpected<StepFailure> AsyncRuntime::Impl::step_failure(StepFailure::Step step) {
  return std::unexpected(StepFailure{step, catch_pending()});
}

std::unexpected<StepFailure> AsyncRuntime::Impl::interrupted_failure(StepFailure::Step step) {
  return std::unexpected(StepFailure{step, error_failure("Interrupted")});
}

}  // namespace tw::zodovud::js
