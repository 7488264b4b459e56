// [ANNOUNCE] keywords.
#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"

namespace pellox {

// Applies one [ANNOUNCE] keyword and its value to a: yes/no and choice keywords go through the
// shared parsers, numbers and texts are handled below. An unknown keyword yields "ERROR" and
// leaves a untouched. A value that does not scan as a decimal returns early with the field
// unchanged. A number out of range resets the field to its default and returns out_of_range's
// text.
std::string parse_announce_keyword(AnnounceSettings& a, const std::string& kw, const std::string& value) {
  ListLayout& l = a.layout;
  if (kw == "UPDATELIST") return parse_yes_no(kw, value, a.update_list);
  if (kw == "CREATEMESSAGE") return parse_yes_no(kw, value, a.create_message);
  if (kw == "ANNOUNCEMISSING") return parse_yes_no(kw, value, a.announce_missing);
  if (kw == "DESCRJUSTIFIED") return parse_yes_no(kw, value, l.justified);
  if (kw == "SCANMODE") return parse_choice2(kw, value, "NORMAL", "STRICT", a.scan_mode);
  if (kw == "MSGTYPE") return parse_msgtypes(kw, value, a.msg_type);
  if (kw == "MSGDLCOUNTER") return parse_choice2(kw, value, "IGNORE", "STRIP", l.dl_counter);
  if (kw == "MSGFILECASE") return parse_choice3(kw, value, "IGNORE", "CAPITALIZE", "LOWERCASE", l.name_case);
  if (kw == "MSGFILEFORMAT") return parse_choice2(kw, value, "DEFAULT", "DOS", l.name_format);
  if (kw == "MSGORDER") return parse_order(value, l.order, l.descending);
  if (kw == "MSGLINEFORMAT") return parse_columns(kw, value, l.columns);

  int v = 0;
  if (kw == "MAXLEVEL") {
    if (!scan_decimal(value, v)) return {};
    a.max_level = static_cast<uint16_t>(v);
    // Negative values count from the top (-1 is 65535); above it nothing wraps.
    if (a.max_level == 0 || v > 65535) {
      // 0 and 70000 both land here and set 32000; without the v > 65535 test, 70000 would have
      // been kept as 4464.
      a.max_level = 32000;
      return out_of_range(v, kw);
    }
  } else if (kw == "MINFILES") {
    // No range check and no error here: a failed scan leaves min_files as it was, and 70000 is
    // stored as 4464.
    if (scan_decimal(value, v)) a.min_files = static_cast<uint16_t>(v);
  } else if (kw == "MSGMAXLEN") {
    if (!scan_decimal(value, v)) return {};
    if (v < 1 || v > 32) {
      a.msg_max_len = 12288;
      return out_of_range(v, kw);
    }
    // The value is kilobytes, kept as bytes: 12 gives 12288, the same as the out-of-range default,
    // and 32 gives 32768, which still fits 16 bits.
    a.msg_max_len = static_cast<uint16_t>(v * 1024);
  } else if (kw == "MSGMAXLINES") {
    if (!scan_decimal(value, v)) return {};
    if (v < 0) {
      l.max_lines = 1;
      return out_of_range(v, kw);
    }
    // Large values are clamped silently rather than reported: 40000 becomes 32767.
    l.max_lines = static_cast<int16_t>(v > 32767 ? 32767 : v);
  } else if (kw == "MSGLINELEN") {
    if (!scan_decimal(value, v)) return {};
    if (v < 38 || v > 160) {
      l.line_len = 78;
      return out_of_range(v, kw);
    }
    l.line_len = static_cast<int16_t>(v);
  } else if (kw == "ANNOUNCEALWAYS") {
    set_lower(a.announce_always, value, 255);
  } else if (kw == "ANNOUNCENEVER") {
    set_lower(a.announce_never, value, 255);
  } else if (kw == "LISTFILE") {
    set_lower(a.list_file, value, 79);
  } else if (kw == "SKIPANNOUNCE") {
    set_upper(a.skip_announce, value, 255);
  } else if (kw == "MSGNAME") {
    set_lower(a.msg_name, value, 79);
  } else if (kw == "NETPATH") {
    set_lower(a.net_path, value, 79);
  } else if (kw == "ECHOPATH") {
    set_dir(a.echo_path, value, 79);
  } else if (kw == "MSGHEADER") {
    set_lower(l.header, value, 255);
  } else if (kw == "AREAHEADER") {
    set_lower(l.area_template, value, 79);
  } else if (kw == "MSGFOOTER") {
    set_lower(l.footer, value, 255);
  } else if (kw == "MSGEOLMARK") {
    set_text(l.eol_mark, value, 20);
  } else {
    return "ERROR";
  }
  return {};
}

}  // namespace pellox
