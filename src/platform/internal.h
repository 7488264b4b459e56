// Shared between the platform layer's own sources only.
#pragma once

#include <string>

namespace pellox::platform {

// Keep the directory cache true for the program's own changes (host paths).
void cache_note_created(const std::string& host);
// may_be_dir: the removed name may have been a directory, whose cached
// listings (and those below it) go too.
void cache_note_removed(const std::string& host, bool may_be_dir = false);

}  // namespace pellox::platform
