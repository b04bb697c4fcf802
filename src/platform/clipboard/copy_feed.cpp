/*
 * Turns datagrams from a Unix socket into clipboard changes on one thread, and builds the same
 * datagrams for the sending side. `listen` binds the socket before it creates the feed, and the
 * constructor then starts `serve`, which splits, checks and places one datagram at a time. The
 * destructor ends that loop through `stopping_` and a shutdown. Nothing is sent back, so a
 * successful `copy_from_outside` means the datagram was sent, not that the clipboard changed.
 */
#include "platform/clipboard/copy_feed.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace tw::platform::clipboard {
namespace fs = std::filesystem;

namespace {

// Larger than any copy a user makes; a longer datagram arrives cut and is dropped.
constexpr std::size_t kLargestCopy = 1 << 20;

Result<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its closing NUL: where `sun_path` has 108 bytes, as on Linux, 107 are
  // accepted and 108 refused.
  if (socket.native().size() >= sizeof address.sun_path)
    return fail("clipboard-copy-feed-path-too-long path=" + socket.string());
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  return address;
}

// The NUL-ended parts of a datagram; none when its last part is not ended.
std::vector<std::string> parts_of(std::string_view datagram) {
  std::vector<std::string> parts;
  while (!datagram.empty()) {
    const auto end = datagram.find('\0');
    if (end == std::string_view::npos) return {};
    parts.emplace_back(datagram.substr(0, end));
    datagram.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

std::string copy_feed_socket_name(std::string_view identifier) {
  return std::string(identifier) + ".clipboard.sock";
}

Result<std::unique_ptr<CopyFeed>> CopyFeed::listen(std::shared_ptr<Clipboard> clipboard,
                                                   fs::path socket) {
  const sockaddr_un address = TW_TRY(address_of(socket));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::last_os().context("clipboard-copy-feed-socket"));
  // Only the instance that owns the single-instance socket gets here, so a file in the way is a
  // former instance's.
  std::error_code ec;
  fs::remove(socket, ec);
  // `bind` creates the file under this mask, 0777 & ~0177 = 0600, so it is never open to other
  // users, even briefly.
  const mode_t before = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(before);
  if (bound != 0) {
    // The error is taken before `close`, which may overwrite errno.
    auto error = Error::last_os().context("clipboard-copy-feed-bind path=" + socket.string());
    ::close(fd);
    return fail(std::move(error));
  }
  // The constructor is private, so `make_unique` could not call it.
  return std::unique_ptr<CopyFeed>(new CopyFeed(std::move(clipboard), std::move(socket), fd));
}

CopyFeed::CopyFeed(std::shared_ptr<Clipboard> clipboard, fs::path socket, int fd)
    : clipboard_(std::move(clipboard)), socket_(std::move(socket)), fd_(fd) {
  // Started in the body, once the members `serve` reads are initialised.
  thread_ = std::thread([this] { serve(); });
}

CopyFeed::~CopyFeed() {
  // Set before the shutdown, so that the woken `serve` finds it true and returns.
  stopping_ = true;
  // Wakes the blocked receive, which then reads the end.
  ::shutdown(fd_, SHUT_RDWR);
  // The descriptor is closed only after the join, while no thread can still be receiving on it.
  thread_.join();
  ::close(fd_);
  std::error_code ec;
  fs::remove(socket_, ec);
}

void CopyFeed::serve() {
  std::vector<char> buffer(kLargestCopy);
  for (;;) {
    // With MSG_TRUNC the result is the datagram's full length even when the buffer held less,
    // which is how the size check below notices a cut one.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
    // An empty datagram reads as the end does: only the flag tells them apart.
    if (stopping_) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (static_cast<std::size_t>(n) > buffer.size()) continue;
    std::vector<std::string> parts =
        parts_of(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (parts.empty() || (parts[0] != "files" && parts[0] != "text") ||
        (parts[0] == "text" && parts.size() != 2))
      continue;
    // Lives for one pass of the loop, so every `continue` below also closes the clipboard. Change
    // listeners therefore run on this thread.
    auto opened = Opened::open(*clipboard_, kOutsideHolder);
    if (!opened) continue;
    if (!clipboard_->empty()) continue;
    if (parts[0] == "text")
      (void)clipboard_->set_text(std::move(parts[1]));
    else
      (void)clipboard_->add_file_list(std::vector<std::string>(parts.begin() + 1, parts.end()));
  }
}

Result<void> copy_from_outside(const fs::path& socket, const Content& copy) {
  const sockaddr_un address = TW_TRY(address_of(socket));
  std::string datagram;
  if (copy.file_list) {
    // The count of 6 takes in the literal's own NUL, which ends the kind; "text" with 5 works
    // alike.
    datagram.append("files", 6);
    for (const std::string& path : *copy.file_list)
      datagram.append(path).push_back('\0');
  } else {
    datagram.append("text", 5);
    datagram.append(copy.text.value_or("")).push_back('\0');
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::last_os().context("clipboard-copy-feed-socket"));
  const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  auto error = sent < 0 ? std::optional(Error::last_os()) : std::nullopt;
  ::close(fd);
  if (error)
    return fail(std::move(*error).context("clipboard-copy-feed-send path=" + socket.string()));
  return {};
}

}  // namespace tw::platform::clipboard
