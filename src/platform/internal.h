// Shared between the platform layer's own sources only.
#pragma once

#include <string>

namespace pellox::platform {

// Keep the directory cache true for the program's own changes (host paths).
void cache_note_created(const std::string& host);
void cache_note_removed(const std::string& host);

}  // namespace pellox::platform
