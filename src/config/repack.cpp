// [REPACK] keywords and the exit-code message table.
#include <cstdlib>

#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"

namespace pellox {

namespace {

constexpr size_t kMaxRepackMessages = 255;
// The entry that ERRORMESSAGE and TRASHFILE fill: the one opened last, or none
// (before the first ERRORLEVEL, or after an ERRORLEVEL that found the table full).
long g_open_entry = -1;

}  // namespace

void reset_repack_table(std::vector<RepackMessage>& msgs) {
  msgs.clear();
  g_open_entry = -1;
}

std::string parse_repack_keyword(RepackSettings& r, std::vector<RepackMessage>& msgs, const std::string& kw,
                                 const std::string& value) {
  if (kw == "REPACKCOMMAND") {
    set_text(r.command, value, 255);
    // A placeholder the repack run does not fill would fail on every file.
    if (std::string error = unknown_placeholder(r.command, kw, {"%%", "%s"}); !error.empty()) {
      r.command.clear();
      return error;
    }
  } else if (kw == "REPACKEXTENSION") {
    set_upper(r.extension, value, 3);
  } else if (kw == "SKIPREPACK") {
    set_upper(r.skip_repack, value, 255);
  } else if (kw == "ERRORLEVEL") {
    if (msgs.size() >= kMaxRepackMessages) {
      g_open_entry = -1;
      return {};
    }
    int v = decimal_value(value);
    msgs.emplace_back();
    g_open_entry = static_cast<long>(msgs.size()) - 1;
    if (std::abs(static_cast<long>(v)) > 255) return out_of_range(v, kw);
    msgs.back().exit_code = static_cast<uint8_t>(v & 0xFF);
  } else if (kw == "ERRORMESSAGE") {
    if (g_open_entry >= 0 && static_cast<size_t>(g_open_entry) < msgs.size())
      set_text(msgs[static_cast<size_t>(g_open_entry)].message, value, 30);
  } else if (kw == "TRASHFILE") {
    if (g_open_entry >= 0 && static_cast<size_t>(g_open_entry) < msgs.size())
      return parse_yes_no(kw, value, msgs[static_cast<size_t>(g_open_entry)].trash);
  } else {
    return "ERROR";
  }
  return {};
}

}  // namespace pellox
