// Module loading and script runs: declaring, linking and evaluating modules, resolving their
// imports among the declared ones, calling a default export's function, and running global
// scripts.
#include "zodovud/js/engine_impl.h"

#include <fmt/format.h>

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/JSON.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <list>
#include <memory>
#include <mutex>

namespace tw::zodovud::js {

namespace {

std::string normalize_module_name(const std::string& base, const std::string& specifier) {
  if (specifier.empty() || specifier[0] != '.') return specifier;
  std::vector<std::string> parts;
  auto slash = base.rfind('/');
  std::string joined = (slash == std::string::npos ? "" : base.substr(0, slash + 1)) + specifier;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

namespace {

// Every runtime of the process compiles the same few modules: the platform tools, their loader and
// the installed extensions, once for each candidate and job instance of every scheduling run, and
// the platform tools alone took about two of a runtime's three milliseconds of compiling. The
// first runtime to compile a text keeps its compiled form, transcoded, under the name and the
// text's exact bytes (a changed text is compiled anew); the others decode that and only
// instantiate it. The transcoded bytes are plain memory: each runtime decodes its own copy, so
// nothing the engine made for one runtime is reached from another runtime's thread.
class CompiledModules {
 public:
  using Code = std::shared_ptr<const JS::TranscodeBuffer>;

  static CompiledModules& get() {
    static CompiledModules modules;
    return modules;
  }

  Code find(const std::string& name, const std::string& text) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->name != name || it->text != text) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return it->code;
    }
    return nullptr;
  }

  void keep(const std::string& name, const std::string& text, Code code) {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.name == name && entry.text == text) return;
    }
    entries_.push_front(Entry{name, text, std::move(code)});
    bytes_ += entries_.front().bytes();
    // Those a process no longer declares (an extension updated or removed) give way, the least
    // recently used first; a count would have every scheduling run of a user with more extensions
    // than it compile them all again.
    while (bytes_ > kKeptBytes && entries_.size() > 1) {
      bytes_ -= entries_.back().bytes();
      entries_.pop_back();
    }
  }

 private:
  // A module's text and its compiled form take about five times its text's size: room for some
  // eighty modules of the predefined extensions' size.
  static constexpr std::size_t kKeptBytes = 8 << 20;
  struct Entry {
    std::string name;
    std::string text;
    Code code;
    std::size_t bytes() const { return name.size() + text.size() + code->length(); }
  };
  std::mutex mutex_;
  // The latest used first.
  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
};

// The module of a decoded compiled form; null with nothing pending when it cannot be decoded.
JSObject* instantiate_kept(JSContext* cx, const JS::CompileOptions& options,
                           const JS::TranscodeBuffer& code) {
  JS::Stencil* decoded = nullptr;
  JS::TranscodeRange range(code.begin(), code.length());
  if (JS::DecodeStencil(cx, JS::DecodeOptions(options), range, &decoded) !=
      JS::TranscodeResult::Ok) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  RefPtr<JS::Stencil> stencil = already_AddRefed<JS::Stencil>(decoded);
  JSObject* module = JS::InstantiateModuleStencil(cx, JS::InstantiateOptions(options), stencil);
  if (!module) JS_ClearPendingException(cx);
  return module;
}

// The module object of `text`, named `name` in stacks and error texts; null with the engine's
// exception pending when it does not compile.
JSObject* compile_module(JSContext* cx, const std::string& name, const std::string& text) {
  JS::CompileOptions options(cx);
  // Every function compiled now rather than at its first call: a module is mostly compiled ahead
  // in a spare, and a job's first hooks paid for compiling what they called, about a millisecond
  // of each job's way to its first tool.
  options.setFileAndLine(name.c_str(), 1).setForceFullParse();
  if (auto kept = CompiledModules::get().find(name, text)) {
    if (JSObject* module = instantiate_kept(cx, options, *kept)) return module;
  }
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return nullptr;
  RefPtr<JS::Stencil> stencil = JS::CompileModuleScriptToStencil(cx, options, source);
  if (!stencil) return nullptr;
  JS::RootedObject module(
      cx, JS::InstantiateModuleStencil(cx, JS::InstantiateOptions(options), stencil));
  if (!module) return nullptr;
  auto code = std::make_shared<JS::TranscodeBuffer>();
  if (JS::EncodeStencil(cx, stencil, *code) == JS::TranscodeResult::Ok) {
    CompiledModules::get().keep(name, text, std::move(code));
  } else {
    // Only the next runtimes' shortcut is lost.
    JS_ClearPendingException(cx);
  }
  return module;
}

}  // namespace

