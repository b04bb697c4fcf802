// The posting facade: every operation of `AsyncRuntime` becomes a body that runs on the
// instance's engine thread, with the result a closed instance gives.
#include "zodovud/js/engine_impl.h"

namespace tw::zodovud::js {

namespace {

// An operation whose body runs on the engine thread and calls `done` exactly once, maybe later.
// `closed` gives the result when the instance is gone.
template <class T, class Body, class Closed>
Op<T> make_op(const std::shared_ptr<AsyncRuntime::Impl>& impl, Body body, Closed closed) {
  auto start = [impl, body = std::move(body), closed](typename Op<T>::Done done) mutable {
    auto shared_done = std::make_shared<typename Op<T>::Done>(std::move(done));
    bool posted = impl->post([impl, body = std::move(body), shared_done, closed]() mutable {
      if (impl->closing()) {
        (*shared_done)(closed());
        return;
      }
      try {
        body(*impl, std::move(*shared_done));
      } catch (...) {
        // Engine calls do not throw; a host bug must not end the engine thread.
      }
    });
    if (!posted) (*shared_done)(closed());
  };
  std::weak_ptr<AsyncRuntime::Impl> weak = impl;
  auto cancel = [weak] {
    if (auto i = weak.lock()) i->cancel();
  };
  return Op<T>(std::move(start), std::move(cancel));
}

Error closed_error() {
  return Error("js-runtime-closed");
}
StepFailure closed_step() {
  return StepFailure{StepFailure::kInstanceEnded, error_failure("Interrupted")};
}

}  // namespace

std::string CaughtFailure::debug_text() const {
  switch (kind) {
    case Kind::kException:
      return "Exception(" + exception_record_text(message, stack) + ")";
    case Kind::kValue:
      return "Value(" + text + ")";
    case Kind::kError:
      return "Error(" + text + ")";
  }
  return "Error(" + text + ")";
}

namespace {

using Created = Result<std::shared_ptr<AsyncRuntime>>;

// Engine runtimes made ahead of their use, each untouched since its creation: a new instance
// takes one and the next is made behind it, so that the instance's creation does not wait for a
// thread and a runtime to be made. Nothing runs in a spare runtime before it is taken (it has no
// global yet), so an instance made from one is as fresh as one made on the spot.
constexpr std::size_t kSpareRuntimes = 2;

struct SpareRuntimes {
  std::mutex mutex;
  std::vector<std::shared_ptr<AsyncRuntime>> ready;
  std::size_t making = 0;
  // Between init_process and shutdown_process.
  bool open = false;
};

SpareRuntimes& spares() {
  static auto* pool = new SpareRuntimes;
  return *pool;
}

}  // namespace

// Starts an engine thread and creates the runtime there; `done` runs on that thread.
void AsyncRuntime::make(std::move_only_function<void(Created)> done) {
  auto impl = std::make_shared<Impl>();
  impl->start_thread(impl);
  if (!impl->thread_started()) {
    done(fail(Error::last_os().context("js-runtime-new")));
    return;
  }
  // The handle exists before the engine does, so that a failed start still ends the thread.
  std::shared_ptr<AsyncRuntime> runtime(new AsyncRuntime(impl));
  auto shared_done = std::make_shared<std::move_only_function<void(Created)>>(std::move(done));
  auto holder = std::make_shared<std::shared_ptr<AsyncRuntime>>(std::move(runtime));
  impl->post([impl_raw = impl.get(), shared_done, holder]() mutable {
    auto r = impl_raw->init_engine();
    if (!r) {
      // The handle is dropped here, on the engine thread, which then ends.
      (*shared_done)(Created(std::unexpected(std::move(r).error())));
      return;
    }
    (*shared_done)(Created(std::move(*holder)));
  });
}

void AsyncRuntime::make_spares() {
  SpareRuntimes& pool = spares();
  std::size_t wanted = 0;
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.open) return;
    wanted = kSpareRuntimes - std::min(kSpareRuntimes, pool.ready.size() + pool.making);
    pool.making += wanted;
  }
  for (std::size_t i = 0; i < wanted; ++i) {
    make([&pool](Created made) {
      std::shared_ptr<AsyncRuntime> dropped;
      std::lock_guard lock(pool.mutex);
      --pool.making;
      if (!made) return;
      if (pool.open)
        pool.ready.push_back(std::move(*made));
      else
        dropped = std::move(*made);
    });
  }
}

void open_spare_runtimes() {
  std::lock_guard lock(spares().mutex);
  spares().open = true;
}

void close_spare_runtimes() {
  std::vector<std::shared_ptr<AsyncRuntime>> dropped;
  std::lock_guard lock(spares().mutex);
  spares().open = false;
  dropped.swap(spares().ready);
}

Op<Created> AsyncRuntime::create() {
  auto start = [](Op<Created>::Done done) {
    std::shared_ptr<AsyncRuntime> spare;
    {
      std::lock_guard lock(spares().mutex);
      if (!spares().ready.empty()) {
        spare = std::move(spares().ready.back());
        spares().ready.pop_back();
      }
    }
    if (spare) {
      done(Created(std::move(spare)));
    } else {
      make(std::move(done));
    }
    make_spares();
  };
  return Op<Created>(std::move(start), {});
}

AsyncRuntime::~AsyncRuntime() {
  impl_->shut_down_from_owner();
}

