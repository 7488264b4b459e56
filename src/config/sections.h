// Keyword handlers of the eight configuration sections. Each takes the
// upper-cased keyword and the trimmed value and returns an empty text on
// success, an error text, or "ERROR" when the keyword is not the section's.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"

namespace pellox {

std::string system_keyword(SystemSettings& s, const std::string& keyword, const std::string& value);
std::string parse_maintenance_keyword(MaintenanceSettings& m, const std::string& keyword,
                                      const std::string& value);
std::string parse_repack_keyword(RepackSettings& r, std::vector<RepackMessage>& msgs,
                                 const std::string& keyword, const std::string& value);
// Starts a new repack message table (full read): no entry is open.
void reset_repack_table(std::vector<RepackMessage>& msgs);
std::string parse_announce_keyword(AnnounceSettings& a, const std::string& keyword,
                                   const std::string& value);
std::string parse_netmail_keyword(MessageSettings& m, const std::string& keyword, const std::string& value);
std::string parse_echomail_keyword(MessageSettings& m, const std::string& keyword, const std::string& value);
std::string parse_squish_keyword(MessageSettings& m, const std::string& keyword, const std::string& value);
std::string parse_jam_keyword(MessageSettings& m, const std::string& keyword, const std::string& value);
std::string parse_filelist_keyword(FileListSettings& f, const std::string& keyword, const std::string& value);

// After the full read: settles BBSTYPE and AREALISTTYPE (with the environment
// variables SBBS, QBBS, PB, RA) and derives the listing values of the board.
void resolve_board_types(SystemSettings& s, MaintenanceSettings& m);

// Width of a date formatted with a DATEFORMAT pattern.
uint16_t date_pattern_width(const std::string& pattern);

}  // namespace pellox
