/*
 * Reads and rewrites the download counter at the start of a description and empties the file table
 * between areas. counter_style() takes brackets and digit count from the maintenance settings,
 * parse_dl_counter() decides whether a leading bracket is a counter, and handle_dl_counter() uses
 * that to strip or rebuild it.
 */
#include "filebase/listing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/text.h"
#include "filebase/area_work.h"

namespace pellox {

void FileTable::reset() {
  entries.clear();
  changed = false;
  // The stamp is cleared too, so a rewrite never checks against the previous area's listing.
  listing_stamp = platform::FileStamp{};
}

CounterStyle counter_style(uint16_t board, uint16_t layout_kind) {
  const MaintenanceSettings& m = cfg().maint;
  CounterStyle style;
  style.left = m.left_bracket;
  style.right = m.right_bracket;
  style.digits = m.counter_len;
  // The RBBS form needs both the board's counter-first rule and a listing layout; file lists keep
  // the zero-padded form.
  style.rbbs = board_traits(board).rules.counter_first && layout_kind == LAYOUT_LISTING;
  return style;
}

bool parse_dl_counter(const std::string& text, const CounterStyle& style, long& value) {
  value = 0;
  if (text.empty() || text[0] != style.left) return false;
  size_t right = text.find(style.right, 1);
  if (right == std::string::npos) return false;
  // Only a decimal number (blanks around it allowed) between the brackets is
  // a counter: "[Win95]" is part of the description.
  size_t i = 1;
  while (i < right && text[i] == ' ') ++i;
  size_t digits = i;
  while (i < right && text[i] >= '0' && text[i] <= '9') ++i;
  // At least one digit is needed, so "[ ]" and "[Win95]" are rejected.
  if (i == digits) return false;
  while (i < right && text[i] == ' ') ++i;
  if (i != right) return false;
  // The number as a standard integer conversion reads it, clamped to int.
  errno = 0;
  // The scan above already proved the form, so strtol skips the leading blanks and stops at the
  // trailing ones: "[ 7]" gives 7.
  long v = std::strtol(text.c_str() + 1, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  value = v;
  return true;
}

long handle_dl_counter(std::string& text, int mode, size_t room, const CounterStyle& style) {
  long value = 0;
  bool has = parse_dl_counter(text, style, value);
  if (mode == DL_STRIP) {
    if (has) {
      text.erase(0, text.find(style.right, 1) + 1);
      trim(text);
    }
  } else if (mode == DL_FIT) {
    std::string rest = has ? text.substr(text.find(style.right, 1) + 1) : text;
    // A single separating blank is dropped and the rest kept as written; anything else is trimmed
    // at both ends.
    if (rest.size() >= 1 && rest[0] == ' ' && (rest.size() == 1 || rest[1] != ' '))
      rest.erase(0, 1);
    else
      trim(rest);
    // With value 7, two digits give "[07] " and the RBBS form gives "[   7] ".
    int digits = style.digits < 1 ? 1 : (style.digits > 5 ? 5 : style.digits);
    std::string counter = style.rbbs ? strfmt("%c%4ld%c ", style.left, value, style.right)
                                     : strfmt("%c%0*ld%c ", style.left, digits, value, style.right);
    text = counter + rest;
    // A room of 0 means no cut.
    if (room > 0 && text.size() > room - 1) text.resize(room - 1);
  }
  return value;
}

}  // namespace pellox
