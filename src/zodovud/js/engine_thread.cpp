// The engine thread and the life of an instance: the process's engine start and stop, the
// thread each instance runs on, its creation and teardown, its limits and global, the interrupt,
// and the loop that drains promise jobs and resumes the operations that await them.
#include "zodovud/js/engine_impl.h"

#include "utils/process_memory.h"
#include "utils/thread_name.h"

#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace tw::zodovud::js {

namespace {

constexpr std::uint64_t kDefaultStackQuota = 256 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// ---- process state -------------------------------------------------------------------------

std::mutex g_process_mutex;
bool g_initialized = false;

// Engine threads still running; the engine is shut down only once none is left.
std::mutex g_threads_mutex;
std::condition_variable g_threads_cv;
int g_live_threads = 0;

// The parent runtime: created once on a thread of its own, it holds the self-hosted code and
// the permanent atoms that every instance's runtime shares, so that an instance does not
// compile or decode them again. It lives until the last engine thread has ended.
struct ParentRuntime {
  std::mutex mutex;
  std::condition_variable cv;
  JSRuntime* runtime = nullptr;
  bool ready = false;
  bool failed = false;
  bool stop = false;
  std::thread thread;
};
std::unique_ptr<ParentRuntime> g_parent;

struct HostPool {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread;
};
// Ends a helper thread of the process that waits on the helper's `cv` until `stop`.
template <class Helper>
void stop_and_join(Helper& helper) {
  {
    std::lock_guard lock(helper.mutex);
    helper.stop = true;
    helper.cv.notify_all();
  }
  helper.thread.join();
}

// Instances kept until shutdown_process.
std::mutex g_kept_mutex;
std::vector<std::shared_ptr<AsyncRuntime>> g_kept;

// The engine counts what an instance holds outside its GC heap, but holds it against no limit,
// and it collects (and so lets the host look) only when its own triggers say so, which may lie
// far beyond the limit. A tick asks every live instance to look at its figures at its next
// interrupt check, so that a script holding more than its limit fails within a tick.
constexpr auto kMemoryTick = std::chrono::milliseconds(10);

struct MemoryWatch {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<AsyncRuntime::Impl*> instances;
  bool stop = false;
  std::thread thread;
};
// Made by init_process, stopped by shutdown_process once no engine thread is left.
std::unique_ptr<MemoryWatch> g_watch;

void watch_main(MemoryWatch* w) {
  std::unique_lock lock(w->mutex);
  while (!w->stop) {
    if (w->instances.empty()) {
      w->cv.wait(lock, [w] { return w->stop || !w->instances.empty(); });
      continue;
    }
    w->cv.wait_for(lock, kMemoryTick, [w] { return w->stop; });
    for (auto* impl : w->instances)
      impl->request_memory_check(AsyncRuntime::Impl::kCheckTick);
  }
}

void watch_add(AsyncRuntime::Impl* impl) {
  if (!g_watch) return;
  std::lock_guard lock(g_watch->mutex);
  g_watch->instances.insert(impl);
  g_watch->cv.notify_all();
}

// Once it returns, the watch no longer reaches `impl`.
void watch_remove(AsyncRuntime::Impl* impl) {
  if (!g_watch) return;
  std::lock_guard lock(g_watch->mutex);
  g_watch->instances.erase(impl);
}

std::atomic<bool> g_release_after_teardown = false;

std::mutex g_host_mutex;
std::unique_ptr<HostPool> g_host_pool;
std::optional<boost::asio::any_io_executor> g_host_executor;

}  // namespace

