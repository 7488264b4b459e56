/*
 * Holds the single process-wide Config in a function-local static, built on first use, and hands
 * it out writable through mutable_cfg or read-only through cfg. Turns board traits and maintenance
 * settings into ListingStyle values: apply_board_listing writes one back into the settings, and
 * own_listing_style later reads it out unchanged. The section default functions reset a record at
 * each section header but keep the fields that must carry over from earlier reads.
 */
#include "config/settings.h"

#include <utility>

#include "base/text.h"

namespace pellox {

// Both cfg() and mutable_cfg() return this one object, so a write through mutable_cfg is seen at
// once by every cfg() reader.
Config& mutable_cfg() {
  static Config config;
  return config;
}

const Config& cfg() { return mutable_cfg(); }

// Every code other than echomail, Squish or JAM falls to netmail, including SECTION_NETMAIL itself
// and any invalid code.
MessageSettings& message_settings(int kind) {
  Config& c = mutable_cfg();
  switch (kind) {
    case SECTION_ECHOMAIL: return c.echomail;
    case SECTION_SQUISH: return c.squish;
    case SECTION_JAM: return c.jam;
    default: return c.netmail;
  }
}

ListingStyle board_listing_style(uint16_t board, const MaintenanceSettings& m) {
  const ListingRules& r = board_traits(board).rules;
  ListingStyle s;
  s.board = board;
  // A zero in the board's rules means the board forces nothing, so m's own LONGDESCRMARK is used.
  s.long_descr_mark = r.long_descr_mark != 0 ? r.long_descr_mark : m.long_descr_mark;
  s.dl_counter = r.fit_counter ? uint16_t{DL_FIT} : m.layout.dl_counter;
  BoardListing& b = s.rules;
  b.descr_width = r.descr_width;
  b.descr_column = r.descr_column;
  b.header_mark = r.header_mark;
  b.cont_char = r.cont_char;
  // This runs after the board width is copied, so AUTOWRAP NONE overrides every board's width.
  if (m.autowrap == WRAP_NONE) b.descr_width = 78;
  return s;
}

void apply_board_listing(MaintenanceSettings& m, uint16_t board) {
  ListingStyle s = board_listing_style(board, m);
  m.board = std::move(s.rules);
  m.long_descr_mark = s.long_descr_mark;
  m.layout.dl_counter = s.dl_counter;
}

// Nothing is derived again here: the values are the ones apply_board_listing already stored for
// BBSTYPE.
ListingStyle own_listing_style(const Config& c) {
  ListingStyle s;
  s.board = c.system.bbs_type;
  s.rules = c.maint.board;
  s.long_descr_mark = c.maint.long_descr_mark;
  s.dl_counter = c.maint.layout.dl_counter;
  return s;
}

ListingStyle listing_style_for(const Config& c, uint16_t board) {
  ListingStyle s = board_listing_style(board, c.maint);
  // For example, a board that forces '\r' but has a text listing gets a blank instead.
  if (has_text_listing(board) && s.long_descr_mark == '\r') s.long_descr_mark = ' ';
  return s;
}

void system_defaults(SystemSettings& s) {
  s.debug = false;
  s.sysop_name = "System Operator";
  s.bbs_name = "Somewhere BBS";
  s.swap_dirs = s.temp_drive;
  // swap_dirs takes whatever TEMPDRIVE holds when the header is reached, because temp_drive is not
  // reset.
  s.swap_type = 255;
  s.log_file = "pellox.log";
  s.summary_file.clear();
  s.log_level = LOGLEVEL_NORMAL;
  s.time_format = "%H:%M:%S ";
  s.time_width = 9;
  s.date_format = "d-m-y";
  s.date_width = 9;
  // The name tables are copied from a fresh default record, so their defaults come only from the
  // struct initializers.
  s.month_names = SystemSettings{}.month_names;
  s.day_names = SystemSettings{}.day_names;
  s.text_window = true;
}

void apply_maintenance_defaults(MaintenanceSettings& m) {
  // The unpack table and the per-board values survive a header.
  std::vector<UnpackCommand> unpack = std::move(m.unpack_cmd);
  BoardListing board = m.board;
  // Everything else returns to the struct initializers. The unpack table is moved out and back
  // rather than copied.
  m = MaintenanceSettings{};
  m.unpack_cmd = std::move(unpack);
  m.board = board;
}

void apply_repack_defaults(RepackSettings& r) {
  // extension is left as it is, so a REPACKEXTENSION read earlier survives the header.
  r.command.clear();
  r.skip_repack.clear();
}

void apply_announce_defaults(AnnounceSettings& a) {
  // Fields not assigned below keep their earlier values, including the ALWAYS and NEVER patterns,
  // scan mode, message type, paths and the layout's counter, case and order.
  const AnnounceSettings d;
  a.update_list = d.update_list;
  a.create_message = d.create_message;
  a.max_level = d.max_level;
  a.min_files = d.min_files;
  a.msg_max_len = d.msg_max_len;
  a.list_file = d.list_file;
  a.msg_name = d.msg_name;
  a.layout.kind = d.layout.kind;
  a.layout.header = d.layout.header;
  a.layout.area_template = d.layout.area_template;
  a.layout.footer = d.layout.footer;
  a.layout.max_lines = d.layout.max_lines;
  a.layout.line_len = d.layout.line_len;
  a.layout.justified = d.layout.justified;
}

void apply_message_defaults(MessageSettings& m, int kind, const SystemSettings& sys) {
  m = MessageSettings{};
  // An empty SYSOPNAME gives the fixed sender. With the default BBS name the subject becomes "New
  // files at Somewhere BBS.".
  m.from = copy_bounded(sys.sysop_name.empty() ? "The FilePellox" : sys.sysop_name, 36);
  // Only netmail starts with an empty addressee; the other kinds address ALL.
  m.to = kind == SECTION_NETMAIL ? "" : "ALL";
  m.subject = copy_bounded(strfmt("New files at %s.", sys.bbs_name.c_str()), 72);
  m.orig_addr = sys.bbs_address;
  m.dest_addr = sys.bbs_address;
  m.origin = copy_bounded("^KD <Esc> <F2> ^Z ^C (damnit!) q e quit exit !Q system", 50);
  switch (kind) {
    case SECTION_ECHOMAIL: m.attrib = 96; break;
    case SECTION_SQUISH: m.attrib = MSGATTR_LOC; break;
    case SECTION_JAM: m.attrib = MSGATTR_PVT | MSGATTR_LOC; break;  // netmail; echomail drops PVT
    default: m.attrib = MSGATTR_PVT | MSGATTR_LOC; break;
  }
}

void apply_filelist_defaults(FileListSettings& f) {
  // The layout's counter mode, end-of-line mark, name case and format, columns
  // and order carry over from the list read before.
  ListLayout kept = f.layout;
  // Kind, templates, line limits and justification return to the file-list defaults.
  f = FileListSettings{};
  f.layout.dl_counter = kept.dl_counter;
  f.layout.eol_mark = kept.eol_mark;
  f.layout.name_case = kept.name_case;
  f.layout.name_format = kept.name_format;
  f.layout.columns = kept.columns;
  f.layout.order = kept.order;
  f.layout.descending = kept.descending;
}

}  // namespace pellox
