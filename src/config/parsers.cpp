/*
 * Turns configuration values into settings fields and builds the error texts the sections report.
 * Lists go through split_list; numbers go through scan_long, a strtol wrapper; texts are cut by
 * copy_bounded in the setters. On a bad item, parse_msgtypes and parse_columns return at once,
 * leaving the bits of earlier items ORed in.
 */
#include "config/parsers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "config/msgkinds.h"
#include "config/settings.h"
#include "log/paths.h"

namespace pellox {

// Whole words only: "Y" or "1" is rejected and flag is not touched.
std::string parse_yes_no(std::string_view keyword, std::string_view value, bool& flag) {
  if (equal_nocase(value, "NO")) {
    flag = false;
  } else if (equal_nocase(value, "YES")) {
    flag = true;
  } else {
    return strfmt("\"%s\" command accepts either \"YES\" or \"NO\".", std::string(keyword).c_str());
  }
  return {};
}

std::string parse_choice2(std::string_view keyword, std::string_view value, const char* first,
                          const char* second, uint16_t& target) {
  if (equal_nocase(value, first)) {
    target = 0;
  } else if (equal_nocase(value, second)) {
    target = 1;
  } else {
    return strfmt("\"%s\" command accepts either \"%s\" or \"%s\" only.", std::string(keyword).c_str(),
                  first, second);
  }
  return {};
}

std::string parse_choice3(std::string_view keyword, std::string_view value, const char* first,
                          const char* second, const char* third, uint16_t& target) {
  if (equal_nocase(value, first)) {
    target = 0;
  } else if (equal_nocase(value, second)) {
    target = 1;
  } else if (equal_nocase(value, third)) {
    target = 2;
  } else {
    return strfmt("\"%s\" command accepts \"%s\", \"%s\" or \"%s\" only.", std::string(keyword).c_str(),
                  first, second, third);
  }
  return {};
}

// NEW may stand anywhere in the list. Each other item rewrites descending before it is checked, so
// for "!date, new" the result is ORDER_DATE | ORDER_NEW with descending true.
std::string parse_order(std::string_view value, uint16_t& order, bool& descending) {
  static const char* const kOnlyOne = "There can be only one sort order and optional NEW.";
  order = 0;
  for (const std::string& item : split_list(value)) {
    if (equal_nocase(item, "NEW")) {
      order |= ORDER_NEW;
      continue;
    }
    std::string_view word = item;
    descending = !word.empty() && word[0] == '!';
    if (descending) word.remove_prefix(1);
    // Checked before the word is matched, so a second sort word fails even when it repeats the
    // first. IGNORE sets no ORDER_MASK bit, so a word after it still passes this check.
    if ((order & ORDER_MASK) != 0) return kOnlyOne;
    if (equal_nocase(word, "SIZE")) {
      order |= ORDER_SIZE;
    } else if (equal_nocase(word, "DATE")) {
      order |= ORDER_DATE;
    } else if (equal_nocase(word, "ALPHA")) {
      order |= ORDER_ALPHA;
    } else if (!equal_nocase(word, "IGNORE")) {
      // An unrecognised word gets the same text as a second sort word.
      return kOnlyOne;
    }
  }
  return {};
}

// target is not cleared, so bits from an earlier line stay set.
std::string parse_msgtypes(std::string_view keyword, std::string_view value, uint16_t& target) {
  for (const std::string& item : split_list(to_upper(value))) {
    const std::optional<MessageKind> kind = kind_of_msgtype_word(item);
    if (!kind) return not_valid(item, keyword);
    target |= kind_info(*kind).msgtype_bit;
  }
  return {};
}

std::string parse_columns(std::string_view keyword, std::string_view value, uint16_t& target) {
  for (const std::string& item : split_list(to_upper(value))) {
    if (item == "SIZE") {
      target |= COL_SIZE;
    } else if (item == "DATE") {
      target |= COL_DATE;
    } else if (item == "TIME") {
      target |= COL_TIME;
    } else {
      return not_valid(item, keyword);
    }
  }
  return {};
}

namespace {

// strtol on a bounded copy, saturated to int; false when no digits were read.
bool scan_long(std::string_view value, int base, int& out) {
  // A string_view need not be terminated, so a copy ending at the view's end, or at an embedded
  // NUL, gives strtol a terminated string.
  std::string text(value.substr(0, value.find('\0')));
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtol take "0x" and leading-zero prefixes; base 10 reads decimal only.
  long v = std::strtol(start, &end, base);
  // No digits were consumed, so out stays as it was.
  if (end == start) return false;
  // Needed where long is wider than int: "9999999999" becomes INT_MAX instead of wrapping in the
  // cast.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int decimal_value(std::string_view value) {
  int v = 0;
  return scan_long(value, 10, v) ? v : 0;
}

bool scan_decimal(std::string_view value, int& out) { return scan_long(value, 10, out); }

bool scan_integer(std::string_view value, int& out) { return scan_long(value, 0, out); }

std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> items;
  size_t pos = 0;
  // The "<=" lets the text after the last comma be read. For "a,,b," the items are "a" and "b"; an
  // empty value yields one empty item, which is dropped, giving an empty vector.
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string item = trimmed(value.substr(pos, comma - pos));
    if (!item.empty()) items.push_back(std::move(item));
    pos = comma + 1;
  }
  return items;
}

