/*
 * Keeps the installed announced-files look-up and marker in file-scope callables and forwards
 * every query to them, answering 0 or false while none is installed.
 */
#include "model/announced.h"

namespace pellox {

namespace {
AnnouncedLookup g_lookup = nullptr;
AnnouncedMarker g_marker = nullptr;
}

void install_announced_lookup(AnnouncedLookup lookup) { g_lookup = std::move(lookup); }

uint16_t announced_flags(std::string_view name) { return g_lookup ? g_lookup(name) : 0; }

void install_announced_marker(AnnouncedMarker marker) { g_marker = std::move(marker); }

bool mark_announced(std::string_view name, uint16_t flags) { return g_marker && g_marker(name, flags); }

}  // namespace pellox
