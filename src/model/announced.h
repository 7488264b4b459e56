// The announced files list as the listing reader sees it: the flags recorded
// for a file name. The announced files list installs the look-up when its
// table comes into being; without it every file has no flags.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellox {

using AnnouncedLookup = uint16_t (*)(std::string_view name);
void install_announced_lookup(AnnouncedLookup lookup);

// The flags recorded for the file name, 0 when it has none.
uint16_t announced_flags(std::string_view name);

}  // namespace pellox
