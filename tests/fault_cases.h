// The ways a writer's calls fail that tests put at every point of a writer:
// before the call, after it (its effect stays, the error is reported) and a
// write that comes up short on a disk that fills.
#pragma once

#include <cerrno>
#include <string>

#include "platform/fault.h"

namespace pellox::test {

struct FaultCase {
  platform::fault::Kind kind;
  platform::fault::Mode mode;
  int err;
};

inline const char* fault_kind_name(platform::fault::Kind kind) {
  using platform::fault::Kind;
  switch (kind) {
    case Kind::Write: return "write";
    case Kind::Sync: return "sync";
    case Kind::Rename: return "rename";
    case Kind::Create: return "create";
    case Kind::Remove: return "remove";
    case Kind::Link: return "link";
  }
  return "?";
}

inline std::string fault_name(const FaultCase& c, unsigned n) {
  using platform::fault::Mode;
  const char* mode = c.mode == Mode::Before ? "before" : c.mode == Mode::After ? "after" : "short";
  return std::string(fault_kind_name(c.kind)) + " " + std::to_string(n) + " fails " + mode;
}

// Writes and syncs failing after the call or half way: the failures a writer's
// undo must put right, since the bytes have landed.
inline constexpr FaultCase kLandedFaults[] = {
    {platform::fault::Kind::Write, platform::fault::Mode::After, EIO},
    {platform::fault::Kind::Write, platform::fault::Mode::Short, ENOSPC},
    {platform::fault::Kind::Sync, platform::fault::Mode::After, EIO},
};

}  // namespace pellox::test
