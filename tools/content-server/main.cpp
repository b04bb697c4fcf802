// content-server: serves a content root on 127.0.0.1 until SIGINT or SIGTERM, the content host's
// paths on one port and the releases host's on another (the root holds the paths of both).
//
//   content-server --root build-run/content-root [--content-port 47801] [--releases-port 47802]
//
// Every regular file below the root is read at start and served for GET and HEAD with a strong
// ETag from its SHA-256; a matching If-None-Match gets 304 without a body, and any other path 404.
// One line per answered request goes to standard output: "{port} {method} {target} {status}".
// A port that is taken stops it with "content-server: 127.0.0.1:{port} is in use" and status 1;
// usage errors exit with status 2.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "content-server/content_files.h"
#include "support/content_server.h"
#include "tool-args/tool_args.h"

namespace {

namespace content_server = tw::tools::content_server;
using tw::testing::ContentServer;

constexpr char kUsage[] =
    "usage: content-server --root DIR [--content-port PORT] [--releases-port PORT]\n";

}  // namespace

int main(int argc, char** argv) {
  auto args = tw::tools::tool_long_options(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  args->try_emplace("content-port", "47801");
  args->try_emplace("releases-port", "47802");
  const auto content_port = tw::tools::tool_port((*args)["content-port"]);
  const auto releases_port = tw::tools::tool_port((*args)["releases-port"]);
  if (args->size() != 3 || !args->contains("root") || !content_port || !releases_port ||
      *content_port == *releases_port) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string root = (*args)["root"];
  const unsigned short ports[2] = {*content_port, *releases_port};

  auto files = content_server::content_files_load(root);
  if (!files) {
    std::fprintf(stderr, "content-server: %s\n", files.error().full_text().c_str());
    return 1;
  }

  // The servers' threads inherit the mask, so the signals reach sigwait below alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto log_mutex = std::make_shared<std::mutex>();
  std::vector<std::unique_ptr<ContentServer>> servers;
  for (unsigned short port : ports) {
    tw::testing::ContentServerOptions options{
        .port = port,
        .on_answered =
            [port, log_mutex](const tw::testing::RecordedRequest& request, unsigned status) {
              std::lock_guard lock(*log_mutex);
              std::fputs(fmt::format("{} {} {} {}\n", port, request.method, request.target, status)
                             .c_str(),
                         stdout);
              std::fflush(stdout);
            },
        .record_requests = false,
    };
    try {
      servers.push_back(std::make_unique<ContentServer>(std::move(options)));
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::address_in_use)
        std::fprintf(stderr, "content-server: 127.0.0.1:%u is in use\n", unsigned(port));
      else
        std::fprintf(stderr, "content-server: 127.0.0.1:%u: %s\n", unsigned(port), e.what());
      return 1;
    }
    for (const content_server::ContentFile& file : *files)
      servers.back()->serve(file.path, {.body = file.body, .etag = file.etag});
  }
  std::printf("content-server: %zu files of %s on 127.0.0.1:%u and 127.0.0.1:%u\n", files->size(),
              root.c_str(), unsigned(ports[0]), unsigned(ports[1]));
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  servers.clear();
  return 0;
}
