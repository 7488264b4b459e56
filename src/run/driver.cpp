#include "run/driver.h"

#include "run/state.h"

namespace pellox {

int run_main(int, char**, const char* variant) {
  run_state().variant = variant;
  return 1;
}

}  // namespace pellox
