#include "utils/process_memory.h"

#include <malloc.h>

namespace tw {

namespace {
// Arenas the threads share: four held half again as much as two after the same batch.
constexpr int kArenas = 2;
// Blocks from this size up are mapped on their own and unmapped when freed (a list's text of
// megabytes), and a free top of a heap past it is trimmed.
constexpr int kReturnBytes = 128 * 1024;
}  // namespace

void process_memory_configure() {
  ::mallopt(M_ARENA_MAX, kArenas);
  // Setting either threshold also stops glibc from raising them as large blocks are freed.
  ::mallopt(M_MMAP_THRESHOLD, kReturnBytes);
  ::mallopt(M_TRIM_THRESHOLD, kReturnBytes);
}

void process_memory_release_freed() {
  ::malloc_trim(0);
}

}  // namespace tw
