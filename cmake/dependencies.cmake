# Every third-party library the program uses is found here, once, and given a target name that
# modules link to. Nothing is vendored: scripts/setup installs the packages and fetches the
# SQLCipher amalgamation and the acorn parser into the cache folder.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS filesystem)
find_package(CURL REQUIRED)
if(TW_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TW_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(MOZJS REQUIRED mozjs-102)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# ICU: plural rules, number and date formats from CLDR for the translations.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# sd-bus: the desktop notifications' client of the session bus.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# Asio as the async run time: one interface target carries the settings every user must share.
# The macros and flags that the libraries of the shared precompiled headers depend on hold for
# the whole project, so that a target that links fewer of them still accepts the PCH.
# Asio and Beast are compiled separately: their non-template code is built once, in
# tw_asio_impl, instead of in every unit that includes them.
set(TW_ASIO_DEFINITIONS BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
set(TW_PCH_WIDE_DEFINITIONS ${TW_ASIO_DEFINITIONS})
foreach(lib fmt::fmt spdlog::spdlog)
  get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
  if(defs)
    list(APPEND TW_PCH_WIDE_DEFINITIONS ${defs})
  endif()
endforeach()
add_compile_definitions(${TW_PCH_WIDE_DEFINITIONS})
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
if(TW_BUILD_TESTS)
  add_compile_definitions(GTEST_HAS_PTHREAD=1)
endif()

add_library(tw_asio_impl STATIC ${CMAKE_SOURCE_DIR}/src/utils/asio_beast_src.cpp)
target_link_libraries(tw_asio_impl PUBLIC Boost::headers Threads::Threads)
target_compile_definitions(tw_asio_impl PUBLIC ${TW_ASIO_DEFINITIONS})
add_library(tw_asio INTERFACE)
target_link_libraries(tw_asio INTERFACE tw_asio_impl)
# Asio's TLS streams: their users link this as well.
add_library(tw_asio_ssl STATIC ${CMAKE_SOURCE_DIR}/src/utils/asio_ssl_src.cpp)
target_link_libraries(tw_asio_ssl PUBLIC tw_asio OpenSSL::SSL OpenSSL::Crypto)

add_library(tw_json INTERFACE)
target_link_libraries(tw_json INTERFACE nlohmann_json::nlohmann_json)

# The JS engine: only the facade in src/zodovud/js links this.
# pkg-config names the engine's header folder with "-isystem", and the imported target put that
# flag in one place of a compile command after a first configure and in another after a later
# one: a fresh clone's commands then differed from a re-configured tree's, and CI missed the
# compiler cache the developer's build had filled. The folder goes in as an include directory.
set(tw_mozjs_include_dirs "")
set(tw_next_is_dir OFF)
foreach(flag IN LISTS MOZJS_CFLAGS)
  if(tw_next_is_dir)
    list(APPEND tw_mozjs_include_dirs "${flag}")
    set(tw_next_is_dir OFF)
  elseif(flag STREQUAL "-isystem" OR flag STREQUAL "-I")
    set(tw_next_is_dir ON)
  elseif(flag MATCHES "^-(isystem|I)(.+)$")
    list(APPEND tw_mozjs_include_dirs "${CMAKE_MATCH_2}")
  else()
    message(FATAL_ERROR "mozjs-102: unexpected compile flag ${flag}")
  endif()
endforeach()
add_library(tw_mozjs INTERFACE)
target_include_directories(tw_mozjs SYSTEM INTERFACE ${tw_mozjs_include_dirs})
target_link_libraries(tw_mozjs INTERFACE ${MOZJS_LINK_LIBRARIES})

# SQLCipher from the amalgamation in the cache folder. Compiled with hidden visibility so that its
# sqlite3_* symbols never meet those of a system libsqlite3 that some shared library may load.
set(TW_SQLCIPHER_DIR "${TW_CACHE_DIR}/sqlcipher-4.5.5/package/src")
if(NOT EXISTS "${TW_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${TW_SQLCIPHER_DIR}: run scripts/setup")
endif()
# The package folder holds its licence file, which the content builder publishes: tests read the
# folder from the cache file.
set(TW_SQLCIPHER_SOURCE_DIR "${TW_CACHE_DIR}/sqlcipher-4.5.5/package" CACHE INTERNAL
  "The SQLCipher source package the program is built from")
add_library(tw_sqlcipher STATIC "${TW_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(tw_sqlcipher SYSTEM PUBLIC "${TW_SQLCIPHER_DIR}")
target_compile_definitions(tw_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLITE_TEMP_STORE=3
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS3_PARENTHESIS
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_RTREE
    SQLITE_ENABLE_JSON1
    SQLITE_ENABLE_STAT4
    SQLITE_USE_URI=1
    SQLITE_DEFAULT_FOREIGN_KEYS=1
    SQLITE_THREADSAFE=1
    SQLITE_OMIT_LOAD_EXTENSION
    # Without it the busy handler can only sleep in whole seconds: every lock wait between two
    # connections of a pool stalled for a second.
    HAVE_USLEEP=1
    # The databases hold the user's data: their files, with the "-wal", "-shm" and journal files
    # that take the database's mode, are the user's alone.
    SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
target_compile_options(tw_sqlcipher PRIVATE -fvisibility=hidden -w)
target_link_libraries(tw_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})

# The acorn parser (its browser build, dist/acorn.js) from the cache folder: the extension REPL
# embeds it as read-only data and loads it into a helper script instance.
set(TW_ACORN_JS "${TW_CACHE_DIR}/acorn-8.19.2/package/dist/acorn.js")
if(NOT EXISTS "${TW_ACORN_JS}")
  message(FATAL_ERROR "acorn not found at ${TW_ACORN_JS}: run scripts/setup")
endif()

# The API reference viewer of the automation documentation page, embedded in the program (the
# package's browser file, fetched and checked by scripts/setup).
set(TW_API_REFERENCE_JS
  "${TW_CACHE_DIR}/scalar-api-reference-1.48.5/package/dist/browser/standalone.js")
if(NOT EXISTS "${TW_API_REFERENCE_JS}")
  message(FATAL_ERROR "the API reference viewer not found at ${TW_API_REFERENCE_JS}: run scripts/setup")
endif()
