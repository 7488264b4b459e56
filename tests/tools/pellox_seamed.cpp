// pellox on the test build of the platform layer: the fault seam armed from
// the environment (PELLOX_TEST_FAULTS, PELLOX_TEST_CALL_LOG; see
// platform/fault.h), so that end-to-end tests kill the real program at a
// chosen call or fill its disk. A test-only program: never installed.
#include "platform/fault.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  pellox::platform::fault::arm_from_environment();
  pellox::run_main(argc, argv, "/286");
}
