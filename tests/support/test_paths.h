// Test support: where a test finds the build's helper programs and the source tree's files.
// Paths are looked up when a test runs, never compiled in, so that two checkouts of one commit in
// different folders compile to the same objects and share the compiler cache.
//
// ctest sets TW_SOURCE_DIR and TW_BINARY_DIR for every test; a test or benchmark started by hand
// finds the build folder by walking up from its own executable to the folder that holds
// CMakeCache.txt, and the source folder through that cache's CMAKE_HOME_DIRECTORY.
//
//   const std::string tool = tw::testing::test_tool_path();        // the scripted child program
//   auto js = tw::testing::source_path("tests/e2e/extensions/tool_lines.js");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::testing {

// The build folder and the source folder; a test that cannot find them aborts with a message,
// since no test of it could mean anything.
std::filesystem::path build_root();
std::filesystem::path source_root();

// A path below either folder, from a relative one ("src/lib/tw_app_start_child").
std::filesystem::path build_path(std::string_view relative);
std::filesystem::path source_path(std::string_view relative);

// The scripted child program of tests/tools (test_tool.cpp): what it prints and how it exits is
// set by its arguments.
std::string test_tool_path();

}  // namespace tw::testing
