#include "platform/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pellox::platform {

namespace {

// A single number from a file such as a cgroup's memory.max; false for "max"
// or anything unreadable.
bool read_number(const char* path, uint64_t& value) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  unsigned long long v = 0;
  bool ok = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  if (ok) value = v;
  return ok;
}

bool meminfo_available(uint64_t& bytes) {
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
  return found;
}

// The cgroup (v2) this process belongs to, as a directory under /sys/fs/cgroup.
std::string cgroup_dir() {
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return {};
  char line[512];
  std::string dir;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "0::", 3) == 0) {
      dir = line + 3;
      while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
      break;
    }
  }
  std::fclose(f);
  return dir.empty() ? dir : "/sys/fs/cgroup" + dir;
}

}  // namespace

bool available_memory(uint64_t& bytes) {
  uint64_t best = 0;
  bool found = meminfo_available(best);
  auto limit = [&](uint64_t value) {
    best = found ? std::min(best, value) : value;
    found = true;
  };
  // A memory limit of the process's control group counts from what it uses.
  const std::string cg = cgroup_dir();
  uint64_t max = 0, current = 0;
  if (!cg.empty() && read_number((cg + "/memory.max").c_str(), max) &&
      read_number((cg + "/memory.current").c_str(), current))
    limit(max > current ? max - current : 0);
  // Address space and data segment limits of the process itself.
  struct rlimit rl{};
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit(rl.rlim_cur);
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit(rl.rlim_cur);
  if (found) bytes = best;
  else errno = ENODATA;
  return found;
}

}  // namespace pellox::platform
