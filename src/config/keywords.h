// The keywords of the configuration file, section by section: the reader
// accepts these and no others, and the manual page pellox.cfg(5) is made from
// this table (a test keeps doc/pellox.cfg.5 equal to config_manual_page()).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pellox {

struct KeywordInfo {
  int section;          // SECTION_SYSTEM ... SECTION_FILELIST
  const char* keyword;  // upper case
  const char* value;    // what it takes: words, range, length
  const char* fallback; // the default ("" when there is none)
  const char* meaning;  // what it does
};

std::span<const KeywordInfo> config_keywords();
// True when keyword (upper case) is one of the section's.
bool is_config_keyword(int section, std::string_view keyword);
// The section's header as written in the file ("[SYSTEM]" ...).
const char* config_section_name(int section);
// The manual page pellox.cfg(5) in roff.
std::string config_manual_page();

}  // namespace pellox
