// Holds one keep-awake request through the program given as its argument (a stand-in
// systemd-inhibit), prints "held <holder group>" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "platform/power/systemd_inhibit.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tw::platform::power::SystemdInhibitPowerRequests power({.program = argv[1]});
  auto handle = power.create_request("Tarnwhistle is processing media");
  if (!handle) return 3;
  if (auto set = power.set_system_required(*handle); !set) {
    std::printf("failed %s\n", set.error().full_text().c_str());
    return 4;
  }
  std::printf("held %d\n", static_cast<int>(*power.holder_group(*handle)));
  std::fflush(stdout);
  for (;;)
    ::pause();
}
