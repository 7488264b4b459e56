/*
 * Text helpers used across the program: printf-style formatting into std::string, ASCII-only case
 * and blank handling, trimming, cutting and justifying lines, 8.3-style fixed-width file names,
 * expansion of %COLOUR% macros into ANSI escapes and local time formatting. None of them depends
 * on the C locale.
 */
#include "base/text.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace pellox {

std::string vstrfmt(const char* fmt, va_list ap) {
  va_list copy;
  // vsnprintf consumes the va_list, so the first try uses a copy and ap is left intact for the
  // second pass.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  // Texts under 256 bytes take a single pass; longer ones are formatted again into a buffer of the
  // exact size vsnprintf reported.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrfmt(fmt, ap);
  va_end(ap);
  return s;
}

// Only the six ASCII blanks count, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void trim_right(std::string& s) {
  size_t n = s.size();
  while (n > 0 && is_space(s[n - 1])) --n;
  s.resize(n);
}

void trim_left(std::string& s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  s.erase(0, i);
}

void trim(std::string& s) {
  trim_right(s);
  trim_left(s);
}

std::string_view trimmed_view(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string trimmed(std::string_view s) { return std::string(trimmed_view(s)); }

std::string copy_bounded(std::string_view src, size_t size) {
  if (size == 0) return {};
  // Behaves like a C buffer of size bytes: at most size - 1 characters, cut at the first NUL.
  std::string out(src.substr(0, size - 1));
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

char upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_char(c);
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  return true;
}

size_t find_nocase(std::string_view text, std::string_view pattern) {
  // An empty pattern matches at position 0.
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return std::string::npos;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i)
    if (equal_nocase(text.substr(i, pattern.size()), pattern)) return i;
  return std::string::npos;
}

void replace_char(std::string& s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
}

bool is_control(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

std::string without_control_bytes(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Tabs become one blank; every other control byte, including carriage returns, is dropped, and
    // line feeds are kept only when asked.
    if (c == '\t')
      out += ' ';
    else if (!is_control(c) || (c == '\n' && keep_line_feeds))
      out += c;
  }
  return out;
}

void append_blanks(std::string& s, size_t count) { s.append(count, ' '); }

void set_width(std::string& s, size_t width) { s.resize(width, ' '); }

void justify(std::string& s, size_t width) {
  // Each pass adds one blank after a blank while some are missing, and a second where more are
  // missing than there are blanks. For "a b" to width 5, the first pass gives "a  b" and the
  // second "a   b".
  if (width > 255) width = 255;
  while (s.size() < width) {
    size_t blanks = 0;
    for (char c : s)
      if (c == ' ') ++blanks;
    if (blanks == 0) return;
    long missing = static_cast<long>(width - s.size());
    std::string out;
    out.reserve(width);
    for (char c : s) {
      out += c;
      if (c != ' ') continue;
      if (missing > 0) out += ' ';
      --missing;
      if (missing > static_cast<long>(blanks)) {
        if (missing > 0) out += ' ';
        --missing;
      }
    }
    // Stops when a pass adds nothing, so the loop cannot run forever.
    if (out.size() == s.size()) return;
    s = std::move(out);
  }
}

char first_nonblank(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && i < 30 && is_space(s[i])) ++i;
  return i < s.size() ? s[i] : '\0';
}

std::optional<size_t> cut_at_mark(std::string& s, std::string_view mark, size_t size) {
  if (mark.empty()) return std::nullopt;
  // A plain mark cuts the text at its first case-insensitive occurrence and trims the blanks left
  // before it.
  if (mark[0] != '~') {
    size_t pos = find_nocase(s, mark);
    if (pos != std::string::npos) {
      s.resize(pos);
      trim_right(s);
    }
    return std::nullopt;
  }
  // A "~" mark first limits the text to size - 2 characters, then puts a line feed before the
  // mark's text and returns its position. With "~Note", "File Note x" becomes "File \nNote x" and
  // 5 is returned; a match at 0 inserts nothing.
  if (size >= 2 && s.size() > size - 2) s.resize(size - 2);
  size_t pos = find_nocase(s, mark.substr(1));
  if (pos == std::string::npos || pos == 0) return std::nullopt;
  s.insert(pos, 1, '\n');
  return pos;
}

