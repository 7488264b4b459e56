/*
 * Names run-specific temporary files and keeps the single RunState of the process.
 */
#include "base/state.h"

#include "base/text.h"

namespace pellox {

std::string RunState::run_file(const std::string& dir, const char* prefix, const char* suffix) const {
  // The run number is masked to 16 bits and printed as five digits, so 42 gives
  // "<dir><prefix>00042<suffix>".
  return dir + strfmt("%s%05u%s", prefix, run_number & 0xFFFFu, suffix);
}

RunState& run_state() {
  // A function-local static, built on first call and shared by every caller.
  static RunState state;
  return state;
}

}  // namespace pellox
