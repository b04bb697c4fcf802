// The natives the host installs into an instance: the Console class, the sleep function and
// `performance`.
#include "zodovud/js/engine_impl.h"

#include "zodovud/js/sleep.h"

#include <fmt/format.h>

#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsapi.h>

#include <algorithm>
#include <memory>

namespace tw::zodovud::js {

namespace {

// The native Console class: one reserved slot holds the host's sink, shared with the instance
// so that closing the instance lets the sink go before the engine is torn down.
using SharedSink = std::shared_ptr<ConsoleSink>;
// Frees the heap-allocated `SharedSink` held in slot 0. The slot is still empty if the object dies
// before `install_console` fills it; the pointer is then null and the delete does nothing.
void console_finalize(JS::GCContext*, JSObject* obj);
constexpr JSClassOps kConsoleOps = {nullptr, nullptr,           nullptr, nullptr, nullptr,
                                    nullptr, &console_finalize, nullptr, nullptr, nullptr};
// Foreground finalisation keeps the release of the sink, which may run host destructors, on the
// engine thread instead of a background sweeping thread.
constexpr JSClass kConsoleClass = {
    "Console", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kConsoleOps};

void console_finalize(JS::GCContext*, JSObject* obj) {
  delete JS::GetMaybePtrFromReservedSlot<SharedSink>(obj, 0);
}

// `Level` indexes `kLevels`, so the order here must match the method table in `install_console`:
// instance 2 is installed as "warn" and reports "warn".
template <int Level>
bool console_method(JSContext* cx, unsigned argc, JS::Value* vp) {
  static const char* const kLevels[] = {"debug", "log", "warn", "error"};
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue this_value(cx, args.thisv());
  // A script can detach a method and call it on any value. Slot 0 may be read as a `SharedSink`
  // only after this exact class check; even the prototype, a plain object, gets a TypeError.
  if (!this_value.isObject() || JS::GetClass(&this_value.toObject()) != &kConsoleClass) {
    return throw_type_error(cx, conversion_error_text(type_name_of(cx, this_value), "Console"));
  }
  ConsoleCall call{kLevels[Level], {}};
  call.args.reserve(args.length());
  for (unsigned i = 0; i < args.length(); ++i) {
    // Strings pass through as UTF-8 and other values become prefixed debug text, so `log("a", 1)`
    // yields two entries, "a" and the prefixed text for 1.
    if (args[i].isString()) {
      call.args.push_back(to_utf8(cx, args[i].toString()));
    } else {
      call.args.push_back("RustParsingError, debug fmt: " + value_debug_text(view_of(cx, args[i])));
    }
  }
  auto* sink = JS::GetMaybePtrFromReservedSlot<SharedSink>(&this_value.toObject(), 0);
  // The three tests cover an unfilled slot, an empty shared pointer and an empty function. The
  // last is what `begin_close` leaves behind, so calls made after it are silently dropped.
  if (sink && *sink && **sink) {
    try {
      (**sink)(std::move(call));
    } catch (...) {
      // A console call never fails because of its sink.
    }
  }
  args.rval().setUndefined();
  return true;
}

}  // namespace

// `name` selects only the global's property; the function's own `name` stays "sleep" whatever it
// is installed as.
Result<void> AsyncRuntime::Impl::install_sleep(const std::string& name) {
  JS::RootedObject global(cx_, *global_);
  JSFunction* fn = JS_NewFunction(cx_, &Impl::sleep_native, 1, 0, "sleep");
  if (!fn) return caught_error("js-new-function sleep");
  JS::RootedObject fn_obj(cx_, JS_GetFunctionObject(fn));
  JS::RootedString fn_name(cx_, new_string(cx_, "sleep"));
  if (!fn_name || !JS_DefineProperty(cx_, fn_obj, "name", fn_name, JSPROP_READONLY)) {
    auto caught = catch_pending();
    return fail(fmt::format("js-new-function sleep: {}", caught.debug_text()));
  }
  JS::RootedValue fn_value(cx_, JS::ObjectValue(*fn_obj));
  if (!set_global(cx_, global, name, fn_value)) {
    return caught_error(fmt::format("init-utils-sleep {}", name));
  }
  return {};
}

Result<void> AsyncRuntime::Impl::install_console(const std::string& name, ConsoleSink sink) {
  JS::RootedObject global(cx_, *global_);
  // The prototype is built once per instance and shared by later consoles, each of which carries
  // its own sink.
  if (!console_proto_) {
    JS::RootedObject proto(cx_, JS_NewPlainObject(cx_));
    if (!proto) return caught_error("console-prototype");
    static const char* const kLevels[] = {"debug", "log", "warn", "error"};
    static const JSNative kMethods[] = {&console_method<0>, &console_method<1>, &console_method<2>,
                                        &console_method<3>};
    for (int i = 0; i < 4; ++i) {
      if (!JS_DefineFunction(cx_, proto, kLevels[i], kMethods[i], 0, 0)) {
        return caught_error("console-prototype");
      }
    }
    // Stored only after all four methods are defined, so a failed attempt leaves nothing
    // half-built and the next call starts again.
    console_proto_ = std::make_unique<JS::PersistentRootedObject>(cx_, proto);
  }
  JS::RootedObject proto(cx_, *console_proto_);
  JS::RootedObject console(cx_, JS_NewObjectWithGivenProto(cx_, &kConsoleClass, proto));
  if (!console) return caught_error("console-object");
  auto shared = std::make_shared<ConsoleSink>(std::move(sink));
  // Recorded before `shared` is moved from below. `begin_close` goes through this list to empty
  // each sink that is still alive.
  console_sinks_.push_back(shared);
  // The collector does not trace a private value, so the finalizer is what frees this allocation,
  // including when `set_global` fails and the object becomes garbage.
  JS::SetReservedSlot(console, 0, JS::PrivateValue(new SharedSink(std::move(shared))));
  JS::RootedValue value(cx_, JS::ObjectValue(*console));
  if (!set_global(cx_, global, name, value)) return caught_error("console-assign");
  return {};
}

bool AsyncRuntime::Impl::define_performance(JS::HandleObject global) {
  JS::RootedObject perf(cx_, JS_NewPlainObject(cx_));
  if (!perf) return false;
  if (!JS_DefineFunction(cx_, perf, "now", &Impl::performance_now, 0, JSPROP_ENUMERATE)) {
    return false;
  }
  // Wall-clock milliseconds since the Unix epoch, whereas `now` measures on the steady clock, so a
  // system clock change moves neither value.
  double origin =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  JS::RootedValue origin_value(cx_, JS::DoubleValue(origin));
  if (!JS_DefineProperty(cx_, perf, "timeOrigin", origin_value, JSPROP_ENUMERATE)) return false;
  return JS_DefineProperty(cx_, global, "performance", perf, 0);
}

bool AsyncRuntime::Impl::performance_now(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                        of(cx)->time_origin_)
                  .count();
  args.rval().setDouble(ms);
  return true;
}

