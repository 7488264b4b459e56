// [MAINTENANCE] keywords.
#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"

namespace pellox {

namespace {

// Cap on UNPACKCOMMAND entries: once m.unpack_cmd holds this many, later UNPACKCOMMAND lines are
// dropped.
constexpr size_t kMaxUnpackCommands = 255;

// KILLFILE / TRASHFILE: "DAYS n", "DLDS n" and, for KILLFILE, "REMOVEMISSING".
std::string parse_limits(const std::string& kw, const std::string& value, unsigned& days, unsigned& dlds,
                         bool* remove_missing) {
  // The value is upper-cased before splitting, so "days 30" matches like "DAYS 30"; items are
  // applied in order, and a later DAYS overrides an earlier one.
  for (const std::string& item : split_list(to_upper(value))) {
    // The number is read from the fifth character on, which fits an item that starts with "DAYS "
    // or "DLDS ": "DAYS 30" gives rest "30" and days 30.
    std::string_view rest = item.size() > 5 ? std::string_view(item).substr(5) : std::string_view();
    if (item.find("DAYS ") != std::string::npos) {
      days = static_cast<unsigned>(decimal_value(rest));
    } else if (item.find("DLDS ") != std::string::npos) {
      dlds = static_cast<unsigned>(decimal_value(rest));
    } else if (remove_missing && item.find("REMOVEMISSING") != std::string::npos) {
      *remove_missing = true;
    } else {
      // The first unrecognised item ends parsing with an error; items before it have already been
      // stored.
      return not_valid(item, kw);
    }
  }
  // An empty string means success.
  return {};
}

}  // namespace

// Returns an empty string when the keyword was taken and error text otherwise; kw is compared
// exactly against upper-case names, so it must already be upper case.
std::string parse_maintenance_keyword(MaintenanceSettings& m, const std::string& kw, const std::string& value) {
  if (kw == "UPDATEAREAFILE") return parse_yes_no(kw, value, m.update_area_file);
  if (kw == "BACKUPAREAFILE") return parse_yes_no(kw, value, m.backup_area_file);
  if (kw == "AUTOCREATEAREAFILE") return parse_yes_no(kw, value, m.autocreate_area_file);
  if (kw == "EXTRAFILESPECNAME") return parse_yes_no(kw, value, m.extra_filespec_name);
  if (kw == "USE4DOSDESCR") return parse_yes_no(kw, value, m.use_4dos_descr);
  if (kw == "REMOVE4DOSDESCR") return parse_yes_no(kw, value, m.remove_4dos_descr);
  if (kw == "ADDNEWFILES") return parse_yes_no(kw, value, m.add_new_files);
  if (kw == "ADDFROMCDROM") return parse_yes_no(kw, value, m.add_from_cdrom);
  if (kw == "ADDGRAPHINFO") return parse_yes_no(kw, value, m.add_graph_info);
  if (kw == "KEEPDIZ") return parse_yes_no(kw, value, m.keep_diz);
  if (kw == "STRIPHIASCII") return parse_yes_no(kw, value, m.strip_hiascii);
  if (kw == "REMOVEEMPTYLINES") return parse_yes_no(kw, value, m.remove_empty_lines);
  if (kw == "BLANKSASCOMMENT") return parse_yes_no(kw, value, m.blanks_as_comment);
  if (kw == "UPDATE4DOSDESCR") return parse_choice3(kw, value, "NO", "NEW", "ALL", m.update_4dos_descr);
  if (kw == "USEFILE_ID") return parse_choice3(kw, value, "NO", "MISSING", "ALWAYS", m.use_file_id);
  if (kw == "SANDBOX") return parse_choice3(kw, value, "AUTO", "REQUIRE", "OFF", m.sandbox);
  if (kw == "AUTOWRAP") return parse_choice3(kw, value, "NONE", "FULL", "SMART", m.autowrap);
  if (kw == "FILECASE")
    return parse_choice3(kw, value, "IGNORE", "CAPITALIZE", "LOWERCASE", m.layout.name_case);
  if (kw == "FILEDLCOUNTER") return parse_choice3(kw, value, "IGNORE", "STRIP", "FIT", m.layout.dl_counter);
  if (kw == "FILEORDER") return parse_order(value, m.layout.order, m.layout.descending);
  // Only KILLFILE passes a flag pointer, so a REMOVEMISSING item in TRASHFILE falls through to the
  // not_valid error.
  if (kw == "KILLFILE") return parse_limits(kw, value, m.kill_days, m.kill_dlds, &m.kill_remove_missing);
  if (kw == "TRASHFILE") return parse_limits(kw, value, m.trash_days, m.trash_dlds, nullptr);

  if (kw == "EXTRAAREAFILETYPE") {
    uint16_t code = board_type_of(value);
    // An unknown board type leaves extra_area_file_type unchanged.
    if (code == BOARD_NONE) return not_valid(value, kw);
    m.extra_area_file_type = code;
  } else if (kw == "EXTRALISTPATH") {
    set_dir(m.extra_list_path, value, 65);
  } else if (kw == "SKIPUPDATE") {
    set_upper(m.skip_update, value, 255);
  } else if (kw == "IGNOREFILE") {
    set_lower(m.ignore_file, value, 80);
  } else if (kw == "MISSINGDESCR") {
    set_text(m.missing_descr, value, 80);
  } else if (kw == "UNPACKCOMMAND") {
    size_t comma = value.find(',');
    // A value without a comma, or one that arrives when the table is full, is ignored and reports
    // no error.
    if (comma == std::string::npos || m.unpack_cmd.size() >= kMaxUnpackCommands) return {};
    // The command keeps its case: Unix programs tell switches apart by it.
    UnpackCommand entry;
    // "ZIP , unzip %archive% %temppath%" gives the extension "zip" and the command "unzip
    // %archive% %temppath%", both trimmed.
    set_text(entry.extension, to_lower(trimmed(std::string_view(value).substr(0, comma))), 3);
    set_text(entry.command, trimmed(std::string_view(value).substr(comma + 1)), 79);
    // A placeholder the unpacker run does not fill would fail on every archive.
    std::string error = unknown_placeholder(entry.command, kw, {"%archive%", "%temppath%", "%descrfiles%"});
    // The rejected entry is not added to the table.
    if (!error.empty()) return error;
    m.unpack_cmd.push_back(std::move(entry));
  } else if (kw == "UNPACKTIMEOUT") {
    int v = decimal_value(value);
    // A value outside 1 to 86400 seconds resets the timeout to 60 and still reports the error, so
    // "0" leaves 60.
    if (v < 1 || v > 86400) {
      m.unpack_timeout = 60;
      return out_of_range(v, kw);
    }
    m.unpack_timeout = static_cast<unsigned>(v);
  } else if (kw == "SANDBOXFILESIZE") {
    int v = decimal_value(value);
    // Outside 1 to 4096 the size falls back to 1024, with an error.
    if (v < 1 || v > 4096) {
      m.sandbox_file_size = 1024;
      return out_of_range(v, kw);
    }
    m.sandbox_file_size = static_cast<unsigned>(v);
  } else if (kw == "DESCRFILENAME") {
    set_lower(m.descr_filename, value, 79);
  } else if (kw == "LONGDESCRMARK") {
    // SPACE and NONE are matched without regard to case; any other text keeps only its first
    // character, and an empty value means no mark.
    if (equal_nocase(value, "SPACE")) m.long_descr_mark = ' ';
    else if (equal_nocase(value, "NONE")) m.long_descr_mark = '\0';
    else m.long_descr_mark = value.empty() ? '\0' : value[0];
  } else if (kw == "LEFTBRACKET") {
    // An empty value keeps the bracket already set.
    if (!value.empty()) m.left_bracket = value[0];
  } else if (kw == "RIGHTBRACKET") {
    if (!value.empty()) m.right_bracket = value[0];
  } else if (kw == "COUNTERLEN") {
    int v = decimal_value(value);
    // Outside 1 to 5 the length falls back to 2, with an error.
    if (v < 1 || v > 5) {
      m.counter_len = 2;
      return out_of_range(v, kw);
    }
    m.counter_len = v;
  } else if (kw == "SKIPKILLTRASH") {
    set_upper(m.skip_killtrash, value, 255);
  } else if (kw == "TRASHPATH") {
    set_dir(m.trash_path, value, 79);
  } else if (kw == "AREAHEADER") {
    set_lower(m.layout.area_template, value, 79);
  } else if (kw == "FILEMAXLINES") {
    int v = decimal_value(value);
    // Negative values reset the limit to 1 with an error; large ones are clamped without error, so
    // 40000 becomes 32767 to fit int16_t.
    if (v < 0) {
      m.layout.max_lines = 1;
      return out_of_range(v, kw);
    }
    m.layout.max_lines = static_cast<int16_t>(v > 32767 ? 32767 : v);
  } else if (kw == "FILEEOLMARK") {
    set_text(m.layout.eol_mark, value, 20);
  } else {
    // A keyword not handled here returns "ERROR" instead of an empty string, which is how it
    // differs from success.
    return "ERROR";
  }
  return {};
}

}  // namespace pellox
