// The area walk.
#include "areas/walk.h"

namespace pellox {

// The walk lands in the next delivery; until then a run walks no areas.
void process_base(uint16_t pass, uint16_t list_no) {
  walk_context() = WalkContext{pass, list_no, false};
}

}  // namespace pellox