namespace {
// Writes the fixed-width form of name into out (12 characters, filled with blanks).
void fill_fixed_name(std::string_view name, char* out) {
  std::fill(out, out + 12, ' ');
  size_t end = 0;
  while (end < name.size() && end < 13 && name[end] != ' ' && name[end] != '\0') ++end;
  std::string_view n = name.substr(0, end);
  size_t dot = n.find('.');
  if (dot == std::string_view::npos) {
    for (size_t i = 0; i < n.size() && i < 12; ++i) out[i] = n[i];
    return;
  }
  std::string_view base = n.substr(0, dot), ext = n.substr(dot + 1);
  // The base fills columns 0 to 8 and the extension columns 9 to 11, so "READ.ME" becomes "READ
  // ME ".
  for (size_t i = 0; i < base.size() && i < 9; ++i) out[i] = base[i];
  for (size_t i = 0; i < ext.size() && 9 + i < 12; ++i) out[9 + i] = ext[i];
}
}  // namespace

FixedName fixed_name(std::string_view name) {
  std::string out(12, ' ');
  fill_fixed_name(name, out.data());
  return out;
}

void upper_fixed_name_into(std::string_view name, char (&out)[12]) {
  fill_fixed_name(name, out);
  for (char& c : out) c = upper_char(c);
}

void ansi_expand(std::string_view src, std::string& with_escapes, std::string& plain) {
  static const struct { const char* name; const char* seq; } macros[] = {
      {"%NORMAL%", "\x1b[0m"},     {"%BRIGHT%", "\x1b[1m"},    {"%BLINK%", "\x1b[5m"},
      {"%INVERS%", "\x1b[7m"},     {"%RESET%", "\x1b[8m"},     {"%CLRSCR%", "\x1b[2J"},
      {"%FGBLACK%", "\x1b[30m"},   {"%FGRED%", "\x1b[31m"},    {"%FGGREEN%", "\x1b[32m"},
      {"%FGYELLOW%", "\x1b[33m"},  {"%FGBLUE%", "\x1b[34m"},   {"%FGMAGENTA%", "\x1b[35m"},
      {"%FGCYAN%", "\x1b[36m"},    {"%FGWHITE%", "\x1b[37m"},  {"%BGBLACK%", "\x1b[40m"},
      {"%BGRED%", "\x1b[41m"},     {"%BGGREEN%", "\x1b[42m"},  {"%BGYELLOW%", "\x1b[43m"},
      {"%BGBLUE%", "\x1b[44m"},    {"%BGMAGENTA%", "\x1b[45m"}, {"%BGCYAN%", "\x1b[46m"},
      {"%BGWHITE%", "\x1b[47m"},
  };
  with_escapes.clear();
  plain.clear();
  size_t i = 0;
  while (i < src.size()) {
    bool hit = false;
    if (src[i] == '%') {
      for (const auto& m : macros) {
        size_t len = std::strlen(m.name);
        // Macro names match in any case; a '%' that starts no known macro is copied to both
        // outputs.
        if (i + len <= src.size() && equal_nocase(src.substr(i, len), m.name)) {
          // A macro adds its escape to with_escapes and nothing to plain, so plain has the text's
          // visible characters only.
          with_escapes += m.seq;
          i += len;
          hit = true;
          break;
        }
      }
    }
    if (!hit) {
      with_escapes += src[i];
      plain += src[i];
      ++i;
    }
  }
}

std::string time_text(const char* pattern, size_t size) {
  if (size == 0) return {};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string buf(size, '\0');
  // strftime returns 0 when the text does not fit in size bytes, which yields an empty string.
  size_t n = std::strftime(buf.data(), size, pattern, &tm);
  buf.resize(n);
  return buf;
}

}  // namespace pellox
