#include "platform/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellox::platform {

bool available_memory(uint64_t& bytes) {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      bytes = static_cast<uint64_t>(kb) * 1024u;
      found = true;
      break;
    }
  }
  std::fclose(f);
  if (!found) errno = ENODATA;
  return found;
}

}  // namespace pellox::platform
