// Memory facts of the host.
#pragma once

#include <cstdint>

namespace pellox::platform {

// Memory available to new allocations without swapping (MemAvailable of
// /proc/meminfo). false with errno set when it cannot be read.
bool available_memory(uint64_t& bytes);

}  // namespace pellox::platform
