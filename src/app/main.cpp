// Process entry of Tarnwhistle.
#include "utils/thread_name.h"

#include <cstdio>

int main() {
  tw::name_main_thread();
  std::puts("Tarnwhistle: no front end is built yet; nothing to do.");
  return 0;
}
