// [FILELIST] keywords.
#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"

namespace pellox {

namespace {

// INFOHEADER, AREAINFO, INFOFOOTER: each line adds one output line; a line
// that would take the text past 1022 characters is dropped.
void append_line(std::string& text, const std::string& value) {
  // The limit counts the text before its line feed. A text of 1000 characters takes a 22-character
  // value, ending at 1023 with the line feed, but drops a 23-character one. An oversize line is
  // dropped silently, and later shorter lines can still be added.
  if (text.size() + value.size() > 1022) return;
  text += value;
  text += '\n';
}

}  // namespace

// Applies one [FILELIST] keyword to f and returns an error text. An unknown keyword gives "ERROR",
// and a rejected number gives out_of_range's text after its field is reset to the default. A value
// that scan_integer rejects returns early and leaves the field unchanged.
std::string parse_filelist_keyword(FileListSettings& f, const std::string& kw, const std::string& value) {
  ListLayout& l = f.layout;
  if (kw == "CREATEFILELIST") return parse_yes_no(kw, value, f.create);
  if (kw == "APPENDINFO") return parse_yes_no(kw, value, f.append_info);
  if (kw == "HTMLNEWONLY") return parse_yes_no(kw, value, f.html_new_only);
  if (kw == "DESCRJUSTIFIED") return parse_yes_no(kw, value, l.justified);
  if (kw == "LISTDLCOUNTER") return parse_choice2(kw, value, "IGNORE", "STRIP", l.dl_counter);
  if (kw == "LISTFILECASE") return parse_choice3(kw, value, "IGNORE", "CAPITALIZE", "LOWERCASE", l.name_case);
  if (kw == "LISTFILEFORMAT") return parse_choice2(kw, value, "DEFAULT", "DOS", l.name_format);
  if (kw == "LISTORDER") return parse_order(value, l.order, l.descending);
  if (kw == "LISTLINEFORMAT") return parse_columns(kw, value, l.columns);

  int v = 0;
  if (kw == "MAXDAYS" || kw == "MAXLEVEL") {
    if (!scan_integer(value, v)) return {};
    // MAXDAYS and MAXLEVEL share the checks through a reference to the chosen field; only their
    // defaults differ, 10 days and level 32000. Both 0 and 70000 reset the field.
    uint16_t& field = kw == "MAXDAYS" ? f.max_days : f.max_level;
    field = static_cast<uint16_t>(v);
    // Negative values count from the top (-1 is 65535); above it nothing wraps.
    if (field == 0 || v > 65535) {
      field = kw == "MAXDAYS" ? 10 : 32000;
      return out_of_range(v, kw);
    }
  } else if (kw == "LISTMAXLINES") {
    if (!scan_integer(value, v)) return {};
    // Out of range here includes values above 32767, which reset to 1 rather than being clamped.
    if (v < 0 || v > 32767) {
      l.max_lines = 1;
      return out_of_range(v, kw);
    }
    l.max_lines = static_cast<int16_t>(v);
  } else if (kw == "LISTLINELEN") {
    if (!scan_integer(value, v)) return {};
    // A width of 37 or 161 resets the field to 78.
    if (v < 38 || v > 160) {
      l.line_len = 78;
      return out_of_range(v, kw);
    }
    l.line_len = static_cast<int16_t>(v);
  } else if (kw == "ALLFILESLIST") {
    set_lower(f.all_files_list, value, 79);
  } else if (kw == "NEWFILESLIST") {
    set_lower(f.new_files_list, value, 79);
  } else if (kw == "INFOFILE") {
    set_lower(f.info_file, value, 79);
  } else if (kw == "HTMLLIST") {
    set_lower(f.html_list, value, 79);

  } else if (kw == "INFOHEADER") {
    // These three keywords accumulate: every line of the keyword appends to its text rather than
    // replacing it.
    append_line(f.info_header, value);
  } else if (kw == "AREAINFO") {
    append_line(f.area_info, value);
  } else if (kw == "INFOFOOTER") {
    append_line(f.info_footer, value);
  } else if (kw == "LISTHEADER") {
    set_lower(l.header, value, 255);
  } else if (kw == "AREAHEADER") {
    set_lower(l.area_template, value, 79);
  } else if (kw == "LISTFOOTER") {
    set_lower(l.footer, value, 255);
  } else if (kw == "LISTEOLMARK") {
    set_text(l.eol_mark, value, 20);
  } else if (kw == "MISSINGFILE") {
    set_text(f.missing_file, value, 20);
  } else if (kw == "REQOKMSG") {
    set_text(f.req_ok_msg, value, 80);
  } else if (kw == "NOREQMSG") {
    set_text(f.no_req_msg, value, 80);
  } else if (kw == "PWDONLYMSG") {
    set_text(f.pwd_only_msg, value, 80);
  } else if (kw == "SHORTREQOKMSG") {
    set_text(f.short_req_ok_msg, value, 10);
  } else if (kw == "SHORTNOREQMSG") {
    set_text(f.short_no_req_msg, value, 10);
  } else if (kw == "SHORTPWDONLYMSG") {
    set_text(f.short_pwd_only_msg, value, 10);
  } else if (kw == "NOFILEREQ") {
    set_text(f.no_file_req, value, 80);
  } else if (kw == "PWDFILEREQ") {
    set_text(f.pwd_file_req, value, 80);
  } else if (kw == "SKIPLIST") {
    set_upper(f.skip_list, value, 255);
  } else {
    return "ERROR";
  }
  return {};
}

}  // namespace pellox
