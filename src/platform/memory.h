// Memory facts of the host.
#pragma once

#include <cstdint>

namespace pellox::platform {

// Memory this process may really use for new allocations: the smallest of
// the machine's available memory (MemAvailable of /proc/meminfo), what its
// control group's limit leaves, and its address-space and data limits. false
// with errno set when none of them can be read.
[[nodiscard]] bool available_memory(uint64_t& bytes);

}  // namespace pellox::platform