Result<void> init_process() {
  std::lock_guard lock(g_process_mutex);
  if (g_initialized) return {};
  // Interpreters only. With the JIT backend every instance made a JIT runtime of its own: writing
  // its trampolines changed page protections, and each change, like the unmapping when the
  // instance went, stopped every thread of the process for a TLB shootdown, at every job's start
  // and end. Extension scripts are short glue between the program and its tools.
  JS::DisableJitBackend();
  // Compiled modules are transcoded only to be decoded by other runtimes of this process.
  JS::SetProcessBuildIdOp([](JS::BuildIdCharVector* id) { return id->append("tw", 2); });
  if (!JS_Init()) return fail("js-engine-init");
  auto parent = std::make_unique<ParentRuntime>();
  ParentRuntime* p = parent.get();
  p->thread = std::thread([p] {
    set_current_thread_name("js-parent-runtime");
    JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    bool ok = cx && JS::InitSelfHostedCode(cx);
    // Child runtimes read the stack format of their parent.
    if (ok) ::js::SetStackFormat(cx, ::js::StackFormat::V8);
    std::unique_lock lock(p->mutex);
    p->runtime = ok ? JS_GetRuntime(cx) : nullptr;
    p->failed = !ok;
    p->ready = true;
    p->cv.notify_all();
    p->cv.wait(lock, [p] { return p->stop; });
    if (cx) JS_DestroyContext(cx);
  });
  {
    std::unique_lock lock(p->mutex);
    p->cv.wait(lock, [p] { return p->ready; });
  }
  if (p->failed) {
    stop_and_join(*p);
    JS_ShutDown();
    return fail("js-engine-init");
  }
  g_parent = std::move(parent);
  g_watch = std::make_unique<MemoryWatch>();
  MemoryWatch* w = g_watch.get();
  w->thread = start_named_thread("js-memory-watch", [w] { watch_main(w); });
  g_initialized = true;
  open_spare_runtimes();
  return {};
}

void keep_until_shutdown(std::shared_ptr<AsyncRuntime> runtime) {
  std::lock_guard lock(g_kept_mutex);
  g_kept.push_back(std::move(runtime));
}

void shutdown_process() {
  close_spare_runtimes();
  {
    std::vector<std::shared_ptr<AsyncRuntime>> kept;
    std::lock_guard lock(g_kept_mutex);
    kept.swap(g_kept);
  }
  std::unique_ptr<HostPool> pool;
  {
    std::lock_guard lock(g_host_mutex);
    pool = std::move(g_host_pool);
    g_host_executor.reset();
  }
  if (pool) {
    pool->guard.reset();
    pool->io.stop();
    if (pool->thread.joinable()) pool->thread.join();
  }
  {
    std::unique_lock lock(g_threads_mutex);
    g_threads_cv.wait(lock, [] { return g_live_threads == 0; });
  }
  std::lock_guard lock(g_process_mutex);
  if (!g_initialized) return;
  if (g_watch) {
    stop_and_join(*g_watch);
    g_watch.reset();
  }
  if (g_parent) {
    stop_and_join(*g_parent);
    g_parent.reset();
  }
  JS_ShutDown();
  g_initialized = false;
}

void release_freed_after_teardown(bool on) {
  g_release_after_teardown.store(on, std::memory_order_relaxed);
}

void set_host_executor(boost::asio::any_io_executor executor) {
  std::lock_guard lock(g_host_mutex);
  g_host_executor = std::move(executor);
}

boost::asio::any_io_executor host_executor() {
  std::lock_guard lock(g_host_mutex);
  if (g_host_executor) return *g_host_executor;
  if (!g_host_pool) {
    g_host_pool = std::make_unique<HostPool>();
    auto* pool = g_host_pool.get();
    pool->thread = start_named_thread("js-host-tasks", [pool] { pool->io.run(); });
  }
  return g_host_pool->io.get_executor();
}

AsyncRuntime::Impl* AsyncRuntime::Impl::of(JSContext* cx) {
  return static_cast<Impl*>(JS_GetContextPrivate(cx));
}

// Any thread: queues `fn` on the engine thread unless the instance is closed.
bool AsyncRuntime::Impl::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  if (closed_) return false;
  boost::asio::post(io_, std::move(fn));
  return true;
}

// Any thread: stops a running script and fails operations waiting for promises.
void AsyncRuntime::Impl::cancel() {
  interrupt_requested_ = true;
  request_interrupt();
  post([this] {
    interrupt_requested_ = false;
    fail_awaits();
  });
}

void AsyncRuntime::Impl::request_interrupt() {
  std::lock_guard lock(cx_mutex_);
  if (cx_) JS_RequestInterruptCallback(cx_);
}

void AsyncRuntime::Impl::request_memory_check(MemoryCheck why) {
  memory_check_.fetch_or(why);
  request_interrupt();
}

