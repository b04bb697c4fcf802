/*
 * Keeps threads, queues, classes and windows in maps under one mutex and moves messages between
 * them. A post to a window finds the owning thread and appends to its queue; the owner takes the
 * message out in `get_message` and gives it to `dispatch_message`, which looks up the class
 * procedure. Calls sent from other threads wait in a second deque that `get_message` empties
 * first. Procedures and sent calls run with the mutex released, since they may call back into this
 * object and the mutex is not recursive. A thread must attach before it creates windows or reads
 * messages.
 */
#include "platform/msgloop/msgloop.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace tw::platform::msgloop {

// A null clipboard is accepted: no listener is registered, and no update messages are posted.
MessageSystem::MessageSystem(std::shared_ptr<clipboard::Clipboard> clipboard)
    : clipboard_(std::move(clipboard)) {
  if (clipboard_)
    clipboard_listener_ =
        clipboard_->add_change_listener([this](std::uint64_t) { on_clipboard_change(); });
}

// The listener captured `this`, so it must be taken off before the members it uses are destroyed.
MessageSystem::~MessageSystem() {
  if (clipboard_) clipboard_->remove_change_listener(clipboard_listener_);
}

// The caller must hold `mutex_`. None means that the calling thread is not attached.
std::optional<std::uint32_t> MessageSystem::current_thread_locked() const {
  const auto it = thread_ids_.find(std::this_thread::get_id());
  if (it == thread_ids_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t MessageSystem::attach_thread() {
  std::lock_guard lock(mutex_);
  // Attaching twice answers the same id and keeps the queue. After a detach the thread gets a new
  // id, as `next_thread_` only counts up.
  if (auto id = current_thread_locked()) return *id;
  const std::uint32_t id = next_thread_++;
  thread_ids_.emplace(std::this_thread::get_id(), id);
  queues_.emplace(id, std::make_shared<Queue>());
  return id;
}

void MessageSystem::detach_thread() {
  std::lock_guard lock(mutex_);
  const auto id = current_thread_locked();
  if (!id) return;
  thread_ids_.erase(std::this_thread::get_id());
  const auto queue = queues_.find(*id);
  if (queue == queues_.end()) return;
  // Senders blocked in `send_to_thread` hold their own pointer to this queue, so they can still
  // read the flag after the erase below. Calls that have not started are dropped here and their
  // senders report failure.
  queue->second->ended = true;
  queue->second->sent.clear();
  queue->second->ready.notify_all();
  queues_.erase(queue);
  sent_done_.notify_all();
}

// Sent calls run before posted messages are looked at, even ones posted earlier, and do not make
// the function return. With two calls and one message waiting, both calls run and then the message
// is handed out.
bool MessageSystem::get_message(Message& out) {
  std::unique_lock lock(mutex_);
  const auto id = current_thread_locked();
  if (!id) return false;
  // The shared pointer keeps the queue alive if a sent call detaches this thread; the wait then
  // ends through `ended` instead of touching a freed queue.
  const std::shared_ptr<Queue> queue = queues_.at(*id);
  for (;;) {
    queue->ready.wait(
        lock, [&] { return queue->ended || !queue->messages.empty() || !queue->sent.empty(); });
    if (queue->sent.empty()) break;
    const std::shared_ptr<SentCall> sent = queue->sent.front();
    queue->sent.pop_front();
    // The call may post, send or create windows, which would deadlock with the mutex held.
    lock.unlock();
    sent->call();
    lock.lock();
    sent->done = true;
    // All senders wait on one condition variable, so waking a single one could pick a sender whose
    // call is not done.
    sent_done_.notify_all();
  }
  if (queue->messages.empty()) return false;
  out = queue->messages.front();
  queue->messages.pop_front();
  // The quit message is removed from the queue and copied to `out` as well, so the caller can read
  // the exit code from `wparam`.
  return out.message != kQuit;
}

// Requires `mutex_` to be held. Messages go to the back, so a quit message is seen only after
// those posted before it.
Result<void> MessageSystem::post_locked(std::uint32_t thread, Message message) {
  const auto it = queues_.find(thread);
  if (it == queues_.end() || it->second->ended)
    return fail(fmt::format("the message queue of thread {} is gone", thread));
  it->second->messages.push_back(message);
  // One wake-up is enough because only the owning thread waits on `ready`.
  it->second->ready.notify_one();
  return {};
}

Result<void> MessageSystem::post_thread_message(std::uint32_t thread, std::uint32_t message,
                                                std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(mutex_);
  return post_locked(thread, {.window = 0, .message = message, .wparam = wparam, .lparam = lparam});
}

// Does nothing when the calling thread is not attached.
void MessageSystem::post_quit_message(int exit_code) {
  std::lock_guard lock(mutex_);
  if (const auto id = current_thread_locked())
    (void)post_locked(*id, {.message = kQuit, .wparam = static_cast<std::uintptr_t>(exit_code)});
}

Result<void> MessageSystem::send_to_thread(std::uint32_t thread, std::function<void()> call) {
  std::unique_lock lock(mutex_);
  // Queueing a call to oneself would wait forever, as this thread could not reach `get_message`.
  // An unattached caller compares unequal to every id and takes the queued path.
  if (current_thread_locked() == thread) {
    lock.unlock();
    call();
    return {};
  }
  const auto it = queues_.find(thread);
  if (it == queues_.end() || it->second->ended)
    return fail(fmt::format("the message queue of thread {} is gone", thread));
  const std::shared_ptr<Queue> queue = it->second;
  auto sent = std::make_shared<SentCall>(SentCall{.call = std::move(call)});
  queue->sent.push_back(sent);
  queue->ready.notify_one();
  // Blocks until the target pumps or detaches; there is no timeout. Two threads that send to each
  // other still need one of them to be inside `get_message`.
  sent_done_.wait(lock, [&] { return sent->done || queue->ended; });
  if (!sent->done) return fail(fmt::format("the message queue of thread {} is gone", thread));
  return {};
}

Result<void> MessageSystem::register_class(WindowClass window_class) {
  std::lock_guard lock(mutex_);
  // The exchange hands out the injected text and clears it, so one fault fails exactly one call.
  // It comes before the duplicate check and leaves `classes_` unchanged.
  if (fail_next_registration_) return fail(*std::exchange(fail_next_registration_, std::nullopt));
  if (classes_.contains(window_class.name))
    return fail(fmt::format("the window class {} is already registered", window_class.name));
  classes_.emplace(std::move(window_class.name), std::move(window_class.procedure));
  return {};
}

Result<WindowId> MessageSystem::create_window(const std::string& class_name,
                                              WindowAttributes attributes) {
  std::lock_guard lock(mutex_);
  if (fail_next_creation_) return fail(*std::exchange(fail_next_creation_, std::nullopt));
  if (throw_next_creation_)
    throw std::runtime_error(*std::exchange(throw_next_creation_, std::nullopt));
  const auto thread = current_thread_locked();
  if (!thread) return fail("the creating thread has no message queue");
  if (!classes_.contains(class_name))
    return fail(fmt::format("the window class {} is not registered", class_name));
  // Ids start at 1 and are not reused, which keeps 0 free for thread messages. A failed creation
  // returns or throws before this line and uses up no id.
  const WindowId id = next_window_++;
  windows_.emplace(id, WindowState{class_name, *thread, attributes});
  return id;
}

// May be called from a thread other than the owner; the procedure then runs on the caller's
// thread, without passing through a queue.
Result<void> MessageSystem::destroy_window(WindowId window) {
  WindowProcedure procedure;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(window);
    if (it == windows_.end()) return fail(fmt::format("no window {}", window));
    procedure = classes_.at(it->second.class_name);
    // The window is erased before the procedure runs, so a lookup of its id from inside the
    // procedure finds nothing. Messages already queued for it stay queued and fail in
    // `dispatch_message`.
    windows_.erase(it);
    clipboard_listeners_.erase(window);
    failing_posts_.erase(window);
  }
  if (procedure) procedure(window, {.window = window, .message = kNcDestroy});
  return {};
}

Result<void> MessageSystem::post_message(WindowId window, std::uint32_t message,
                                         std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(window);
  if (it == windows_.end()) return fail(fmt::format("no window {}", window));
  if (failing_posts_.contains(window))
    return fail(fmt::format("posting to window {} failed", window));
  return post_locked(it->second.thread,
                     {.window = window, .message = message, .wparam = wparam, .lparam = lparam});
}

Result<std::intptr_t> MessageSystem::dispatch_message(const Message& message) {
  WindowProcedure procedure;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(message.window);
    if (it == windows_.end()) return fail(fmt::format("no window {}", message.window));
    // A thread without a queue has no id and is refused as well.
    if (current_thread_locked() != it->second.thread)
      return fail(fmt::format("window {} belongs to another thread", message.window));
    // Copied so that it can be called after the lock is released. A class registered without a
    // procedure answers 0.
    procedure = classes_.at(it->second.class_name);
  }
  return procedure ? procedure(message.window, message) : 0;
}

