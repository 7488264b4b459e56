/*
 * Builds a date string by walking the configured DATEFORMAT pattern letter by letter and copying
 * any letter it does not know as it stands.
 */
#include "model/dates.h"

#include <algorithm>

#include "base/text.h"
#include "config/settings.h"

namespace pellox {

std::string format_date(const std::tm& t) {
  const SystemSettings& s = cfg().system;
  std::string out;
  // Only the first 20 pattern letters are read.
  size_t letters = std::min<size_t>(s.date_format.size(), 20);
  for (size_t i = 0; i < letters; ++i) {
    char c = s.date_format[i];
    switch (c) {
      case 'd': out += strfmt("%02i", t.tm_mday); break;
      case 'm': out += strfmt("%02i", t.tm_mon + 1); break;
      // The second modulo keeps the two-digit year in 0..99 even for a negative tm_year: for
      // tm_year -1 (1899), -1 % 100 is -1, plus 100 gives 99, and 99 % 100 is 99.
      case 'y': out += strfmt("%02i", ((t.tm_year % 100) + 100) % 100); break;
      case 'Y': out += strfmt("%04i", t.tm_year + 1900); break;
      case 'D': {
        // A weekday out of range gives an empty name, which %3s pads to three blanks.
        const char* name = (t.tm_wday >= 0 && t.tm_wday < 7) ? s.day_names[t.tm_wday].c_str() : "";
        out += strfmt("%3s", name);
        break;
      }
      case 'M': {
        const char* name = (t.tm_mon >= 0 && t.tm_mon < 12) ? s.month_names[t.tm_mon].c_str() : "";
        out += strfmt("%3s", name);
        break;
      }
      default: out += c; break;
    }
  }
  out += ' ';
  // The trailing blank counts toward the 19-character cap, so a longer result loses its tail,
  // blank included.
  if (out.size() > 19) out.resize(19);
  return out;
}

}  // namespace pellox