StepResult<> AsyncRuntime::Impl::declare_module(const std::string& name, const std::string& text) {
  if (modules_.contains(name)) {
    return std::unexpected(
        StepFailure{StepFailure::kCompileModule,
                    error_failure(fmt::format("module '{}' is declared already", name))});
  }
  JS::RootedObject module(cx_);
  // Taken whatever it holds: it is compiled ahead once, for the one declaration that follows.
  std::optional<Precompiled> ahead = std::move(precompiled_);
  precompiled_.reset();
  if (ahead && ahead->name == name && ahead->text == text) {
    module = *ahead->module;
  } else {
    module = compile_module(cx_, name, text);
  }
  ahead.reset();
  if (!module) return step_failure(StepFailure::kCompileModule);
  JS::RootedString private_name(cx_, new_string(cx_, name));
  if (!private_name) return step_failure(StepFailure::kCompileModule);
  JS::SetModulePrivate(module, JS::StringValue(private_name));
  auto& entry = modules_[name];
  entry.module = std::make_unique<JS::PersistentRootedObject>(cx_, module);
  return {};
}

bool AsyncRuntime::Impl::precompile_module(const std::string& name, const std::string& text) {
  precompiled_.reset();
  JS::RootedObject module(cx_, compile_module(cx_, name, text));
  if (!module) {
    // The declaration compiles it again and reports what is wrong with it then.
    JS_ClearPendingException(cx_);
    return false;
  }
  precompiled_ = Precompiled{name, text, std::make_unique<JS::PersistentRootedObject>(cx_, module)};
  return true;
}

void AsyncRuntime::Impl::evaluate_module(const std::string& name, bool leave_pending,
                                         std::move_only_function<void(StepResult<>)> done) {
  auto it = modules_.find(name);
  if (it == modules_.end()) {
    done(std::unexpected(
        StepFailure{StepFailure::kEvaluateModule,
                    error_failure(fmt::format("could not load module '{}'", name))}));
    return;
  }
  JS::RootedObject module(cx_, *it->second.module);
  JS::RootedValue result(cx_);
  if (!JS::ModuleInstantiate(cx_, module) || !JS::ModuleEvaluate(cx_, module, &result)) {
    done(step_failure(StepFailure::kEvaluateModule));
    after_work();
    return;
  }
  if (!result.isObject() || !JS::IsPromiseObject(JS::RootedObject(cx_, &result.toObject()))) {
    done({});
    after_work();
    return;
  }
  JS::RootedObject promise(cx_, &result.toObject());
  it->second.evaluation = std::make_unique<JS::PersistentRootedObject>(cx_, promise);
  await_promise(promise, [this, leave_pending, done = std::move(done)](
                             Settled settled, JS::HandleValue value) mutable {
    if (settled == Settled::kFulfilled) return done({});
    if (settled == Settled::kInterrupted)
      return done(interrupted_failure(StepFailure::kAwaitModuleEvaluation));
    if (leave_pending) {
      pending_ = std::make_unique<JS::PersistentRootedValue>(cx_, value);
      return done(std::unexpected(
          StepFailure{StepFailure::kAwaitModuleEvaluation, error_failure(kScriptException)}));
    }
    done(std::unexpected(
        StepFailure{StepFailure::kAwaitModuleEvaluation, describe_thrown(cx_, value)}));
  });
  after_work();
}

