// How the program's heap gives memory back to the system.
//
// glibc's defaults suit short programs badly here: every thread that allocates may get an arena
// of its own (the program runs some sixty threads), and each freed large block raises the size
// below which freed memory is kept rather than returned. A batch of thousands of small files
// then left hundreds of megabytes resident that the heap no longer used (a tenth of it in use).
// `process_memory_configure` caps the arenas and fixes both thresholds; it is called once at
// start, before the second thread. `process_memory_release_freed` hands back the free pages of
// every arena, after a large piece of work has ended.
//
//   tw::process_memory_configure();        // first thing in main
//   tw::process_memory_release_freed();    // a batch ended
#pragma once

namespace tw {

void process_memory_configure();
void process_memory_release_freed();

}  // namespace tw
