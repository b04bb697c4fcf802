// Copies that other programs of the session make, reaching the process's headless clipboard from
// outside it. Without a desktop there is no clipboard server for them to copy onto, so the running
// instance listens on a Unix datagram socket in the user's runtime folder (beside its
// single-instance socket), and each datagram is one copy, made as a desktop program makes it:
// open, empty, place, close, as the holder "other-program". A datagram is a kind and its parts,
// each ended by NUL: "files\0/a.mp4\0/b.mp4\0" or "text\0hello\0". Anything else is dropped, as is
// a copy refused because the clipboard is held.
//
//   auto feed = CopyFeed::listen(app.clipboard(), dir / copy_feed_socket_name(identifier));
//   TW_TRY(copy_from_outside(dir / copy_feed_socket_name(identifier), {.file_list = paths}));
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clipboard/clipboard.h"
#include "utils/error.h"

namespace tw::platform::clipboard {

inline constexpr char kOutsideHolder[] = "other-program";

// The socket's file name for the program `identifier`.
std::string copy_feed_socket_name(std::string_view identifier);

class CopyFeed {
 public:
  // Binds `socket` (0600, a stale file of a former instance replaced) and serves it from a thread
  // of its own until the feed goes.
  static Result<std::unique_ptr<CopyFeed>> listen(std::shared_ptr<Clipboard> clipboard,
                                                  std::filesystem::path socket);
  ~CopyFeed();
  CopyFeed(const CopyFeed&) = delete;
  CopyFeed& operator=(const CopyFeed&) = delete;

 private:
  CopyFeed(std::shared_ptr<Clipboard> clipboard, std::filesystem::path socket, int fd);
  void serve();

  std::shared_ptr<Clipboard> clipboard_;
  std::filesystem::path socket_;
  int fd_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Another program's copy of `copy` (its file list, else its text) through the feed at `socket`.
Result<void> copy_from_outside(const std::filesystem::path& socket, const Content& copy);

}  // namespace tw::platform::clipboard
