// Code page 437 to UTF-8, for drawing on a terminal and for plain lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellox {

// The Unicode character that code page 437 shows for a byte (the screen
// glyphs, so control bytes map to their symbols; 0 maps to a blank).
char32_t cp437_char(uint8_t byte);
// Appends the UTF-8 form of one byte's glyph.
void append_cp437_utf8(std::string& out, uint8_t byte);
// A whole text in UTF-8; a tab stays a tab.
std::string cp437_to_utf8(std::string_view text);

}  // namespace pellox