// Steps 1-4 of an import and property read; on success `fn` and `this_obj` hold the function.
StepResult<> AsyncRuntime::Impl::import_function(const std::string& name, const std::string& key,
                                                 JS::MutableHandleObject this_obj,
                                                 JS::MutableHandleObject fn) {
  auto it = modules_.find(name);
  if (it == modules_.end()) {
    JS_ReportErrorUTF8(cx_, "could not load module '%s'", name.c_str());
    return step_failure(StepFailure::kImportModule);
  }
  if (it->second.evaluation) {
    JS::RootedObject evaluation(cx_, *it->second.evaluation);
    if (JS::GetPromiseState(evaluation) == JS::PromiseState::Rejected) {
      JS::RootedValue reason(cx_, JS::GetPromiseResult(evaluation));
      return std::unexpected(
          StepFailure{StepFailure::kModuleNamespace, describe_thrown(cx_, reason)});
    }
  }
  JS::RootedObject module(cx_, *it->second.module);
  JS::RootedObject ns(cx_, JS::GetModuleNamespace(cx_, module));
  if (!ns) return step_failure(StepFailure::kModuleNamespace);
  JS::RootedValue def(cx_);
  if (!JS_GetProperty(cx_, ns, "default", &def))
    return step_failure(StepFailure::kDefaultExportObject);
  if (!def.isObject()) {
    return std::unexpected(
        StepFailure{StepFailure::kDefaultExportObject,
                    error_failure(conversion_error_text(type_name_of(cx_, def), "object"))});
  }
  this_obj.set(&def.toObject());
  JS::RootedValue prop(cx_);
  if (!JS_GetProperty(cx_, this_obj, key.c_str(), &prop))
    return step_failure(StepFailure::kExportedFunction);
  if (!prop.isObject() || !JS::IsCallable(&prop.toObject())) {
    return std::unexpected(
        StepFailure{StepFailure::kExportedFunction,
                    error_failure(conversion_error_text(type_name_of(cx_, prop), "function"))});
  }
  fn.set(&prop.toObject());
  return {};
}

void AsyncRuntime::Impl::check_function(const std::string& name, const std::string& key,
                                        std::move_only_function<void(StepResult<>)> done) {
  JS::RootedObject this_obj(cx_);
  JS::RootedObject fn(cx_);
  auto r = import_function(name, key, &this_obj, &fn);
  if (!r) return done(std::unexpected(std::move(r).error()));
  done({});
}

void AsyncRuntime::Impl::call_default_export(
    const std::string& name, const std::string& key, const std::vector<std::string>& args_json,
    std::move_only_function<void(StepResult<std::optional<std::string>>)> done) {
  JS::RootedObject this_obj(cx_);
  JS::RootedObject fn(cx_);
  if (auto r = import_function(name, key, &this_obj, &fn); !r) {
    done(std::unexpected(std::move(r).error()));
    return;
  }
  JS::RootedValueVector args(cx_);
  for (const auto& text : args_json) {
    JS::RootedString str(cx_, new_string(cx_, text));
    JS::RootedValue v(cx_);
    if (!str || !JS_ParseJSON(cx_, str, &v) || !args.append(v)) {
      done(step_failure(StepFailure::kCallFunction));
      return;
    }
  }
  JS::RootedValue result(cx_);
  JS::RootedValue this_value(cx_, JS::ObjectValue(*this_obj));
  JS::RootedValue fn_value(cx_, JS::ObjectValue(*fn));
  if (!JS::Call(cx_, this_value, fn_value, JS::HandleValueArray(args), &result)) {
    done(step_failure(StepFailure::kCallFunction));
    after_work();
    return;
  }
  auto finish = [this, done = std::move(done)](Settled settled, JS::HandleValue value) mutable {
    if (settled == Settled::kInterrupted)
      return done(interrupted_failure(StepFailure::kAwaitCallResult));
    if (settled == Settled::kRejected) {
      return done(
          std::unexpected(StepFailure{StepFailure::kAwaitCallResult, describe_thrown(cx_, value)}));
    }
    done(stringify(value));
  };
  if (result.isObject() && JS::IsPromiseObject(JS::RootedObject(cx_, &result.toObject()))) {
    JS::RootedObject promise(cx_, &result.toObject());
    await_promise(promise, std::move(finish));
  } else {
    finish(Settled::kFulfilled, result);
  }
  after_work();
}

