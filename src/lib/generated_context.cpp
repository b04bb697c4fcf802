/*
 * Fills in the shell's context and offers a second way to do so on a thread with a chosen stack
 * size. That second function puts a job record in its own frame, starts the thread on it, joins,
 * and moves the result out. Raw pthreads are used because std::thread has no means to set a stack
 * size.
 */
#include "lib/generated_context.h"

#include "utils/error.h"
#include "utils/thread_name.h"
#include "zodovud/config/updater_build_settings.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif

namespace tw::lib {
namespace shell = platform::shell;

// The context keeps the address of `table`, not a copy, so the table must outlive the context.
shell::GeneratedContext build_generated_context(const assets::EmbeddedAssetTable& table) {
  shell::GeneratedContext c;
  c.identity = {"Tarnwhistle", kAppIdentifier, TW_VERSION};
  // The pages load only their own scripts (their hashes are added per page); media, thumbnails
  // and API calls come from the program's own loopback server.
  c.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; "
      "connect-src 'self' http://127.0.0.1:*";
  c.plugins.updater_endpoints = {std::string(zodovud::config::kUpdaterEndpoint)};
  c.plugins.updater_pubkey = std::string(zodovud::config::kUpdaterPublicKeyBase64);
  c.plugins.deep_link_schemes = {"tarnwhistle"};
  c.window_capabilities = {{"*", {"core:default"}}};
  c.assets = &table;
  return c;
}

namespace {

// Lives in the starter's frame and is shared with the thread without a lock: the thread writes it,
// and the starter reads it only after the join.
struct ContextJob {
  const assets::EmbeddedAssetTable* table;
  std::function<shell::GeneratedContext(const assets::EmbeddedAssetTable&)> build;
  std::optional<shell::GeneratedContext> result;
  bool panicked = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  set_current_thread_name("generated-context-creation");
  // An exception leaving a thread's start function would terminate the process at once, so it is
  // turned into a flag for the joining thread.
  try {
    job->result.emplace(job->build(*job->table));
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

shell::GeneratedContext build_generated_context_on_big_stack(
    const assets::EmbeddedAssetTable& table,
    std::function<shell::GeneratedContext(const assets::EmbeddedAssetTable&)> build) {
  ContextJob job{&table, std::move(build), std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread;
  // pthread_create returns its error number and does not set errno, so `rc` itself goes into the
  // message.
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::runtime_error(
        fmt::format("unable to create thread with 8MiB stack: {}", Error::os(rc).message()));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::fputs("the generated context panicked during creation\n", stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, so all output is
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace tw::lib
