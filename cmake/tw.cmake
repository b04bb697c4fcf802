# Helpers that every module's CMakeLists.txt uses, so that warnings, include roots and test
# discovery are set in one place.

set(TW_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Winvalid-pch)
# g++ 12 warns falsely about coroutine frames freed by the promise's own operator delete.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TW_WARNINGS -Wno-mismatched-new-delete)
endif()

# Precompiled headers: the headers most translation units include are compiled once into each of
# two shared PCH targets, tw_pch (modules) and tw_pch_test (tests: the same plus GoogleTest), and
# every target reuses one of them. g++ accepts a PCH only when the macros it depends on and the
# code-generation flags match, so the macros of the libraries in it are defined for the whole
# project (cmake/dependencies.cmake) and no target sets its own position-independence flag.
set(TW_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
  <fmt/format.h> <nlohmann/json.hpp> <spdlog/spdlog.h>
  # Declares the JSON templates instantiated once in tw_json_instances, which every user links.
  <utils/json_instances.h>)
option(TW_PCH "Use precompiled headers" ON)

function(tw_pch_targets)
  add_library(tw_json_instances STATIC ${CMAKE_SOURCE_DIR}/src/utils/json_instances.cpp)
  target_include_directories(tw_json_instances PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tw_json_instances PUBLIC tw_json)
  target_compile_options(tw_json_instances PRIVATE ${TW_WARNINGS})
  if(NOT TW_PCH)
    return()
  endif()
  add_library(tw_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_include_directories(tw_pch PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tw_pch PRIVATE tw_asio tw_json fmt::fmt spdlog::spdlog)
  target_compile_options(tw_pch PRIVATE ${TW_WARNINGS})
  target_precompile_headers(tw_pch PRIVATE ${TW_PCH_HEADERS})
  if(TW_BUILD_TESTS)
    add_library(tw_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_include_directories(tw_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tw_pch_test PRIVATE tw_asio tw_json fmt::fmt spdlog::spdlog
                          GTest::gmock GTest::gtest)
    target_compile_options(tw_pch_test PRIVATE ${TW_WARNINGS} ${TW_TEST_COMPILE_OPTIONS})
    target_precompile_headers(tw_pch_test PRIVATE ${TW_PCH_HEADERS}
                              <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()

# tw_use_pch(<target> <pch target>): a target with C++ sources reuses a shared PCH, and links
# the instantiations its declarations name and the compiled Asio code its headers refer to.
function(tw_use_pch target pch)
  if(TW_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
  target_link_libraries(${target} PRIVATE tw_json_instances tw_asio_impl)
endfunction()

# Test executables and modules are compiled as unity builds: their sources share most headers, and
# most of a unit's compile time goes to generating the same inline code of those headers again (the
# JSON, Asio, coroutine and GoogleTest templates), so one batch costs little more than its largest
# file (one module's eleven sources: 138 CPU-seconds apart, 41 in one batch; the features' test
# program: 151 in five batches of eight, 79 in one). A target is therefore one batch: a build from
# an empty cache, as CI's first on a new machine, pays for that code once per target, while an
# edit recompiles the whole target.
set(TW_TEST_UNITY_BATCH 64 CACHE STRING "Sources per unity batch of a test target (0: no unity)")
set(TW_MODULE_UNITY_BATCH 64 CACHE STRING "Sources per unity batch of a module (0: no unity)")
# In a batch the included sources count as headers, and g++ then warns of every coroutine frame or
# class whose member has a type of an anonymous namespace, which in a source file is no fault.
set(TW_UNITY_WARNINGS -Wno-subobject-linkage)

# tw_unity_sources(<target> <sources var> <batch size>): replaces a target's C++ sources by batch
# files that include them. CMake's own unity files include each source by its absolute path, which
# lands in the preprocessed text, so a clone in another folder never hits the shared compiler
# cache; these include them relative to the include roots (src/ and tests/) instead. A batch is
# rewritten only when its text changes, so a reconfigure does not rebuild the target. A source
# with flags or dependencies of its own, or one outside the roots (a generated one), is compiled
# on its own.
function(tw_unity_sources target sources_var batch)
  if(NOT batch GREATER 0)
    return()
  endif()
  set(kept)
  set(batch_text)
  set(batch_size 0)
  set(batch_index 0)
  set(batches)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  foreach(source IN LISTS ${sources_var})
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(own_settings)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES OBJECT_DEPENDS
                     SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(own_settings ON)
      endif()
    endforeach()
    file(RELATIVE_PATH from_src ${CMAKE_SOURCE_DIR}/src ${absolute})
    file(RELATIVE_PATH from_tests ${CMAKE_SOURCE_DIR}/tests ${absolute})
    file(RELATIVE_PATH from_tools ${CMAKE_SOURCE_DIR}/tools ${absolute})
    if(NOT absolute MATCHES "\\.cpp$" OR own_settings)
      list(APPEND kept ${source})
      continue()
    elseif(NOT from_src MATCHES "^\\.\\./")
      set(included ${from_src})
    elseif(NOT from_tests MATCHES "^\\.\\./")
      set(included ${from_tests})
    elseif(NOT from_tools MATCHES "^\\.\\./")
      set(included ${from_tools})
    else()
      list(APPEND kept ${source})
      continue()
    endif()
    string(APPEND batch_text "#include \"${included}\"\n")
    set(last_source ${source})
    math(EXPR batch_size "${batch_size} + 1")
    if(batch_size EQUAL batch)
      tw_write_unity_batch(${dir}/unity_${batch_index}.cpp "${batch_text}")
      list(APPEND batches ${dir}/unity_${batch_index}.cpp)
      math(EXPR batch_index "${batch_index} + 1")
      set(batch_text)
      set(batch_size 0)
    endif()
  endforeach()
  if(batch_size EQUAL 1)
    list(APPEND kept ${last_source})
  elseif(batch_size GREATER 0)
    tw_write_unity_batch(${dir}/unity_${batch_index}.cpp "${batch_text}")
    list(APPEND batches ${dir}/unity_${batch_index}.cpp)
  endif()
  set(${sources_var} ${batches} ${kept} PARENT_SCOPE)
endfunction()

function(tw_write_unity_batch path text)
  file(WRITE ${path}.new "// Generated by tw_unity_sources.\n${text}")
  configure_file(${path}.new ${path} COPYONLY)
endfunction()

# Test code itself needs no speed: in an optimised build it is compiled at -Og, which halves its
# code generation, while the modules it tests keep the build's own optimisation.
set(TW_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)

# tw_module(<target> SOURCES ... [LIBS ...]): one static library per module folder. Include paths
# are rooted at src/, so headers are included as "utils/error.h".
function(tw_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  tw_unity_sources(${target} ARG_SOURCES ${TW_MODULE_UNITY_BATCH})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TW_WARNINGS} ${TW_UNITY_WARNINGS}>)
  tw_use_pch(${target} tw_pch)
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# tw_interface(<target> [LIBS ...]): a header-only seam as an INTERFACE library, so that the link
# graph shows every target that uses it. Its include root and the libraries its headers need pass
# on to each target that links it.
function(tw_interface target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
  if(ARG_LIBS)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# tw_test(<target> SOURCES ... [LIBS ...] [TEST_TOOL] [JS_MAIN] [PROGRAMS]): a GoogleTest
# executable registered with ctest.
#   TEST_TOOL  the test runs tests/tools' scripted child program (support/test_paths.h finds it);
#   JS_MAIN    the test runs scripts: its entry starts the JavaScript engine before any test thread;
#   PROGRAMS   the test drives whole programs as child processes (the built binary, a tool, a
#              start-up child): it is built and run in the normal build only. Under the sanitizers
#              such a test spends its time waiting on processes and the tools they start, while
#              the code those programs run is the modules' own, which their unit tests cover there.
# No path is compiled into a test: two clones of one commit must produce the same objects.
function(tw_test target)
  cmake_parse_arguments(ARG "TEST_TOOL;JS_MAIN;PROGRAMS" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TW_BUILD_TESTS)
    return()
  endif()
  if(ARG_PROGRAMS AND TW_SANITIZE)
    set_property(GLOBAL APPEND PROPERTY TW_LEFT_OUT_TEST_PROGRAMS ${target})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TW_TEST_PROGRAMS ${target})
  tw_unity_sources(${target} ARG_SOURCES ${TW_TEST_UNITY_BATCH})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${TW_WARNINGS} ${TW_UNITY_WARNINGS} ${TW_TEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tw_test_paths GTest::gmock GTest::gtest)
  if(ARG_JS_MAIN)
    target_link_libraries(${target} PRIVATE tw_js_test_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_TEST_TOOL)
    add_dependencies(${target} tw_test_tool)
  endif()
  tw_use_pch(${target} tw_pch_test)
  # A test that drives whole programs takes seconds where a unit test takes milliseconds, and they
  # come last in the tree's order: run in that order they ended a run on a few cores while the
  # rest stood idle. A cost puts them first (a fresh tree has no timings of its own yet).
  set(cost)
  if(ARG_PROGRAMS)
    set(cost COST 10)
  endif()
  # The discovered tests' properties are a list, so two variables in one ENVIRONMENT value would
  # be split apart and the second lost: each goes in a property of its own.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TW_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "TW_BINARY_DIR=set:${CMAKE_BINARY_DIR}" ${cost})
endfunction()

# tw_benchmark(<target> SOURCES ... [LIBS ...] [TEST_TOOL]): a Google Benchmark executable, never
# run by ctest. Benchmarks are left out of the tree's default build (CI and `scripts/test` build
# and run the tests only, and the benchmarks' compiles were about an eighth of that tree); the
# tw_benchmarks target builds them all (`scripts/build --benchmarks`).
if(TW_BUILD_BENCHMARKS)
  add_custom_target(tw_benchmarks)
endif()
function(tw_benchmark target)
  if(NOT TW_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "TEST_TOOL;JS_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(tw_benchmarks ${target})
  if(ARG_JS_MAIN)
    target_link_libraries(${target} PRIVATE tw_js_benchmark_main)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${TW_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tw_test_paths benchmark::benchmark)
  if(ARG_TEST_TOOL)
    add_dependencies(${target} tw_test_tool)
  endif()
  tw_use_pch(${target} tw_pch)
endfunction()

# tw_write_test_programs(): lists the test programs this tree builds and runs, and those it leaves
# to the normal build, in test-programs.txt of the build folder (.ci/run prints them).
function(tw_write_test_programs)
  get_property(run GLOBAL PROPERTY TW_TEST_PROGRAMS)
  get_property(left_out GLOBAL PROPERTY TW_LEFT_OUT_TEST_PROGRAMS)
  list(SORT run)
  list(SORT left_out)
  list(LENGTH run run_count)
  list(JOIN run " " run_text)
  set(text "${run_count} test programs: ${run_text}\n")
  if(left_out)
    list(JOIN left_out " " left_out_text)
    string(APPEND text "left to the normal build: ${left_out_text}\n")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/test-programs.txt.new "${text}")
  configure_file(${CMAKE_BINARY_DIR}/test-programs.txt.new ${CMAKE_BINARY_DIR}/test-programs.txt
                 COPYONLY)
endfunction()
