// The bare sides of the intake and scale benchmarks' ratios: what a program that only looked at
// the files, answered with bytes it already had, or ran the tools itself would take.
//
//   const double walk_ms = bare_stat_open_read(paths);
//   BareServer bare(answer_body, "application/json");   // bare.port() on 127.0.0.1
//   const double tools_ms = run_bare({{line_a1, line_a2}, {line_b1, line_b2}}, 4);
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_http_client.h"

namespace tw::testing::e2e {

inline double millis_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
      .count();
}

inline double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

// What a bare program does with the files: stat, open, read, close. Milliseconds; the bytes read
// go to `bytes` so that the reads cannot be left out.
inline double bare_stat_open_read(const std::vector<std::string>& paths,
                                  std::size_t* bytes = nullptr) {
  const auto began = std::chrono::steady_clock::now();
  std::size_t total = 0;
  char buffer[4096];
  for (const std::string& path : paths) {
    std::error_code ec;
    total += std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      total += static_cast<std::size_t>(in.gcount());
  }
  const double took = millis_since(began);
  if (bytes) *bytes = total;
  return took;
}

// A loopback server answering every request on its connections with the same bytes.
class BareServer {
 public:
  BareServer(std::string body, std::string content_type)
      : body_(std::move(body)),
        content_type_(std::move(content_type)),
        acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}),
        port_(acceptor_.local_endpoint().port()),
        thread_([this] { serve(); }) {}
  ~BareServer() {
    stopping_ = true;
    try {
      LoopbackClient wake(port_);
    } catch (...) {
    }
    thread_.join();
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    namespace beast = boost::beast;
    namespace http = beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
      beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) break;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, content_type_);
        res.keep_alive(req.keep_alive());
        res.body() = body_;
        res.prepare_payload();
        http::write(socket, res, ec);
        if (ec) break;
      }
    }
  }

  std::string body_;
  std::string content_type_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// `repeats` requests sent in turn to our server and to a bare one on their connections, so that
// both see the same load of the machine: the median milliseconds of each. None when one of ours
// was not answered with 200; its answer's start is then in `failure`.
struct AlternatedMedians {
  double ours_ms = 0;
  double bare_ms = 0;
};
inline std::optional<AlternatedMedians> alternated_medians(
    LoopbackClient& ours, LoopbackClient& bare,
    const boost::beast::http::request<boost::beast::http::string_body>& req, int repeats,
    std::string& failure) {
  std::vector<double> ours_ms, bare_ms;
  for (int i = 0; i < repeats; ++i) {
    auto at = std::chrono::steady_clock::now();
    auto answer = ours.send(req);
    ours_ms.push_back(millis_since(at));
    if (answer.result_int() != 200) {
      failure = answer.body().substr(0, 300);
      return std::nullopt;
    }
    at = std::chrono::steady_clock::now();
    (void)bare.send(req);
    bare_ms.push_back(millis_since(at));
  }
  return AlternatedMedians{median(std::move(ours_ms)), median(std::move(bare_ms))};
}

// One command line run bare, its standard streams on /dev/null: whether it exited with 0.
inline bool run_bare_line(const std::vector<std::string>& line) {
  std::vector<char*> argv;
  for (const std::string& a : line)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0;
}

// Runs every job, `parallel` at a time, each job's command lines one after the other; the
// milliseconds it took. `failed` counts the lines that did not exit with 0.
inline double run_bare(const std::vector<std::vector<std::vector<std::string>>>& jobs, int parallel,
                       std::size_t* failed = nullptr) {
  const auto began = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < jobs.size(); i = next++)
        for (const auto& line : jobs[i])
          if (!run_bare_line(line)) ++bad;
    });
  }
  for (std::thread& t : workers)
    t.join();
  if (failed) *failed = bad;
  return millis_since(began);
}

}  // namespace tw::testing::e2e
