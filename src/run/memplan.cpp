#include "run/memplan.h"

#include <cstdint>

#include "log/output.h"
#include "platform/memory.h"
#include "run/exit.h"

namespace pellox {

namespace {

// Free memory as the host reports it; a host that does not say is taken to
// have plenty, since the tables grow on demand anyway.
uint64_t free_memory() {
  uint64_t bytes = 0;
  if (!platform::available_memory(bytes)) bytes = UINT64_C(1) << 30;
  return bytes;
}

}  // namespace

void allocall() { report(2, "%lu bytes of free memory available.", static_cast<unsigned long>(free_memory())); }

unsigned long calcmem(unsigned record_size, unsigned long reserve) {
  uint64_t free = free_memory();
  uint64_t kept = static_cast<uint64_t>(reserve) + 20000u;
  if (record_size == 0 || free < kept) fatal_exit(EXIT_FATAL, "%s: Out of memory!", "calcmem()");
  return static_cast<unsigned long>((free - kept) / record_size);
}

}  // namespace pellox
