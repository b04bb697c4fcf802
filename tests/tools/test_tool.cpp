// A scriptable stand-in for an external tool, for tests of everything that runs processes.
//
// Each argument is one step, run in order:
//   out:TEXT / err:TEXT   write TEXT to stdout / stderr at once (\n \r \\ and \xHH understood)
//   sleep:MS              sleep MS milliseconds
//   lines:N[:PREFIX]      write N lines "PREFIX<i>" to stdout
//   errlines:N[:PREFIX]   the same to stderr
//   flood-err:BYTES       write BYTES bytes of 'e' to stderr
//   mixed:BYTES           write about BYTES bytes of 60-byte lines with LF, CR LF, CR, LF CR breaks
//   fixed:BYTES:LEN       write BYTES bytes of LEN-byte lines (LEN - 1 letters and an LF)
//   grandchild:MS         start a child that keeps the output pipes open for MS milliseconds
//   escape:MS             the same, but the child leaves the process group first (setsid), so a
//                         kill of the group does not reach it
//   pidfile:PATH          write this process's pid to PATH
//   exit:N                exit with code N (the default is 0)
//   hang                  sleep for ever
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == '\\')
      out += '\\';
    else if (c == 'x' && i + 2 < s.size() + 0) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) std::exit(120);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    const auto colon = step.find(':');
    const std::string_view verb = step.substr(0, colon);
    const std::string_view arg = colon == std::string_view::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      write_all(1, unescape(arg));
    } else if (verb == "err") {
      write_all(2, unescape(arg));
    } else if (verb == "sleep") {
      sleep_ms(std::stol(std::string(arg)));
    } else if (verb == "lines" || verb == "errlines") {
      const auto c2 = arg.find(':');
      const long n = std::stol(std::string(arg.substr(0, c2)));
      const std::string prefix =
          c2 == std::string_view::npos ? "" : std::string(arg.substr(c2 + 1));
      std::string buf;
      for (long k = 0; k < n; ++k)
        buf += prefix + std::to_string(k) + "\n";
      write_all(verb == "lines" ? 1 : 2, buf);
    } else if (verb == "flood-err") {
      const std::string chunk(65536, 'e');
      long left = std::stol(std::string(arg));
      while (left > 0) {
        const long n = std::min<long>(left, static_cast<long>(chunk.size()));
        write_all(2, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        left -= n;
      }
    } else if (verb == "mixed") {
      static const char* breaks[] = {"\n", "\r\n", "\r", "\n\r"};
      std::string chunk;
      for (int k = 0; chunk.size() < 60000; ++k) {
        chunk += "frame=" + std::to_string(k) + " fps=30 q=28.0 size=1024kB time=00:00:01.00";
        chunk += breaks[k % 4];
      }
      long left = std::stol(std::string(arg));
      while (left > 0) {
        write_all(1, chunk);
        left -= static_cast<long>(chunk.size());
      }
    } else if (verb == "fixed") {
      const auto c2 = arg.find(':');
      long left = std::stol(std::string(arg.substr(0, c2)));
      const long len = std::stol(std::string(arg.substr(c2 + 1)));
      std::string chunk;
      do {
        chunk.append(static_cast<std::size_t>(len - 1), 'a' + static_cast<char>(chunk.size() % 26));
        chunk += '\n';
      } while (chunk.size() + static_cast<std::size_t>(len) <= 65536);
      while (left > 0) {
        const long n = std::min<long>(left, static_cast<long>(chunk.size()));
        write_all(1, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        left -= n;
      }
    } else if (verb == "grandchild" || verb == "escape") {
      const long ms = std::stol(std::string(arg));
      if (::fork() == 0) {
        if (verb == "escape") ::setsid();
        sleep_ms(ms);
        std::_Exit(0);
      }
    } else if (verb == "pidfile") {
      FILE* f = std::fopen(std::string(arg).c_str(), "w");
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    } else if (verb == "exit") {
      code = std::stoi(std::string(arg));
    } else if (verb == "hang") {
      for (;;)
        ::pause();
    } else {
      std::fprintf(stderr, "test_tool: unknown step %s\n", argv[i]);
      return 125;
    }
  }
  return code;
}
