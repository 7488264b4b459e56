/*
 * Hands out the one RunState of the process, created on its first call as a function-local static,
 * so every caller reads and changes the same paths and numbers.
 */
#include "run/state.h"

namespace pellox {

RunState& run_state() {
  static RunState state;
  return state;
}

}  // namespace pellox
