/*
 * Keeps one running instance per user and identifier, and supplies window geometry, URL schemes,
 * system facts, drag records and link opening to the shell. A start either becomes the listener on
 * a Unix socket, or hands its arguments and working directory to the instance that already
 * listens, or gives up when that instance stays silent. Window geometry is loaded at initialise,
 * updated in memory by window events, and written on a close request, on an explicit save and at
 * exit. Deep links are registered by writing desktop files; the same scheme parser decides what
 * the opener may pass on. URL handlers run with the plugin's mutex released, so a handler may
 * register another.
 */
#include "platform/shell/plugins.h"

#include "platform/shell/path_resolver.h"
#include "utils/desktop_entry.h"
#include "utils/wire/json_reader.h"
#include "utils/wire/wire.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to the spawned opener, which so runs with this process's environment.
extern char** environ;

namespace tw::platform::shell {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using local_stream = asio::local::stream_protocol;

namespace {

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the caller must now close the descriptor, and the destructor finds -1 and
  // does nothing.
  int release() { return std::exchange(fd, -1); }
};

// The kernel recorded these values when the peer called connect or listen, so they do not depend
// on anything the peer sends. Asked from the connecting side, the pid is that of the process that
// called listen.
std::optional<ucred> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

std::optional<uid_t> peer_uid(int fd) {
  const auto cred = peer_credentials(fd);
  if (!cred) return std::nullopt;
  return cred->uid;
}

// A zero timeval means "no limit" to the socket options this is used for, so anything under a
// millisecond is raised to one. 1500 ms becomes 1 s and 500000 us.
timeval as_timeval(std::chrono::milliseconds d) {
  if (d < std::chrono::milliseconds(1)) d = std::chrono::milliseconds(1);
  return {static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

// Takes the start lock (a record lock over the whole file) within `wait`; false when another
// process holds it all that time, with `holder` set to that process.
Result<bool> take_start_lock(int fd, std::chrono::milliseconds wait, pid_t& holder) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Start and length stay zero, and a zero length reaches to the end of the file however far it
  // grows.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_SETLK, &whole) == 0) return true;
    // EACCES and EAGAIN both mean that another process has the lock, and EINTR is simply tried
    // again. Any other error would not go away by waiting.
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      return fail(Error::last_os().context("single-instance-lock"));
    }
    // Tested after the attempt, so even a wait of zero tries the lock once.
    if (std::chrono::steady_clock::now() >= deadline) {
      // F_GETLK overwrites the probe with the lock that is in the way. If it was released in the
      // meantime the type is F_UNLCK, and holder keeps the value the caller gave it.
      struct flock probe = whole;
      if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The lock file holds the pid of the instance that listens, for a start that cannot reach it.
void write_listener_pid(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // Failures are ignored because the pid only serves a message; listening works without it.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

// The buffer starts zeroed and its last byte is never read into, so the text is terminated.
// "4321\n" gives 4321; an empty or unreadable file gives 0, which stands for an unknown pid.
pid_t read_listener_pid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
}

// The text goes to a temporary file in the target's own folder and is then renamed over the
// target. Staying in one folder keeps the rename within one file system, where it replaces the old
// file in one step: a reader finds the old text or the new one, never half of either. When the
// write fails, the old file is untouched.
Result<void> write_file_atomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(Error::os(ec.value()).context("create-dir path=" + file.parent_path().string()));
  const fs::path tmp = file.parent_path() / (".tarnwhistle-tmp-" + file.filename().string());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, since an error in writing buffered text (a full disk) would
    // otherwise show only when the stream closes, after the test. The block ends before the rename
    // so that the file is closed by then.
    out.flush();
    if (!out) return fail("write-failed path=" + tmp.string());
  }
  fs::rename(tmp, file, ec);
  if (ec) return fail(Error::os(ec.value()).context("rename-failed path=" + file.string()));
  return {};
}

}  // namespace

// ---- single instance ------------------------------------------------------------------------

