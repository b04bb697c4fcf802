#include "lib/startup_checkpoints.h"

#include "utils/clock.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::lib {
namespace {

struct Registry {
  std::mutex mutex;
  // None once the report has taken it.
  std::optional<std::map<std::string, CheckpointMillis>> entries;
};

std::mutex g_slot_mutex;
std::shared_ptr<Registry> g_registry;
std::shared_ptr<const Clock> g_clock;
std::atomic<bool> g_start_recorded{false};

std::shared_ptr<Registry> registry() {
  std::lock_guard lock(g_slot_mutex);
  return g_registry;
}

std::uint64_t now_millis() {
  std::shared_ptr<const Clock> clock;
  {
    std::lock_guard lock(g_slot_mutex);
    clock = g_clock;
  }
  return clock ? now_unix_millis(*clock) : now_unix_millis();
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
  fresh->entries.emplace();
  fresh->entries->emplace(std::string(kEntrypointCheckpoint), process_start_millis());
  g_start_recorded.store(true);
  std::lock_guard lock(g_slot_mutex);
  if (g_registry) return false;
  g_registry = std::move(fresh);
  return true;
}

void record_startup_checkpoint(std::string_view name) {
  auto r = registry();
  if (!r) return;
  const CheckpointMillis now = now_millis();
  CheckpointMillis elapsed = 0;
  {
    std::lock_guard lock(r->mutex);
    if (!r->entries) return;
    CheckpointMillis start = 0;
    if (auto it = r->entries->find(std::string(kEntrypointCheckpoint)); it != r->entries->end())
      start = it->second;
    // Negative when the clock was set back: the figure says so instead of hiding it.
    elapsed = now - start;
    r->entries->insert_or_assign(std::string(name), elapsed);
  }
  // In the log too, where a slow start shows in the order the user met it.
  spdlog::info("start-up checkpoint {} at {} ms", name, checkpoint_to_string(elapsed));
}

std::optional<std::map<std::string, CheckpointMillis>> startup_checkpoints() {
  auto r = registry();
  if (!r) return std::nullopt;
  std::lock_guard lock(r->mutex);
  return r->entries;
}

std::optional<std::map<std::string, CheckpointMillis>> take_startup_checkpoints() {
  auto r = registry();
  if (!r) return std::nullopt;
  std::lock_guard lock(r->mutex);
  return std::exchange(r->entries, std::nullopt);
}

void set_startup_checkpoint_clock_for_tests(std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(g_slot_mutex);
  g_clock = std::move(clock);
}

void reset_startup_checkpoint_registry_for_tests() {
  std::lock_guard lock(g_slot_mutex);
  g_registry.reset();
  g_start_recorded.store(false);
}

std::string checkpoint_to_string(CheckpointMillis value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Digits of the magnitude, taken unsigned so that the smallest value has one too.
  auto magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string out;
  while (magnitude != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + out : out;
}

}  // namespace tw::lib