std::optional<WindowAttributes> MessageSystem::attributes(WindowId window) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second.attributes;
}

Result<void> MessageSystem::set_attributes(WindowId window, WindowAttributes attributes) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(window);
  if (it == windows_.end()) return fail(fmt::format("no window {}", window));
  it->second.attributes = attributes;
  return {};
}

std::optional<std::uint32_t> MessageSystem::window_thread(WindowId window) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  return it->second.thread;
}

// Ids only grow and the map is sorted by them, so the order is the order of creation.
std::vector<WindowId> MessageSystem::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowId> out;
  out.reserve(windows_.size());
  for (const auto& [id, window] : windows_)
    out.push_back(id);
  return out;
}

Result<void> MessageSystem::add_clipboard_format_listener(WindowId window) {
  std::lock_guard lock(mutex_);
  if (fail_next_listener_) return fail(*std::exchange(fail_next_listener_, std::nullopt));
  if (!windows_.contains(window)) return fail(fmt::format("no window {}", window));
  // A set, so adding a window twice still gives one update per clipboard change.
  clipboard_listeners_.insert(window);
  return {};
}

Result<void> MessageSystem::remove_clipboard_format_listener(WindowId window) {
  std::lock_guard lock(mutex_);
  if (clipboard_listeners_.erase(window) == 0)
    return fail(fmt::format("window {} does not listen to the clipboard", window));
  return {};
}

