// Test support for the web server: Debian's curl run against a loopback port, and a raw socket
// client for bytes no HTTP client would send.
//
//   CurlAnswer a = curl({"-X", "DELETE", url(port, "/api-docs")});
//   EXPECT_EQ(a.status, 405);  EXPECT_EQ(a.header("allow"), "GET,HEAD");
//   RawClient raw(port);  raw.send("GARBAGE\r\n\r\n");  std::string answer = raw.read_all();
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/node_tool.h"

namespace tw::features::webserver::testing {

inline std::string url(std::uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// The listening TCP socket this process holds on `port` ("socket:[inode]"), if any. A test that
// checks a server has stopped asks this, not whether a connect succeeds: once freed, the port can
// be bound at once by another test program running beside this one (or by the next server of
// this one), and a connect to a free port in the ephemeral range can even connect to itself.
inline std::vector<std::string> open_sockets() {
  std::vector<std::string> out;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) throw std::runtime_error("/proc/self/fd cannot be read");
  while (const dirent* e = ::readdir(fds)) {
    char target[64];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const auto n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) out.emplace_back(target, static_cast<std::size_t>(n));
  }
  ::closedir(fds);
  return out;
}
inline bool holds_socket(const std::string& socket) {
  const auto open = open_sockets();
  return std::find(open.begin(), open.end(), socket) != open.end();
}
inline std::optional<std::string> listening_socket(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (holds_socket("socket:[" + inode + "]")) return "socket:[" + inode + "]";
    }
  }
  return std::nullopt;
}
inline bool listens_here(std::uint16_t port) {
  return listening_socket(port).has_value();
}

struct CurlAnswer {
  int exit_code = -1;
  int status = 0;                                            // of the last answer curl read
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers)
      n += h.first == name;
    return n;
  }
};

using tw::testing::shell_quote;

// Runs curl with `args` (the URL among them); the head and the body of the last answer.
inline CurlAnswer curl(const std::vector<std::string>& args) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tw-curl-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::string command = "curl -sS --max-time 20 -D " + shell_quote((dir / "head").string()) +
                        " -o " + shell_quote((dir / "body").string());
  for (const auto& a : args)
    command += " " + shell_quote(a);
  command += " 2>" + shell_quote((dir / "err").string());
  CurlAnswer answer;
  const int raw = std::system(command.c_str());
  answer.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  answer.body = slurp(dir / "body");
  std::istringstream head(slurp(dir / "head"));
  std::string line;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (curl writes a 100 Continue's head before the real one).
      answer.headers.clear();
      answer.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    answer.headers.emplace_back(std::move(name), std::move(value));
  }
  std::filesystem::remove_all(dir);
  return answer;
}

// A listener such as another program would hold (no SO_REUSEADDR) on a port the system chose,
// listening for the object's lifetime.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("cannot hold a loopback port");
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A blocking loopback client with a receive time-out.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int timeout_ms = 10000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Sends nothing more: the server reads the end of the stream after what was sent.
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes (or the time-out).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads until `needle` has arrived (or the server closes, or the time-out).
  std::string read_until(const std::string& needle) {
    char buf[4096];
    while (pending_.find(needle) == std::string::npos) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return pending_;
  }
  // The bytes that arrive next; empty when the server closed (or the time-out passed).
  std::string read_some() {
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  // True when the server has closed the connection (reads end of stream within the time-out).
  bool closed_by_peer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace tw::features::webserver::testing