void AsyncRuntime::Impl::start_thread(std::shared_ptr<Impl> self) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kEngineThreadStack);
  auto* arg = new std::shared_ptr<Impl>(std::move(self));
  {
    std::lock_guard lock(g_threads_mutex);
    ++g_live_threads;
  }
  int rc = pthread_create(&thread_, &attr, &Impl::thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    thread_started_ = false;
    std::lock_guard lock(g_threads_mutex);
    --g_live_threads;
    g_threads_cv.notify_all();
    return;
  }
  pthread_detach(thread_);
  thread_started_ = true;
}

// Called by the owner's destructor, on any thread. The engine thread frees the engine and
// ends by itself; the owner does not wait for it (shutdown_process does).
void AsyncRuntime::Impl::shut_down_from_owner() {
  closing_ = true;
  request_interrupt();
  std::lock_guard lock(post_mutex_);
  if (!closed_) {
    boost::asio::post(io_, [this] { begin_close(); });
  }
}

Result<void> AsyncRuntime::Impl::init_engine() {
  JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes, g_parent ? g_parent->runtime : nullptr);
  if (!cx) return fail(Error(kAllocationFailed).context("js-runtime-new"));
  {
    std::lock_guard lock(cx_mutex_);
    cx_ = cx;
  }
  JS_SetContextPrivate(cx, this);
  JS_SetNativeStackQuota(cx, kDefaultStackQuota);
  applied_.stack_quota = kDefaultStackQuota;
  if (!::js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
    destroy_engine();
    return fail(Error(kAllocationFailed).context("js-runtime-new"));
  }
  JS_AddInterruptCallback(cx, &Impl::on_interrupt);
  JS_SetGCCallback(cx, &Impl::on_gc, this);
  JS::SetModuleResolveHook(JS_GetRuntime(cx), &Impl::resolve_module);
  // import.meta is an object without members, as modules have no loader here.
  JS::SetModuleMetadataHook(JS_GetRuntime(cx),
                            [](JSContext*, JS::HandleValue, JS::HandleObject) { return true; });
  JS::SetHostCleanupFinalizationRegistryCallback(cx, &Impl::on_cleanup, this);
  ::js::SetStackFormat(cx, ::js::StackFormat::V8);
  applied_.memory_limit = JS::DefaultHeapMaxBytes;
  watch_add(this);
  return {};
}

void AsyncRuntime::Impl::set_memory_limit(std::uint64_t bytes) {
  std::uint64_t v = std::clamp<std::uint64_t>(bytes, kMemoryLimitFloor, 0xffffffffull);
  JS_SetGCParameter(cx_, JSGC_MAX_BYTES, static_cast<uint32_t>(v));
  applied_.memory_limit = v;
}

void AsyncRuntime::Impl::set_stack_quota(std::uint64_t bytes) {
  std::uint64_t q =
      bytes == 0 ? kUnlimitedStackQuota : std::clamp(bytes, kStackQuotaFloor, kUnlimitedStackQuota);
  JS_SetNativeStackQuota(cx_, static_cast<size_t>(q));
  applied_.stack_quota = q;
}

void AsyncRuntime::Impl::set_gc_threshold(std::uint64_t bytes) {
  std::uint64_t mib = std::clamp<std::uint64_t>((bytes + kMiB - 1) / kMiB, 1, 4095);
  JS_SetGCParameter(cx_, JSGC_ALLOCATION_THRESHOLD, static_cast<uint32_t>(mib));
  applied_.gc_threshold_mib = mib;
}

Result<void> AsyncRuntime::Impl::create_context() {
  if (global_) return fail("js-context-new: the context exists already");
  static const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};
  JS::RealmOptions options;
  options.creationOptions()
      .setSharedMemoryAndAtomicsEnabled(true)
      .setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome)
      .setIteratorHelpersEnabled(true);
  JS::RootedObject global(
      cx_, JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return allocation_failure();
  global_ = std::make_unique<JS::PersistentRootedObject>(cx_, global);
  JS::EnterRealm(cx_, global);
  realm_entered_ = true;
  // The standard classes resolve lazily through the global's class hooks, as they are first
  // used; the extras below are resolved once here and removed for good.
  // The engine's extras that extension scripts never had.
  for (const char* name : {"Proxy", "Intl", "WebAssembly", "uneval", "AsyncIterator"}) {
    if (!JS_DeleteProperty(cx_, global, name)) return allocation_failure();
  }
  if (!define_performance(global)) return allocation_failure();
  JS::RootedObject memory_info(cx_, ::js::gc::NewMemoryInfoObject(cx_));
  if (!memory_info) return allocation_failure();
  memory_info_ = std::make_unique<JS::PersistentRootedObject>(cx_, memory_info);
  time_origin_ = std::chrono::steady_clock::now();
  return {};
}