// Must not be called with `mutex_` held. Updates are not merged: three changes queue three
// messages for a listening window. A post that fails, for example because the owner has detached,
// is ignored and the other windows still get theirs.
void MessageSystem::on_clipboard_change() {
  std::lock_guard lock(mutex_);
  for (const WindowId window : clipboard_listeners_) {
    const auto it = windows_.find(window);
    if (it == windows_.end() || failing_posts_.contains(window)) continue;
    (void)post_locked(it->second.thread, {.window = window, .message = kClipboardUpdate});
  }
}

void MessageSystem::fail_next_class_registration(std::string system_text) {
  std::lock_guard lock(mutex_);
  fail_next_registration_ = std::move(system_text);
}

void MessageSystem::fail_next_window_creation(std::string system_text) {
  std::lock_guard lock(mutex_);
  fail_next_creation_ = std::move(system_text);
}

void MessageSystem::throw_in_next_window_creation(std::string what) {
  std::lock_guard lock(mutex_);
  throw_next_creation_ = std::move(what);
}

void MessageSystem::fail_next_clipboard_listener(std::string system_text) {
  std::lock_guard lock(mutex_);
  fail_next_listener_ = std::move(system_text);
}

// Unlike the one-time faults, this lasts until the window is destroyed. It affects posts to the
// window, including clipboard updates, but not direct dispatch.
void MessageSystem::fail_posts_to(WindowId window) {
  std::lock_guard lock(mutex_);
  failing_posts_.insert(window);
}

}  // namespace tw::platform::msgloop
