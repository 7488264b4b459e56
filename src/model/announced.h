// The announced files list as the listing reader sees it: the flags recorded
// for a file name. The run installs the look-up of its announced files table
// when it loads the table; without it every file has no flags.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace pellox {

using AnnouncedLookup = std::function<uint16_t(std::string_view name)>;
void install_announced_lookup(AnnouncedLookup lookup);

// The flags recorded for the file name, 0 when it has none.
uint16_t announced_flags(std::string_view name);

// Records flags for a file: ORs them into its record, or adds a record holding
// them when it has none. Returns true when the file had a record; false also
// when no announced files list is installed.
using AnnouncedMarker = std::function<bool(std::string_view name, uint16_t flags)>;
void install_announced_marker(AnnouncedMarker marker);
bool mark_announced(std::string_view name, uint16_t flags);

}  // namespace pellox
