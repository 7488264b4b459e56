/*
 * Maps month numbers to English abbreviations and splits a control text into its separate control
 * lines.
 */
#include "msgbase/control.h"

namespace pellox {

const char* english_month(int month) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 0 && month < 12 ? kMonths[month] : "???";
}

// Text before the first Ctrl-A is skipped, each field runs to the next Ctrl-A and loses all
// trailing CR and LF, and empty fields are dropped: "\x01A\r\x01\x01B" gives "A" and "B".
std::vector<std::string> control_fields(std::string_view control_text) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < control_text.size()) {
    size_t start = control_text.find('\x01', pos);
    if (start == std::string_view::npos) break;
    size_t next = control_text.find('\x01', start + 1);
    std::string field(control_text.substr(start + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                      : next - start - 1));
    while (!field.empty() && (field.back() == '\r' || field.back() == '\n')) field.pop_back();
    if (!field.empty()) fields.push_back(std::move(field));
    pos = next == std::string_view::npos ? control_text.size() : next;
  }
  return fields;
}

}  // namespace pellox