Result<fs::path> single_instance_directory(const std::string& identifier) {
  const uid_t uid = ::getuid();
  // The runtime folder is used only if it is absolute, exists and belongs to this user. Otherwise
  // the search goes on in /tmp and is not an error.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') {
    struct stat st {};
    if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return fs::path(rt);
  }
  // For "com.tarnwhistle" and uid 1000 this is /tmp/com.tarnwhistle-1000. A folder left by an
  // earlier start is accepted by the mkdir below and then has to pass the same checks as a new
  // one.
  const fs::path dir = fmt::format("/tmp/{}-{}", identifier, uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error::last_os().context("single-instance-create-dir path=" + dir.string()));
  struct stat st {};
  // lstat describes a link itself, where stat would follow it and report the owner and mode of its
  // target.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(Error::last_os().context("single-instance-stat-dir path=" + dir.string()));
  // Someone else's folder (or a link planted in /tmp) would let them answer for us.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return fail("single-instance-unsafe-dir path=" + dir.string());
  return dir;
}

// The listening side, which takes over the descriptor it is given. Pending callbacks hold a shared
// pointer to it, so it can outlive the plugin's own reference; the application is held by plain
// reference and has to outlive those callbacks.
struct SingleInstancePlugin::Listener : std::enable_shared_from_this<Listener> {
  Listener(asio::any_io_executor ex, int fd, App& a, SecondLaunchHandler h,
           std::chrono::milliseconds request_limit)
      : acceptor(ex, local_stream(), fd),
        app(a),
        handler(std::move(h)),
        request_timeout(request_limit) {}

  // One accept is pending at a time and its completion starts the next, also after an error, so a
  // single bad connection does not end the listening.
  void accept() {
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code ec, local_stream::socket socket) {
          // Both tests are needed: an accept that had already completed when the acceptor was
          // closed arrives here without operation_aborted.
          if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
          if (!ec) self->serve(std::make_shared<local_stream::socket>(std::move(socket)));
          self->accept();
        });
  }

  // Reads one line of JSON, passes it to the handler and answers "ok". On every early return the
  // last reference to the socket goes and closes it; the other start then reads an end of stream
  // instead of an answer and reports that the instance does not answer.
  void serve(std::shared_ptr<local_stream::socket> socket) {
    const auto uid = peer_uid(socket->native_handle());
    if (!uid || *uid != ::getuid()) {
      spdlog::warn("single-instance: refused a connection from another user");
      return;
    }
    // Caps a request at 1048576 bytes; a line that has not ended by then finishes the read with an
    // error.
    auto buffer = std::make_shared<asio::streambuf>(1 << 20);
    // The whole line within the limit: a start sends it at once.
    auto deadline = std::make_shared<asio::steady_timer>(acceptor.get_executor(), request_timeout);
    // Closing the socket is what makes the pending read fail. An error code here means the timer
    // was cancelled because the read finished first.
    deadline->async_wait([socket](boost::system::error_code ec) {
      if (ec) return;
      boost::system::error_code ignored;
      socket->close(ignored);
    });
    asio::async_read_until(
        *socket, *buffer, '\n',
        [self = shared_from_this(), socket, buffer, deadline](boost::system::error_code ec,
                                                              std::size_t n) {
          deadline->cancel();
          if (ec) return;
          // n counts up to and including the newline; the buffer may already hold bytes beyond it,
          // which are left out.
          std::string line(asio::buffers_begin(buffer->data()),
                           asio::buffers_begin(buffer->data()) + static_cast<std::ptrdiff_t>(n));
          std::vector<std::string> args;
          std::string cwd;
          // The strict reader holds the message to its nesting limit as it reads it.
          auto message = wire::read_json<Json>(line);
          if (!message) {
            spdlog::warn("single-instance: unreadable message from a second launch: {}",
                         message.error().message());
            return;
          }
          // A missing key or a value of the wrong type throws. Both fields are read before the
          // handler is called, so it never gets half a message.
          try {
            args = message->at("args").get<std::vector<std::string>>();
            cwd = message->at("cwd").get<std::string>();
          } catch (const std::exception& e) {
            spdlog::warn("single-instance: unreadable message from a second launch: {}", e.what());
            return;
          }
          // The acceptor runs on the main loop, so the handler is on the main thread already.
          if (self->handler) self->handler(self->app, std::move(args), std::move(cwd));
          // Sent after the handler has returned, because the other start exits on it. The callback
          // holds the text and the socket until the write is done.
          auto ack = std::make_shared<std::string>("ok\n");
          asio::async_write(*socket, asio::buffer(*ack),
                            [socket, ack](boost::system::error_code, std::size_t) {});
        });
  }

  local_stream::acceptor acceptor;
  App& app;
  SecondLaunchHandler handler;
  // Limits the reading of the request only; the time the handler takes is not counted.
  const std::chrono::milliseconds request_timeout;
};