std::uint64_t AsyncRuntime::Impl::held_bytes() {
  std::uint64_t bytes = JS_GetGCParameter(cx_, JSGC_BYTES);
  if (!memory_info_) return bytes;
  JS::RootedObject info(cx_, *memory_info_);
  JSAutoRealm realm(cx_, info);
  // The sum over the runtime's zones of what the engine allocated for their things outside the
  // GC heap.
  JS::RootedValue malloc_bytes(cx_);
  if (!JS_GetProperty(cx_, info, "mallocBytes", &malloc_bytes)) {
    JS_ClearPendingException(cx_);
    return bytes;
  }
  if (malloc_bytes.isNumber() && malloc_bytes.toNumber() > 0) {
    bytes += static_cast<std::uint64_t>(malloc_bytes.toNumber());
  }
  return bytes;
}

bool AsyncRuntime::Impl::check_memory() {
  const int why = memory_check_.exchange(0);
  if (why == 0) return true;
  const std::uint64_t limit = applied_.memory_limit;
  const std::uint64_t room = limit / 16;
  // What a collection left must leave room: a heap kept fuller than that would be collected
  // over and over for a few bytes each time. Between collections garbage counts too, up to the
  // limit itself.
  const std::uint64_t allowed = (why & kCheckAfterCollection) ? limit - room : limit;
  if (held_bytes() <= allowed) return true;
  collecting_for_check_ = true;
  JS_GC(cx_);
  collecting_for_check_ = false;
  if (held_bytes() <= limit - room) return true;
  memory_exhausted_ = true;
  JS_ReportOutOfMemory(cx_);
  return false;
}

MemoryFigures AsyncRuntime::Impl::memory_usage() {
  MemoryFigures figures;
  figures.current = static_cast<std::int64_t>(held_bytes());
  figures.limit = JS_GetGCParameter(cx_, JSGC_MAX_BYTES);
  return figures;
}

// Drains promise jobs and finalisation callbacks, then resumes operations whose promises
// settled, until nothing moves.
void AsyncRuntime::Impl::after_work() {
  if (!cx_) return;
  for (;;) {
    ::js::RunJobs(cx_);
    run_cleanups();
    if (!settle_awaits()) break;
  }
  // An instance does not sit idle on more than its limit: what a script left beyond it (say,
  // the buffers of a failed attempt it caught) is collected now, not when a script next runs.
  if (held_bytes() > applied_.memory_limit) {
    collecting_for_check_ = true;
    JS_GC(cx_);
    collecting_for_check_ = false;
  }
}

void* AsyncRuntime::Impl::thread_main(void* arg) {
  std::shared_ptr<Impl> self = std::move(*static_cast<std::shared_ptr<Impl>*>(arg));
  delete static_cast<std::shared_ptr<Impl>*>(arg);
  set_current_thread_name("js-engine");
  try {
    self->io_.run();
  } catch (...) {
    // A throwing handler must not take the process down; the instance ends here.
  }
  self->destroy_engine();
  self.reset();
  // On this thread, which has nothing left to do: the release holds the heap for a few
  // milliseconds.
  if (g_release_after_teardown.load(std::memory_order_relaxed)) process_memory_release_freed();
  std::lock_guard lock(g_threads_mutex);
  --g_live_threads;
  g_threads_cv.notify_all();
  return nullptr;
}

void AsyncRuntime::Impl::begin_close() {
  closing_ = true;
  {
    std::lock_guard lock(post_mutex_);
    closed_ = true;
  }
  fail_awaits();
  for (const auto& weak : console_sinks_) {
    if (auto sink = weak.lock()) *sink = nullptr;
  }
  for (auto& [id, sleep] : sleeps_) {
    if (sleep.timer) sleep.timer->cancel();
  }
  guard_.reset();
}

