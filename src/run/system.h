// Facts about the system the run reports in its log.
#pragma once

#include "platform/fs.h"

namespace pellox {

// Processor class as the log header names it: "80386/486" on x86, else "unknown".
inline const char* cpu_text() { return platform::cpu_class(); }
// File sharing is always available: share modes are emulated with file locks.
inline bool sharing_present() { return true; }

}  // namespace pellox