// Bad argument counts, types and numbers that fail conversion throw synchronously. A negative
// duration that converts still returns a promise, which is rejected later.
bool AsyncRuntime::Impl::sleep_native(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 1) {
    return throw_type_error(
        cx, fmt::format("Error calling function with {} argument(s) while 1 where expected",
                        args.length()));
  }
  double number;
  // Nothing is coerced: the engine stores a number as int32 or double, and a string such as "5"
  // throws.
  if (args[0].isInt32()) {
    number = args[0].toInt32();
  } else if (args[0].isDouble()) {
    number = args[0].toDouble();
  } else {
    return throw_type_error(cx, conversion_error_text(type_name_of(cx, args[0]), "f64"));
  }
  auto ms = sleep_millis_from_number(number);
  if (!ms) return throw_type_error(cx, ms.error());
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) return false;
  of(cx)->start_sleep(promise, *ms);
  args.rval().setObject(*promise);
  return true;
}

// The entry in `sleeps_` roots the promise, which keeps it alive even if the script drops it.
// Handlers carry the id, not a reference, because the entry may be gone when they run.
void AsyncRuntime::Impl::start_sleep(JS::HandleObject promise, std::int64_t ms) {
  std::uint64_t id = next_sleep_id_++;
  Sleep& sleep = sleeps_[id];
  sleep.promise = std::make_unique<JS::PersistentRootedObject>(cx_, promise);
  if (ms > 0) {
    // Beyond ten years the timer is as good as never; it keeps the time point in range.
    constexpr std::int64_t kLongest = 10ll * 365 * 24 * 3600 * 1000;
    sleep.timer = std::make_unique<boost::asio::steady_timer>(io_);
    // 1500 ms becomes 1 s plus 500 ms.
    sleep.timer->expires_after(std::chrono::seconds(std::min(ms, kLongest) / 1000) +
                               std::chrono::milliseconds(std::min(ms, kLongest) % 1000));
    // The error code is ignored because a cancelled timer must also reach `finish_sleep`, which
    // drops the entry while closing. The 1 merely means "not negative", so the promise resolves.
    sleep.timer->async_wait([this, id](boost::system::error_code) { finish_sleep(id, 1); });
  } else {
    // Zero and negative values are posted too, so the script receives a pending promise before it
    // settles; `ms` travels along for the rejection text.
    boost::asio::post(io_, [this, id, ms] { finish_sleep(id, ms); });
  }
}

void AsyncRuntime::Impl::finish_sleep(std::uint64_t id, std::int64_t ms) {
  auto it = sleeps_.find(id);
  if (it == sleeps_.end()) return;
  // While closing, the promise is left unsettled and only its root is released.
  if (closing_) {
    sleeps_.erase(it);
    return;
  }
  // Rooted locally first, since the erase destroys the persistent root.
  JS::RootedObject promise(cx_, *it->second.promise);
  sleeps_.erase(it);
  if (ms < 0) {
    JS::RootedValue error(cx_);
    if (make_error(cx_, JSProto_TypeError,
                   conversion_error_text("args[0]", "non-negative-number", sleep_negative_text(ms)),
                   &error)) {
      JS::RejectPromise(cx_, promise, error);
    }
  } else {
    JS::ResolvePromise(cx_, promise, JS::UndefinedHandleValue);
  }
  JS_ClearPendingException(cx_);
  // This handler runs from the event loop with no script on the stack, so the reactions just
  // queued need draining here.
  after_work();
}

}  // namespace tw::zodovud::js