void AsyncRuntime::Impl::destroy_engine() {
  {
    std::lock_guard lock(post_mutex_);
    closed_ = true;
  }
  watch_remove(this);
  awaits_.clear();
  sleeps_.clear();
  modules_.clear();
  precompiled_.reset();
  cleanups_.clear();
  pending_.reset();
  console_proto_.reset();
  memory_info_.reset();
  JSContext* cx = cx_;
  if (cx) JS_SetGCCallback(cx, nullptr, nullptr);
  if (cx && realm_entered_) {
    JS::LeaveRealm(cx, nullptr);
    realm_entered_ = false;
  }
  global_.reset();
  {
    std::lock_guard lock(cx_mutex_);
    cx_ = nullptr;
  }
  if (cx) JS_DestroyContext(cx);
}

Result<void> AsyncRuntime::Impl::allocation_failure() {
  JS_ClearPendingException(cx_);
  return fail(kAllocationFailed);
}

void AsyncRuntime::Impl::await_promise(JS::HandleObject promise, Continuation next) {
  if (JS::GetPromiseState(promise) != JS::PromiseState::Pending) {
    JS::RootedValue value(cx_, JS::GetPromiseResult(promise));
    next(JS::GetPromiseState(promise) == JS::PromiseState::Fulfilled ? Settled::kFulfilled
                                                                     : Settled::kRejected,
         value);
    return;
  }
  awaits_.push_back(
      Await{std::make_unique<JS::PersistentRootedObject>(cx_, promise), std::move(next)});
}

bool AsyncRuntime::Impl::settle_awaits() {
  bool progressed = false;
  for (auto it = awaits_.begin(); it != awaits_.end();) {
    JS::RootedObject promise(cx_, *it->promise);
    auto state = JS::GetPromiseState(promise);
    if (state == JS::PromiseState::Pending) {
      ++it;
      continue;
    }
    Continuation next = std::move(it->next);
    it = awaits_.erase(it);
    JS::RootedValue value(cx_, JS::GetPromiseResult(promise));
    next(state == JS::PromiseState::Fulfilled ? Settled::kFulfilled : Settled::kRejected, value);
    progressed = true;
  }
  return progressed;
}

void AsyncRuntime::Impl::fail_awaits() {
  auto awaits = std::move(awaits_);
  awaits_.clear();
  for (auto& a : awaits)
    a.next(Settled::kInterrupted, JS::UndefinedHandleValue);
}

void AsyncRuntime::Impl::run_cleanups() {
  while (!cleanups_.empty()) {
    auto fns = std::move(cleanups_);
    cleanups_.clear();
    for (auto& f : fns) {
      JS::RootedValue fn(cx_, JS::ObjectValue(**f));
      JS::RootedValue rval(cx_);
      if (!JS::Call(cx_, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &rval)) {
        JS_ClearPendingException(cx_);
      }
    }
    ::js::RunJobs(cx_);
  }
}

bool AsyncRuntime::Impl::on_interrupt(JSContext* cx) {
  Impl* self = of(cx);
  if (self->interrupt_requested_ || self->closing_) {
    self->terminated_by_interrupt_ = true;
    return false;
  }
  return self->check_memory();
}

void AsyncRuntime::Impl::on_gc(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
  auto* self = static_cast<Impl*>(data);
  // Nothing may run inside the collector: the figures are looked at once the script goes on.
  if (status != JSGC_END || self->collecting_for_check_) return;
  self->memory_check_.fetch_or(kCheckAfterCollection);
  JS_RequestInterruptCallback(cx);
}

void AsyncRuntime::Impl::on_cleanup(JSFunction* do_cleanup, JSObject*, void* data) {
  auto* self = static_cast<Impl*>(data);
  // Must not collect here: only record the function; it runs after the jobs.
  self->cleanups_.push_back(
      std::make_unique<JS::PersistentRootedObject>(self->cx_, JS_GetFunctionObject(do_cleanup)));
}

}  // namespace tw::zodovud::js