SingleInstancePlugin::SingleInstancePlugin(SecondLaunchHandler handler,
                                           SingleInstanceOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  // _Exit skips destructors and exit handlers, so buffered output has to be flushed by hand. A
  // caller's own hook may return, and initialise then returns success with primary_ false.
  if (!options_.exit_after_forwarding)
    options_.exit_after_forwarding = [] {
      std::fflush(nullptr);
      std::_Exit(0);
    };
  // The same way out with status 1, so that whoever ran the program can tell it from a forwarded
  // start.
  if (!options_.exit_unanswered)
    options_.exit_unanswered = [](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    };
}

// Once there is a listener its acceptor owns the descriptor, and closing listen_fd_ too would
// close it twice. The socket file is not removed here but on the exit event.
SingleInstancePlugin::~SingleInstancePlugin() {
  if (listener_) {
    boost::system::error_code ec;
    listener_->acceptor.close(ec);
  } else if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

// Takes the start lock, tries to connect, and then either forwards to the instance that accepted
// or replaces the socket and listens. The lock is held from the first look to the finished
// listener, so two starts cannot both find nobody and both listen.
Result<void> SingleInstancePlugin::initialise(App& app) {
  const std::string& id = app.context().identity.identifier;
  const fs::path dir =
      options_.directory ? *options_.directory : TW_TRY(single_instance_directory(id));
  socket_path_ = dir / (id + ".sock");
  const fs::path lock_path = dir / (id + ".lock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The field needs room for the closing NUL: on Linux it has 108 bytes, so a path of 107 still
  // fits and one of 108 is refused. The copy below takes that NUL along.
  if (socket_path_.native().size() >= sizeof addr.sun_path)
    return fail("single-instance-socket-path-too-long path=" + socket_path_.string());
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.native().size() + 1);

  // The lock makes "is somebody listening? if not, listen" one step across processes. A start
  // that holds it and then stops (a frozen process) must not hold every later start for ever.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // The descriptor is also the lifetime of the lock: closing it, at any return or by hand, lets
  // the next start go on.
  if (lock.fd < 0) return fail(Error::last_os().context("single-instance-lock-open"));
  // Stays 0 when the holder cannot be determined.
  pid_t lock_holder = 0;
  if (!TW_TRY(take_start_lock(lock.fd, options_.answer_timeout, lock_holder))) {
    return not_answering(lock_holder);
  }

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return fail(Error::last_os().context("single-instance-socket"));
  // Bounds the connect to an instance whose backlog is full, and the send.
  const auto deadline = std::chrono::steady_clock::now() + options_.answer_timeout;
  const timeval send_limit = as_timeval(options_.answer_timeout);
  ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  // Success only means that the kernel queued the connection. A frozen instance still gets this
  // far, which is why an answer is waited for below.
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const auto peer = peer_credentials(client.fd);
    // Checked before anything is sent, so the arguments and the folder do not go to a process of
    // another user.
    if (!peer || peer->uid != ::getuid()) return fail("single-instance-peer-uid-mismatch");
    std::error_code ec;
    // With the error code overload a working folder that has been deleted gives an empty text
    // instead of an exception.
    const Json message{{"args", app.args()}, {"cwd", fs::current_path(ec).string()}};
    // dump writes a newline inside a string as an escape, so the only real one is the end mark
    // that the listener reads up to.
    const std::string line = message.dump() + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(client.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // The send limit ran out: the instance is there but does not read.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return not_answering(peer->pid);
      if (n <= 0) return fail(Error::last_os().context("single-instance-forward"));
      sent += static_cast<std::size_t>(n);
    }
    // The arguments count as taken once the instance has handed them to its handler and said so.
    // (A stop and continue of this process also ends the wait, with EINTR: the deadline stays.)
    char ack[8];
    // Stays -1 if the deadline passed while sending, which then counts as no answer.
    ssize_t got = -1;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
      // Each round waits only for what is left, so repeated interruptions cannot stretch the
      // total. Rounding up turns a remaining 0.4 ms into 1 ms rather than zero.
      const timeval ack_limit =
          as_timeval(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &ack_limit, sizeof ack_limit);
      got = ::recv(client.fd, ack, sizeof ack, 0);
      // The kernel's time-out counts in its own ticks and can end a little before the deadline:
      // the rest is waited out, so that a slow instance gets the whole time it was promised.
      if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    // Zero is an end of stream: the instance closed the connection without taking the message.
    if (got <= 0) return not_answering(peer->pid);
    // The lock is given up before the exit hook runs, so a hook that is slow or returns does not
    // hold up other starts.
    primary_ = false;
    ::close(lock.release());
    options_.exit_after_forwarding();
    return {};
  }
  // The backlog stayed full for the whole limit. No connection exists to ask for credentials, so
  // the pid comes from the lock file. errno is still the one from connect; a call placed in
  // between could change it.
  if (errno == EAGAIN) return not_answering(read_listener_pid(lock.fd));
  // ECONNREFUSED is a socket file that nobody listens on, ENOENT no file at all. Only these two
  // show that the place is free.
  if (errno != ECONNREFUSED && errno != ENOENT)
    return fail(Error::last_os().context("single-instance-connect"));

  // Nobody answers: a socket left by a crashed instance is taken over.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT)
    return fail(Error::last_os().context("single-instance-remove-stale"));
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return fail(Error::last_os().context("single-instance-socket"));
  if (::bind(server.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(Error::last_os().context("single-instance-bind"));
  ::chmod(socket_path_.c_str(), 0600);
  if (::listen(server.fd, 16) != 0) return fail(Error::last_os().context("single-instance-listen"));
  // Moves from the local guard to the member, so that the destructor can close it if no listener
  // comes to be.
  listen_fd_ = server.release();
  primary_ = true;
  // Written while the start lock is still held, so a later start cannot read the pid before it is
  // there.
  write_listener_pid(lock.fd);
  listener_ = std::make_shared<Listener>(app.main_executor(), listen_fd_, app, handler_,
                                         options_.request_timeout);
  // A separate call because shared_from_this does not work inside the constructor. Connections
  // made before the main loop runs wait in the backlog.
  listener_->accept();
  return {};
}

// The default hook ends the process, so the error is returned only when a replaced hook comes
// back. initialise then fails and the start does not go on as a second instance.
Result<void> SingleInstancePlugin::not_answering(pid_t pid) {
  const std::string message =
      fmt::format("another instance is running but does not answer (pid {})", pid);
  primary_ = false;
  options_.exit_unanswered(message);
  return fail(message);
}

void SingleInstancePlugin::on_ready(App&) {}

void SingleInstancePlugin::on_run_event(App&, const RunEvent& e) {
  // Only the instance that listens may remove the socket file; a forwarding start that did so
  // would cut the running one off from later starts.
  if (e.kind != RunEventKind::kExit || !primary_ || !listener_) return;
  boost::system::error_code ec;
  listener_->acceptor.close(ec);
  ::unlink(socket_path_.c_str());
  // A repeated exit event must not remove the socket that a newer instance may have put there
  // since.
  primary_ = false;
}

// ---- window state ---------------------------------------------------------------------------

WindowStatePlugin::WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {
  // Without a filter all windows are remembered.
  if (!options_.filter) options_.filter = [](std::string_view) { return true; };
}

// No problem here stops the start. Without a place for the file, file_ stays empty and save does
// nothing; a missing file is the normal first run, and JSON that is not an object is passed over.
Result<void> WindowStatePlugin::initialise(App& app) {
  auto file = app.path_resolver().resolve(options_.file_name, BaseDirectory::kAppLocalData);
  if (!file) {
    spdlog::warn("window-state: no place for {}: {}", options_.file_name, file.error().full_text());
    return {};
  }
  file_ = *file;
  std::ifstream in(file_);
  if (!in) return {};
  try {
    Json j = Json::parse(in);
    // Copied and written out later, both recursively.
    if (j.is_object() && wire::check_nesting(j)) saved_ = std::move(j);
  } catch (const std::exception& e) {
    // A damaged file only loses the saved geometry.
    spdlog::warn("window-state: ignoring unreadable {}: {}", file_.string(), e.what());
  }
  return {};
}

void WindowStatePlugin::on_window_created(App&, Window& w) {
  if (!options_.filter(w.label())) return;
  Json entry;
  {
    std::lock_guard lock(mutex_);
    if (!saved_.contains(w.label()) || !saved_[w.label()].is_object()) return;
    // Copied so that the mutex is free before the setters run: one that raised a move or resize
    // event at once would lead to remember, which locks it again.
    entry = saved_[w.label()];
  }
  namespace f = window_state_flags;
  const auto flags = options_.flags;
  auto num = [&](const char* k) { return entry.value(k, 0.0); };
  // Used only as a pair, since a lone width would set the height to 0.
  if ((flags & f::kSize) && entry.contains("width") && entry.contains("height"))
    (void)w.set_size({num("width"), num("height")});
  if ((flags & f::kPosition) && entry.contains("x") && entry.contains("y"))
    (void)w.set_position({num("x"), num("y")});
  // A missing key is applied as false here and for full screen, whereas size, position and
  // visibility are left as created when theirs are missing.
  if (flags & f::kMaximized) (void)w.set_maximized(entry.value("maximized", false));
  if (flags & f::kFullscreen) (void)w.set_fullscreen(entry.value("fullscreen", false));
  if ((flags & f::kVisible) && entry.contains("visible"))
    (void)(entry.value("visible", true) ? w.show() : w.hide());
}

// Updates memory only. Fields whose flag is off keep what the file held, so they survive the next
// save.
void WindowStatePlugin::remember(const Window& w) {
  namespace f = window_state_flags;
  const auto s = w.snapshot();
  // A destroyed window no longer has real geometry, and its last good entry must stay.
  if (s.destroyed) return;
  std::lock_guard lock(mutex_);
  Json& e = saved_[s.label];
  // A new label starts as null, and a damaged file may hold some other type; both become an empty
  // object before fields are set.
  if (!e.is_object()) e = Json::object();
  if (options_.flags & f::kSize) {
    e["width"] = s.inner_size.width;
    e["height"] = s.inner_size.height;
  }
  if (options_.flags & f::kPosition) {
    e["x"] = s.position.x;
    e["y"] = s.position.y;
  }
  if (options_.flags & f::kMaximized) e["maximized"] = s.maximized;
  if (options_.flags & f::kFullscreen) e["fullscreen"] = s.fullscreen;
  if (options_.flags & f::kVisible) e["visible"] = s.visible;
}

void WindowStatePlugin::on_window_event(App& app, Window& w, const WindowEvent& e) {
  if (!options_.filter(w.label())) return;
  switch (e.kind) {
    // These come in quick series while a window is dragged, so nothing is written to disk yet.
    case WindowEventKind::kResized:
    case WindowEventKind::kMoved:
      remember(w);
      break;
    // The window may be gone by the time of the exit event, so its state is taken and written now.
    case WindowEventKind::kCloseRequested:
      remember(w);
      if (auto r = save(app); !r) spdlog::warn("window-state: {}", r.error().full_text());
      break;
    default:
      break;
  }
}

void WindowStatePlugin::on_run_event(App& app, const RunEvent& e) {
  if (e.kind != RunEventKind::kExit) return;
  if (auto r = save(app); !r) spdlog::warn("window-state: {}", r.error().full_text());
}

// Refreshes the entries of the windows that still exist, then writes all entries, including those
// of windows closed earlier.
Result<void> WindowStatePlugin::save(App& app) {
  if (file_.empty()) return {};
  // remember locks the mutex itself, so this loop has to end before the lock below is taken.
  for (const auto& w : app.windows())
    if (options_.filter(w.label())) remember(w);
  std::string text;
  {
    // Held only while the text is made; the slow disk write happens after it.
    std::lock_guard lock(mutex_);
    text = saved_.dump(2);
  }
  return write_file_atomically(file_, text);
}

// ---- deep links -----------------------------------------------------------------------------

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

Result<void> DeepLinkPlugin::initialise(App& app) {
  app_ = &app;
  {
    std::lock_guard lock(mutex_);
    // Cleared so that a second initialise does not list a scheme twice. The names go through
    // url_scheme, with the colon it looks for added, so malformed ones drop out and the rest match
    // the lower case used in get_current.
    schemes_.clear();
    for (const auto& s : app.context().plugins.deep_link_schemes)
      if (auto lower = url_scheme(s + ":")) schemes_.push_back(*lower);
    launch_args_ = app.args();
  }
  if (schemes_.empty()) return {};
  const auto& roots = app.path_resolver().roots();
  // Without a data folder nothing is registered with the desktop, but get_current still knows the
  // schemes.
  if (!roots.data_home) return {};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string mime;
  for (const auto& s : schemes_)
    mime += "x-scheme-handler/" + s + ";";
  // The desktop replaces %u with a single URL, so a start from a link has exactly two arguments,
  // the form get_current looks for.
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nNoDisplay=true\nMimeType={}\n",
      app.context().identity.product_name, desktop_exec_quote(exe.string()), mime);
  const fs::path file =
      *roots.data_home / "applications" / (app.context().identity.identifier + "-handler.desktop");
  // A failed registration leaves links unopenable from outside, nothing more.
  if (auto r = write_file_atomically(file, entry); !r)
    spdlog::warn("deep-link: registering the scheme failed: {}", r.error().full_text());
  if (roots.config_home) {
    std::vector<std::string> types;
    for (const auto& s : schemes_)
      types.push_back("x-scheme-handler/" + s);
    const fs::path list = *roots.config_home / "mimeapps.list";
    std::string current;
    // A missing list reads as empty text, and the result is then a new file with just this
    // section.
    if (std::ifstream in(list, std::ios::binary); in)
      current.assign(std::istreambuf_iterator<char>(in), {});
    if (auto r = write_file_atomically(
            list, mimeapps_with_defaults(current, types, file.filename().string()));
        !r)
      spdlog::warn("deep-link: making the scheme's default failed: {}", r.error().full_text());
  }
  return {};
}

// Copies the list line by line, leaves out old defaults for the given types and puts the new ones
// right under the section header. With type x-scheme-handler/demo and demo.desktop, a section
// holding "x-scheme-handler/demo=old.desktop" and "text/html=b.desktop" becomes
// "x-scheme-handler/demo=demo.desktop;" followed by the untouched text/html line. Applying it
// again changes nothing.
std::string mimeapps_with_defaults(std::string_view list,
                                   const std::vector<std::string>& mime_types,
                                   std::string_view desktop_file) {
  constexpr std::string_view kSection = "[Default Applications]";
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < list.size();) {
    // The last line may lack its newline: find then gives npos, min turns that into the size, and
    // the loop ends.
    const auto end = std::min(list.find('\n', at), list.size());
    lines.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  const auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
      t.remove_suffix(1);
    return t;
  };
  // Compares the whole key before "=", so a longer type with the same beginning is not touched.
  const auto ours = [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const auto key = trim(line.substr(0, eq));
    return std::find(mime_types.begin(), mime_types.end(), key) != mime_types.end();
  };
  std::string defaults;
  for (const auto& type : mime_types)
    defaults += type + "=" + std::string(desktop_file) + ";\n";
  std::string out;
  bool in_section = false, placed = false;
  for (const auto line : lines) {
    const auto bare = trim(line);
    // Any header ends the section before it, so the same keys under another header, such as added
    // associations, are kept.
    if (bare.starts_with('[')) in_section = bare == kSection;
    if (in_section && ours(line)) continue;
    out.append(line);
    out += '\n';
    // Only the first such header gets the new lines; in a repeated section the old ones are still
    // removed.
    if (in_section && bare == kSection && !placed) {
      out += defaults;
      placed = true;
    }
  }
  if (!placed) {
    // Puts a blank line between the existing text and the new section; an empty list gets none.
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += std::string(kSection) + "\n" + defaults;
  }
  return out;
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::get_current() const {
  std::lock_guard lock(mutex_);
  // The program name and one argument. With more arguments the start is taken as an ordinary
  // command line, even if one of them is a URL.
  if (launch_args_.size() != 2) return std::nullopt;
  const auto scheme = url_scheme(launch_args_[1]);
  if (!scheme || std::find(schemes_.begin(), schemes_.end(), *scheme) == schemes_.end())
    return std::nullopt;
  return std::vector<std::string>{launch_args_[1]};
}

void DeepLinkPlugin::on_open_url(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void DeepLinkPlugin::open_urls(std::vector<std::string> urls) {
  std::vector<std::function<void(std::vector<std::string>)>> handlers;
  {
    std::lock_guard lock(mutex_);
    // The copy lets handlers run unlocked. One registered during the call is first used for the
    // next URLs, and URLs that arrive before there is a handler are not kept for later.
    handlers = handlers_;
  }
  for (auto& h : handlers)
    h(urls);
}

std::vector<std::string> DeepLinkPlugin::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

// ---- notifications, OS, drag ----------------------------------------------------------------

std::vector<Notification> NotificationPlugin::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

OsInfo OsPlugin::info() const {
  // These values remain if uname fails. Otherwise the version is the kernel's release, not that of
  // the distribution.
  OsInfo i{"linux", "unix", "Unknown", "x86_64", ""};
  utsname u{};
  if (::uname(&u) == 0) {
    i.version = u.release;
    i.arch = u.machine;
    i.hostname = u.nodename;
  }
  return i;
}

std::optional<Result<Json>> OsPlugin::invoke(App&, std::string_view command, const Json&) {
  const OsInfo i = info();
  if (command == "platform") return Json(i.platform);
  if (command == "family") return Json(i.family);
  if (command == "version") return Json(i.version);
  if (command == "arch") return Json(i.arch);
  if (command == "hostname") return Json(i.hostname);
  // An empty optional means the command is not one of these, which is different from a command
  // that failed.
  return std::nullopt;
}

void DragPlugin::start_drag(const Window& from, DragItem item) {
  std::lock_guard lock(mutex_);
  // Kept by label instead of by reference, so the record can still be read once the window is
  // gone.
  drags_.emplace_back(from.label(), std::move(item));
}

std::vector<std::pair<std::string, DragItem>> DragPlugin::drags() const {
  std::lock_guard lock(mutex_);
  return drags_;
}

// ---- opener ---------------------------------------------------------------------------------

bool opener_allows_scheme(std::string_view scheme) {
  // Compares exactly and so expects the lower case that url_scheme returns. "file" is not in the
  // list; local files go through open_path.
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Starts xdg-open directly, without a shell, so spaces, quotes and "&" in the target arrive
// unchanged as one argument. Success means that the program was started, not that the target was
// opened.
Result<void> XdgOpenLauncher::launch(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child from reading the terminal input that belongs to this program.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The program keeps SIGINT and SIGTERM blocked in its threads; the handler must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default signals set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "xdg-open";
  // argv needs writable characters, hence the local copies; they have to live until the spawn
  // returns.
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(Error::os(rc).context("opener-spawn-xdg-open"));
  // Reap it without making the caller wait for the desktop's handler.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

Result<void> RecordingLauncher::launch(const std::string& target) {
  std::lock_guard lock(mutex_);
  launched_.push_back(target);
  return {};
}

std::vector<std::string> RecordingLauncher::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

OpenerPlugin::OpenerPlugin(OpenerOptions options) : options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = std::make_shared<XdgOpenLauncher>();
}

// The scheme is compared in lower case, but the launcher gets the URL as it was given.
Result<void> OpenerPlugin::open_url(const std::string& url) {
  const auto scheme = url_scheme(url);
  if (!scheme || !opener_allows_scheme(*scheme))
    return fail(fmt::format("opener-scheme-not-allowed url={}", url));
  return options_.launcher->launch(url);
}

Result<void> OpenerPlugin::open_path(const fs::path& path) {
  std::error_code ec;
  // Made absolute because the launched program should not depend on the working folder. The result
  // starts with "/", so a file named "-x" cannot be read as an option.
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || !fs::exists(absolute, ec))
    return fail(fmt::format("opener-path-not-found path={}", path.string()));
  return options_.launcher->launch(absolute.string());
}

// True means the click has been dealt with here; false leaves it to the web view. Ctrl with the
// main button on an https link gives true; with Alt held as well it gives false.
bool OpenerPlugin::handle_link_click(const LinkClick& c) {
  if (!options_.intercept_links) return false;
  if (c.button != 0 || c.meta || c.alt || !c.href) return false;
  // An ordinary click on a link without a new-window target is navigation inside the page.
  if (c.target != "_blank" && !c.ctrl && !c.shift) return false;
  const auto scheme = url_scheme(*c.href);
  if (!scheme || !opener_allows_scheme(*scheme)) return false;
  // A failed launch is only logged and the click still counts as handled, so the link does not
  // open in the web view instead.
  if (auto r = open_url(*c.href); !r) spdlog::warn("opener: {}", r.error().full_text());
  return true;
}

}  // namespace tw::platform::shell
