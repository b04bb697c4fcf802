// Test support: running the node tools of tests/node (an OpenAPI validator, the MCP SDK clients,
// playwright-core driving Debian's chromium) with the modules scripts/setup installed from the
// committed lock, and what they printed.
//
//   auto run = tw::testing::run_node_tool("api_docs_browser.cjs", {url, "getMediaFiles"});
//   EXPECT_EQ(run.exit_code, 0) << run.err;
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace tw::testing {

// `s` as one word of a POSIX shell command.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

struct NodeToolRun {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

// Runs `node tests/node/<script> <args...>` with TW_NODE_MODULES naming tests/node/node_modules,
// and `input` on its standard input.
inline NodeToolRun run_node_tool(const std::string& script, const std::vector<std::string>& args,
                                 const std::string& input = {}) {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path() /
                    ("tw-node-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  const auto out_path = base.string() + ".out";
  const auto err_path = base.string() + ".err";
  const auto in_path = base.string() + ".in";
  std::ofstream(in_path, std::ios::binary) << input;
  std::string command =
      "TW_NODE_MODULES=" + shell_quote(source_path("tests/node/node_modules").string()) + " node " +
      shell_quote(source_path("tests/node/" + script).string());
  for (const auto& a : args)
    command += " " + shell_quote(a);
  command +=
      " <" + shell_quote(in_path) + " >" + shell_quote(out_path) + " 2>" + shell_quote(err_path);
  const int raw = std::system(command.c_str());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    return text.str();
  };
  NodeToolRun run;
  run.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read(out_path);
  run.err = read(err_path);
  std::filesystem::remove(in_path);
  return run;
}

}  // namespace tw::testing
