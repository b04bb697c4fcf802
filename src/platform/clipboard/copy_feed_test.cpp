// The feed of other processes' copies: a file list and a text sent from outside become copies of
// "other-program" with one announcement each, datagrams of no known form change nothing, a copy
// while the program holds the clipboard is dropped, and the feed's end lets go of its socket.
#include "platform/clipboard/copy_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::platform::clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CopyFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-copy-feed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    socket_ = dir_ / copy_feed_socket_name("com.example");
    clipboard_->add_change_listener([this](std::uint64_t sequence) {
      std::lock_guard lock(mutex_);
      sequences_.push_back(sequence);
      changed_.notify_all();
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The announcements once there are `count`, or what there is after two seconds.
  std::vector<std::uint64_t> announced(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return sequences_.size() >= count; });
    return sequences_;
  }
  void send_raw(const std::string& datagram) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(datagram.size()));
    ::close(fd);
  }

  fs::path dir_;
  fs::path socket_;
  std::shared_ptr<HeadlessClipboard> clipboard_ = std::make_shared<HeadlessClipboard>(
      RetryPolicy{.tries = 2, .interval = std::chrono::milliseconds(1)});
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> sequences_;
};

TEST_F(CopyFeedTest, CopiesFromOutsideReplaceTheClipboardAsAnotherProgramsCopiesDo) {
  ASSERT_TRUE(clipboard_->open("us"));
  ASSERT_TRUE(clipboard_->set_text("before"));
  clipboard_->close("us");
  auto feed = CopyFeed::listen(clipboard_, socket_);
  ASSERT_TRUE(feed) << feed.error().full_text();
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(
      copy_from_outside(socket_, {.file_list = std::vector<std::string>{"/a b.mp4", "/c"}}));
  ASSERT_EQ(announced(2).size(), 2u);
  EXPECT_EQ(clipboard_->content(),
            (Content{.file_list = std::vector<std::string>{"/a b.mp4", "/c"}}));
  EXPECT_EQ(clipboard_->accesses().back(), (Access{Access::Kind::kClosed, kOutsideHolder}));

  // Not ended, of no known kind, or a text in two parts: nothing changes.
  for (const std::string& bad : {std::string("files\0/x", 8), std::string("image\0/x\0", 9),
                                 std::string("text\0a\0b\0", 9), std::string()})
    send_raw(bad);
  ASSERT_TRUE(copy_from_outside(socket_, {.text = "after"}));
  EXPECT_EQ(announced(3).size(), 3u);
  EXPECT_EQ(clipboard_->content(), (Content{.text = "after"}));

  // While the program holds the clipboard a copy is refused and lost.
  ASSERT_TRUE(clipboard_->open("us"));
  ASSERT_TRUE(copy_from_outside(socket_, {.text = "lost"}));
  std::this_thread::sleep_for(100ms);
  clipboard_->close("us");
  ASSERT_TRUE(copy_from_outside(socket_, {.text = "kept"}));
  EXPECT_EQ(announced(4).size(), 4u);
  EXPECT_EQ(clipboard_->content(), (Content{.text = "kept"}));

  feed->reset();
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_FALSE(copy_from_outside(socket_, {.text = "gone"}));
}

TEST_F(CopyFeedTest, AFormerInstancesSocketFileIsTakenOver) {
  { std::ofstream(socket_) << "stale"; }
  auto feed = CopyFeed::listen(clipboard_, socket_);
  ASSERT_TRUE(feed) << feed.error().full_text();
  ASSERT_TRUE(copy_from_outside(socket_, {.file_list = std::vector<std::string>{"/d"}}));
  ASSERT_EQ(announced(1).size(), 1u);
  EXPECT_EQ(clipboard_->content(), (Content{.file_list = std::vector<std::string>{"/d"}}));
}

// The process's resident memory in KiB.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(CopyFeedMemoryTest, AMillionCopiesFromOutsideLeaveTheResidentSizeWhereItWas) {
  std::string pattern = (fs::temp_directory_path() / "tw-copy-feed-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path socket = dir / copy_feed_socket_name("com.example");
  const auto clipboard = std::make_shared<HeadlessClipboard>();
  auto feed = CopyFeed::listen(clipboard, socket);
  ASSERT_TRUE(feed) << feed.error().full_text();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  const std::string datagram("text\0copied\0", 12);
  // A blocking send waits while the feed's queue is full, so every copy is served, in order.
  auto send = [&](long count) {
    for (long i = 0; i < count; ++i)
      ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address),
                static_cast<ssize_t>(datagram.size()));
  };
  auto served = [&](std::uint64_t sequence) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (clipboard->sequence() < sequence && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return clipboard->sequence() >= sequence;
  };
  // Past any warm-up of the allocator and of the kept record.
  constexpr long kWarmUp = 20'000;
  send(kWarmUp);
  ASSERT_TRUE(served(1 + kWarmUp));
  const long before = resident_kib();

  constexpr long kCopies = 1'000'000;
  send(kCopies);
  ASSERT_TRUE(served(1 + kWarmUp + kCopies)) << clipboard->sequence();
  const long after = resident_kib();
  ::close(fd);
  EXPECT_EQ(clipboard->content(), (Content{.text = "copied"}));
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer keeps freed blocks in quarantine, so only a plain build tells.
  EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after";
#endif
  feed->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw::platform::clipboard
