// Text helpers shared by every subsystem.
#pragma once

#include "platform/dosname.h"

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellox {

// printf into a std::string.
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrfmt(const char* fmt, va_list ap);

// White space: blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(char c);
void trim(std::string& s);
void trim_left(std::string& s);
void trim_right(std::string& s);
std::string trimmed(std::string_view s);
// The part of s without white space around it.
std::string_view trimmed_view(std::string_view s);

// Copies at most size-1 characters of src (the bounded copy of fixed fields).
std::string copy_bounded(std::string_view src, size_t size);
// Position of pattern in text ignoring case, or npos.
size_t find_nocase(std::string_view text, std::string_view pattern);
bool equal_nocase(std::string_view a, std::string_view b);
void replace_char(std::string& s, char from, char to);
// A control byte: below 0x20, or DEL.
bool is_control(char c);
// Drops the control bytes of a text that goes into a listing or descript.ion;
// a tab becomes a blank, and line feeds stay when keep_line_feeds is set.
std::string without_control_bytes(std::string_view s, bool keep_line_feeds);
void append_blanks(std::string& s, size_t count);
// Pads with blanks up to width; longer texts are cut.
void set_width(std::string& s, size_t width);
// Widens a text to width by inserting blanks after blanks, leftmost gaps first.
void justify(std::string& s, size_t width);
// Skips white space (at most 30 characters); returns the character reached or 0.
char first_nonblank(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
char upper_char(char c);
char lower_char(char c);
// Cuts a text at a mark, or inserts a line feed before a "~" mark; returns the
// position of the inserted line feed.
std::optional<size_t> cut_at_mark(std::string& s, std::string_view mark, size_t size);
// Letters, digits, the code page 437 umlauts and "_^$~!#%&-{}()@'".
using platform::is_name_char;

// The 12-character fixed-width file name: base in columns 0-7, extension 9-11.
using FixedName = std::string;
FixedName fixed_name(std::string_view name);
// The same into 12 characters, in upper case (a key that needs no string).
void upper_fixed_name_into(std::string_view name, char (&out)[12]);

// Expands the colour macros (%FGRED% ...) into ANSI sequences (with_escapes)
// and removes them (plain).
void ansi_expand(std::string_view src, std::string& with_escapes, std::string& plain);

// Current local time through a strftime pattern, at most size-1 characters.
std::string time_text(const char* pattern, size_t size = 41);

}  // namespace pellox
