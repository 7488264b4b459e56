#include "filebase/descript.h"

namespace pellox {

AreaDescriptions& area_descriptions() {
  static AreaDescriptions state;
  return state;
}

int open_area_descriptions(uint16_t) {
  // descript.ion and comment.lst handling plugs in here.
  area_descriptions() = AreaDescriptions{};
  return 0;
}

void append_description(std::string_view, std::string_view) {
  // Appending to descript.ion plugs in here; it acts only while it is open.
}

void close_area_descriptions() { area_descriptions() = AreaDescriptions{}; }

}  // namespace pellox
