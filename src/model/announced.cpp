#include "model/announced.h"

namespace pellox {

namespace {
AnnouncedLookup g_lookup = nullptr;
}

void install_announced_lookup(AnnouncedLookup lookup) { g_lookup = lookup; }

uint16_t announced_flags(std::string_view name) { return g_lookup ? g_lookup(name) : 0; }

}  // namespace pellox