void AsyncRuntime::Impl::evaluate_script(
    const std::string& name, const std::string& code, bool await_completion,
    std::move_only_function<void(StepResult<std::optional<std::string>>)> done) {
  // The engine would take the character, but a source that holds one is never what was typed.
  if (auto nul = code.find('\0'); nul != std::string::npos) {
    done(std::unexpected(StepFailure{
        StepFailure::kCompileScript,
        error_failure(fmt::format("the source holds a NUL character at byte {}", nul))}));
    return;
  }
  JS::CompileOptions options(cx_);
  options.setFileAndLine(name.c_str(), 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx_, code.data(), code.size(), JS::SourceOwnership::Borrowed)) {
    done(step_failure(StepFailure::kCompileScript));
    return;
  }
  JS::RootedScript script(cx_, JS::Compile(cx_, options, source));
  if (!script) {
    done(step_failure(StepFailure::kCompileScript));
    return;
  }
  JS::RootedValue result(cx_);
  if (!JS_ExecuteScript(cx_, script, &result)) {
    done(step_failure(StepFailure::kRunScript));
    after_work();
    return;
  }
  auto finish = [this, await_completion, done = std::move(done)](Settled settled,
                                                                 JS::HandleValue value) mutable {
    if (settled == Settled::kInterrupted) return done(interrupted_failure(StepFailure::kRunScript));
    if (settled == Settled::kRejected) {
      return done(
          std::unexpected(StepFailure{StepFailure::kRunScript, describe_thrown(cx_, value)}));
    }
    JS::RootedValue settled_value(cx_, value);
    if (await_completion && settled_value.isObject()) {
      JS::RootedObject obj(cx_, &settled_value.toObject());
      JS::RootedIdVector keys(cx_);
      if (!::js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY, &keys))
        return done(step_failure(StepFailure::kListCompletionKeys));
      bool only_value = false;
      if (keys.length() == 1 && keys[0].isString()) {
        JS::RootedString key(cx_, keys[0].toString());
        if (!JS_StringEqualsLiteral(cx_, key, "value", &only_value)) {
          return done(step_failure(StepFailure::kListCompletionKeys));
        }
      }
      if (only_value && !JS_GetProperty(cx_, obj, "value", &settled_value)) {
        return done(step_failure(StepFailure::kReadCompletionValue));
      }
    }
    done(stringify(settled_value, StepFailure::kStringifyCompletion,
                   StepFailure::kReadCompletionJson));
  };
  if (await_completion && result.isObject() &&
      JS::IsPromiseObject(JS::RootedObject(cx_, &result.toObject()))) {
    JS::RootedObject promise(cx_, &result.toObject());
    await_promise(promise, std::move(finish));
  } else {
    finish(Settled::kFulfilled, result);
  }
  after_work();
}

JSObject* AsyncRuntime::Impl::resolve_module(JSContext* cx, JS::HandleValue referencing,
                                             JS::HandleObject request) {
  Impl* self = of(cx);
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, request));
  std::string base = referencing.isString() ? to_utf8(cx, referencing.toString()) : "";
  std::string name = normalize_module_name(base, to_utf8(cx, specifier));
  auto it = self->modules_.find(name);
  if (it == self->modules_.end()) {
    JS_ReportErrorUTF8(cx, "could not load module '%s'", name.c_str());
    return nullptr;
  }
  return *it->second.module;
}

}  // namespace tw::zodovud::js