bool AsyncRuntime::on_engine_thread() const {
  return impl_->on_thread();
}

std::function<void()> AsyncRuntime::interrupter() const {
  return [weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->cancel();
  };
}

boost::asio::any_io_executor AsyncRuntime::executor() const {
  return impl_->io_.get_executor();
}

Op<bool> AsyncRuntime::set_memory_limit(std::uint64_t bytes) {
  return make_op<bool>(
      impl_, [bytes](Impl& i, Op<bool>::Done done) { i.set_memory_limit(bytes), done(true); },
      [] { return false; });
}

Op<bool> AsyncRuntime::set_max_stack_size(std::uint64_t bytes) {
  return make_op<bool>(
      impl_, [bytes](Impl& i, Op<bool>::Done done) { i.set_stack_quota(bytes), done(true); },
      [] { return false; });
}

Op<bool> AsyncRuntime::set_gc_threshold(std::uint64_t bytes) {
  return make_op<bool>(
      impl_, [bytes](Impl& i, Op<bool>::Done done) { i.set_gc_threshold(bytes), done(true); },
      [] { return false; });
}

Op<AsyncRuntime::AppliedLimits> AsyncRuntime::applied_limits() {
  return make_op<AppliedLimits>(
      impl_, [](Impl& i, Op<AppliedLimits>::Done done) { done(i.applied()); },
      [] { return AppliedLimits{}; });
}

Op<Result<void>> AsyncRuntime::create_context() {
  return make_op<Result<void>>(
      impl_, [](Impl& i, Op<Result<void>>::Done done) { done(i.create_context()); },
      [] { return Result<void>(fail(closed_error())); });
}

Op<Result<void>> AsyncRuntime::install_sleep(std::string name) {
  return make_op<Result<void>>(
      impl_,
      [name = std::move(name)](Impl& i, Op<Result<void>>::Done done) {
        done(i.install_sleep(name));
      },
      [] { return Result<void>(fail(closed_error())); });
}

Op<Result<void>> AsyncRuntime::install_console(std::string name, ConsoleSink sink) {
  return make_op<Result<void>>(
      impl_,
      [name = std::move(name), sink = std::move(sink)](Impl& i,
                                                       Op<Result<void>>::Done done) mutable {
        done(i.install_console(name, std::move(sink)));
      },
      [] { return Result<void>(fail(closed_error())); });
}

Op<StepResult<>> AsyncRuntime::declare_module(std::string name, std::string text) {
  return make_op<StepResult<>>(
      impl_,
      [name = std::move(name), text = std::move(text)](Impl& i, Op<StepResult<>>::Done done) {
        done(i.declare_module(name, text));
      },
      [] { return StepResult<>(std::unexpected(closed_step())); });
}

Op<bool> AsyncRuntime::precompile_module(std::string name, std::string text) {
  return make_op<bool>(
      impl_,
      [name = std::move(name), text = std::move(text)](Impl& i, Op<bool>::Done done) {
        done(i.precompile_module(name, text));
      },
      [] { return false; });
}

Op<StepResult<>> AsyncRuntime::evaluate_module(std::string name, bool leave_rejection_pending) {
  return make_op<StepResult<>>(
      impl_,
      [name = std::move(name), leave_rejection_pending](Impl& i, Op<StepResult<>>::Done done) {
        i.evaluate_module(name, leave_rejection_pending, std::move(done));
      },
      [] { return StepResult<>(std::unexpected(closed_step())); });
}

Op<StepResult<>> AsyncRuntime::check_default_export_function(std::string name, std::string key) {
  return make_op<StepResult<>>(
      impl_,
      [name = std::move(name), key = std::move(key)](Impl& i, Op<StepResult<>>::Done done) {
        i.check_function(name, key, std::move(done));
      },
      [] { return StepResult<>(std::unexpected(closed_step())); });
}

Op<StepResult<std::optional<std::string>>> AsyncRuntime::call_default_export(
    std::string name, std::string key, std::vector<std::string> args_json) {
  using R = StepResult<std::optional<std::string>>;
  return make_op<R>(
      impl_,
      [name = std::move(name), key = std::move(key), args = std::move(args_json)](
          Impl& i, Op<R>::Done done) { i.call_default_export(name, key, args, std::move(done)); },
      [] { return R(std::unexpected(closed_step())); });
}

Op<StepResult<std::optional<std::string>>> AsyncRuntime::evaluate_script(std::string name,
                                                                         std::string code,
                                                                         bool await_completion) {
  using R = StepResult<std::optional<std::string>>;
  return make_op<R>(
      impl_,
      [name = std::move(name), code = std::move(code), await_completion](Impl& i,
                                                                         Op<R>::Done done) {
        i.evaluate_script(name, code, await_completion, std::move(done));
      },
      [] { return R(std::unexpected(closed_step())); });
}

Op<PendingValue> AsyncRuntime::take_pending() {
  return make_op<PendingValue>(
      impl_, [](Impl& i, Op<PendingValue>::Done done) { done(i.take_pending()); },
      [] { return PendingValue{}; });
}

Op<MemoryFigures> AsyncRuntime::memory_usage() {
  return make_op<MemoryFigures>(
      impl_, [](Impl& i, Op<MemoryFigures>::Done done) { done(i.memory_usage()); },
      [] { return MemoryFigures{}; });
}

}  // namespace tw::zodovud::js
