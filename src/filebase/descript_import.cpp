#include "filebase/descript_import.h"

#include "base/text.h"
#include "config/settings.h"

namespace pellox {

namespace {

bool holds_missing_text(const std::string& text) {
  const std::string& missing = cfg().maint.missing_descr;
  return !missing.empty() && find_nocase(text, missing) != std::string::npos;
}

}  // namespace

bool resolve_description(FileEntry&, std::string& text) {
  // Import from the archive's description file (USEFILE_ID ALWAYS) plugs in here.
  if (!text.empty() && !holds_missing_text(text)) return true;
  text.clear();
  // Lookups in descript.ion and comment.lst, the archive import and the picture
  // summary plug in here, in that order.
  if (!text.empty()) return true;
  text = cfg().maint.missing_descr;
  return false;
}

bool complete_listed_description(FileEntry& entry, std::string& descr) {
  const MaintenanceSettings& m = cfg().maint;
  trim(descr);
  std::string counter;  // the counter and its blank, kept in front of the text
  std::string text = descr;
  size_t close = descr.find(m.right_bracket, 1);
  if (!descr.empty() && descr[0] == m.left_bracket && close != std::string::npos) {
    counter = descr.substr(0, close + 1) + " ";
    text = descr.substr(close + 1);
    trim_left(text);
  }
  bool present = resolve_description(entry, text);
  descr = counter + text;
  if (descr.size() > MAX_DESCR) descr.resize(MAX_DESCR);
  long value = handle_dl_counter(descr, m.layout.dl_counter, MAX_DESCR + 1,
                                 counter_style(cfg().system.bbs_type, LAYOUT_LISTING));
  if (value > 0) area_counters().downloads += static_cast<uint32_t>(value);
  return present;
}

}  // namespace pellox
