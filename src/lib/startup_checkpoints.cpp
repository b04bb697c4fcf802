#include "lib/startup_checkpoints.h"

#include "utils/clock.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace tw::lib {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, CheckpointMillis> entries;
};

std::mutex g_slot_mutex;
std::shared_ptr<Registry> g_registry;
std::atomic<bool> g_start_recorded{false};

std::shared_ptr<Registry> registry() {
  std::lock_guard lock(g_slot_mutex);
  return g_registry;
}

}  // namespace

std::uint64_t process_start_millis() {
  static const std::uint64_t start = now_unix_millis();
  return start;
}

std::optional<std::uint64_t> recorded_process_start_millis() {
  if (!g_start_recorded.load()) return std::nullopt;
  return process_start_millis();
}

bool create_startup_checkpoint_registry() {
  auto fresh = std::make_shared<Registry>();
  fresh->entries.emplace(std::string(kEntrypointCheckpoint), process_start_millis());
  g_start_recorded.store(true);
  std::lock_guard lock(g_slot_mutex);
  if (g_registry) return false;
  g_registry = std::move(fresh);
  return true;
}

void record_startup_checkpoint(std::string_view name) {
  auto r = registry();
  if (!r) return;
  std::lock_guard lock(r->mutex);
  if (r->entries.empty()) return;
  CheckpointMillis start = 0;
  if (auto it = r->entries.find(std::string(kEntrypointCheckpoint)); it != r->entries.end())
    start = it->second;
  const CheckpointMillis now = now_unix_millis();
  // A clock set back during start-up gives 0, not a wrapped-around figure.
  const CheckpointMillis elapsed = now > start ? now - start : 0;
  r->entries.insert_or_assign(std::string(name), elapsed);
  // In the log too, where a slow start shows in the order the user met it.
  spdlog::info("start-up checkpoint {} at {} ms", name, static_cast<std::uint64_t>(elapsed));
}

std::optional<std::map<std::string, CheckpointMillis>> startup_checkpoints() {
  auto r = registry();
  if (!r) return std::nullopt;
  std::lock_guard lock(r->mutex);
  return r->entries;
}

void clear_startup_checkpoints() {
  auto r = registry();
  if (!r) return;
  std::lock_guard lock(r->mutex);
  r->entries.clear();
}

void reset_startup_checkpoint_registry_for_tests() {
  std::lock_guard lock(g_slot_mutex);
  g_registry.reset();
  g_start_recorded.store(false);
}

std::string checkpoint_to_string(CheckpointMillis value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

}  // namespace tw::lib