std::string out_of_range(int value, std::string_view keyword) {
  return strfmt("Value %i is out of range for \"%s\".", value, std::string(keyword).c_str());
}

// Walks each "%". Known entries include their "%", are compared without regard to case, and are
// tried in list order, with the first prefix match skipped. With {"%f"} before {"%fn"}, "%fn"
// consumes only "%f".
std::string unknown_placeholder(std::string_view templ, std::string_view keyword,
                                const std::vector<std::string_view>& known) {
  for (size_t i = 0; i < templ.size();) {
    if (templ[i] != '%') {
      ++i;
      continue;
    }
    size_t len = 0;
    for (std::string_view k : known)
      if (templ.size() - i >= k.size() && equal_nocase(templ.substr(i, k.size()), k)) {
        len = k.size();
        break;
      }
    if (len > 0) {
      i += len;
      continue;
    }
    // Shown as far as its closing "%" within the word, else with one more character.
    size_t end = templ.find_first_of("% \t", i + 1);
    // Example: "run %x now" has no closing "%" before the blank, so two characters, "%x", are
    // shown; "a %abc% b" shows "%abc%".
    size_t shown = end != std::string_view::npos && templ[end] == '%' ? end + 1 - i : std::min<size_t>(2, templ.size() - i);
    std::string list;
    for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
    return strfmt("Unknown placeholder \"%s\" in \"%s\" command! Known placeholders: %s.",
                  std::string(templ.substr(i, shown)).c_str(), std::string(keyword).c_str(), list.c_str());
  }
  return {};
}

std::string not_valid(std::string_view item, std::string_view keyword) {
  return strfmt("\"%s\" is not a valid \"%s\" command!", std::string(item).c_str(),
                std::string(keyword).c_str());
}

// Passes max + 1 as the field's room including its terminator, so at most max characters are kept.
void set_text(std::string& field, std::string_view value, size_t max) {
  field = copy_bounded(value, max + 1);
}

void set_lower(std::string& field, std::string_view value, size_t max) {
  field = lower_path(copy_bounded(value, max + 1));
}

void set_upper(std::string& field, std::string_view value, size_t max) {
  field = to_upper(copy_bounded(value, max + 1));
}

void set_dir(std::string& field, std::string_view value, size_t max) {
  set_lower(field, value, max);
  // The separator is added only to a non-empty path, so an unset directory stays empty.
  if (!field.empty()) add_backslash(field);
}

}  // namespace pellox
