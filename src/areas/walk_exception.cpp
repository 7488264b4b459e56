// The exception test: does an area exception list name an area?
//
// Items are separated by commas: a number ("7"), a range ("1-3", "20-", "-5"),
// an area name in double quotes or a wildcard pattern in apostrophes.
#include <cstdlib>
#include <string>

#include "areas/walk.h"
#include "base/text.h"
#include "filebase/pattern.h"

namespace pellox {

namespace {

// The leading decimal value of a text as atol reads it (0 when there is none),
// limited to the 16-bit range of area numbers so that huge values cannot overflow.
long leading_value(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v < 1000000) v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

bool item_names(std::string_view item, uint16_t number, const std::string& name, std::string_view keyword) {
  if (item.size() >= 2 && (item[0] == '"' || item[0] == '\'')) {
    size_t close = item.find(item[0], 1);
    if (close != std::string_view::npos) {
      std::string_view inner = item.substr(1, close - 1);
      if (item[0] == '"') return to_upper(inner) == name;
      return match_nocase(inner, name, keyword);
    }
  }
  size_t dash = item.find('-');
  long low = leading_value(item);
  if (dash == std::string_view::npos) return low > 0 && low == number;
  long high = leading_value(item.substr(dash + 1));
  if (number >= low && high == 0) return true;
  if (item[0] == '-' && number <= high) return true;
  return number >= low && number <= high;
}

}  // namespace

bool area_in_list(std::string_view list, uint16_t number, std::string_view name, std::string_view keyword) {
  if (list.empty()) return false;
  std::string upper_list = to_upper(list);
  std::string upper_name = to_upper(name);
  size_t start = 0;
  while (start <= upper_list.size()) {
    size_t comma = upper_list.find(',', start);
    if (comma == std::string::npos) comma = upper_list.size();
    std::string item = trimmed(std::string_view(upper_list).substr(start, comma - start));
    if (!item.empty() && item_names(item, number, upper_name, keyword)) return true;
    start = comma + 1;
  }
  return false;
}

bool in_exception_list(const FileArea& area, std::string_view list, std::string_view keyword) {
  return area_in_list(list, area.number, area.name, keyword);
}

}  // namespace pellox
