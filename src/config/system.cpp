// [SYSTEM] keywords and the board type resolution.
#include "base/text.h"
#include "config/parsers.h"
#include "config/sections.h"
#include "log/paths.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// MONTHNAMES / DAYNAMES: items replace the names in order, each cut to width.
template <size_t N>
bool replace_names(std::array<std::string, N>& names, const std::string& value, size_t width) {
  // Surplus items are ignored, and missing ones leave the later names unchanged. The result is
  // true only for an exact count. For example, "Jan,Feb" for months replaces two names and returns
  // false, so the caller reports an error after a partial replacement.
  std::vector<std::string> items = split_list(value);
  for (size_t i = 0; i < items.size() && i < N; ++i) names[i] = items[i].substr(0, width);
  return items.size() == N;
}

}  // namespace

// Only the first 20 pattern characters count. "d-m-y" gives 2+1+2+1+2 = 8, plus the blank 9, which
// is the default date_width. "D, d M Y" gives 16 + 1 = 17. The result never exceeds 19.
uint16_t date_pattern_width(const std::string& pattern) {
  size_t width = 0;
  for (size_t i = 0; i < pattern.size() && i < 20; ++i) {
    switch (pattern[i]) {
      case 'd': case 'm': case 'y': width += 2; break;
      case 'Y': width += 4; break;
      case 'D': case 'M': width += 3; break;  // names of at most 3 characters, "%3s"
      default: width += 1; break;
    }
  }
  width += 1;  // the blank the formatter appends
  return static_cast<uint16_t>(width > 19 ? 19 : width);
}

std::string system_keyword(SystemSettings& s, const std::string& kw, const std::string& value) {
  if (kw == "DEBUG") return parse_yes_no(kw, value, s.debug);
  if (kw == "SYSOPNAME") {
    set_text(s.sysop_name, value, 35);
  } else if (kw == "BBSNAME") {
    set_text(s.bbs_name, value, 35);
  } else if (kw == "BBSADDRESS") {
    parse_address(value, s.bbs_address);
    // Only the completeness check decides success. On failure bbs_address keeps whatever
    // parse_address left in it.
    if (!s.bbs_address.complete()) return "Invalid BBS address!";
  } else if (kw == "TEMPDRIVE") {
    set_dir(s.temp_drive, value, 79);
  } else if (kw == "SWAPDIRS") {
    set_dir(s.swap_dirs, value, 79);
  } else if (kw == "SWAPTYPE") {
    // Clearing first makes the list replace the previous mask. An empty value gives 0, DISK adds
    // no bit, and ANY sets all eight low bits. On an unknown item, the bits from earlier items
    // stay set.
    s.swap_type = 0;
    for (const std::string& item : split_list(to_upper(value))) {
      if (item == "DISK") continue;
      if (item == "XMS") s.swap_type |= 1;
      else if (item == "EMS") s.swap_type |= 2;
      else if (item == "EXT") s.swap_type |= 4;
      else if (item == "ANY") s.swap_type |= 255;
      else return not_valid(item, kw);
    }
  } else if (kw == "LOGFILE") {
    set_lower(s.log_file, value, 79);
  } else if (kw == "SUMMARYFILE") {
    set_text(s.summary_file, value, 255);
  } else if (kw == "LOGLEVEL") {
    return parse_choice3(kw, value, "NORMAL", "FULL", "DEBUG", s.log_level);
  } else if (kw == "BBSTYPE" || kw == "AREALISTTYPE") {
    uint16_t code = board_type_of(value);
    if (code == BOARD_NONE) return not_valid(value, kw);
    (kw == "BBSTYPE" ? s.bbs_type : s.area_list_type) = code;
  } else if (kw == "AREALISTPATH") {
    set_dir(s.area_list_path, value, 65);
  } else if (kw == "BBSDATEFORMAT") {
    return parse_choice2(kw, value, "EUROPEAN", "AMERICAN", s.bbs_date_format);
  } else if (kw == "AREASDIRLIST") {
    set_lower(s.areas_dir_list, value, 65);
  } else if (kw == "TIMEFORMAT") {
    static const struct { const char* pattern; uint16_t width; } kFormats[] = {
        {"%H:%M:%S ", 9}, {"%H:%M ", 6}, {"%I:%M:%S %p ", 12}, {"%I:%M %p ", 9}};
    // Only the first character is read: '0' to '3' index kFormats, so "2" gives "%I:%M:%S %p "
    // with width 12. Anything else leaves the current format untouched.
    char c = value.empty() ? '\0' : value[0];
    if (c < '0' || c > '3') return strfmt("Incorrect format in \"%s\".", "TIMEFORMAT");
    s.time_format = kFormats[c - '0'].pattern;
    s.time_width = kFormats[c - '0'].width;
  } else if (kw == "DATEFORMAT") {
    set_text(s.date_format, value, 19);
    // The width is computed from the stored pattern, which is already cut to 19 characters.
    s.date_width = date_pattern_width(s.date_format);
  } else if (kw == "MONTHNAMES") {
    if (!replace_names(s.month_names, value, 3)) return "Wrong number of months!";
  } else if (kw == "DAYNAMES") {
    if (!replace_names(s.day_names, value, 2)) return "Wrong number of days!";
  } else if (kw == "NOTIFYMSGTYPE") {
    return parse_msgtypes(kw, value, s.notify_type);
  } else if (kw == "NOTIFYMSGAREA") {
    set_lower(s.notify_area, value, 79);
  } else if (kw == "TEXTWINDOW") {
    return parse_yes_no(kw, value, s.text_window);
  } else if (kw == "DIRECTVIDEO") {
    // DIRECTVIDEO lives on Config rather than SystemSettings, so it is written through
    // mutable_cfg.
    return parse_yes_no(kw, value, mutable_cfg().direct_video);
  } else {
    return "ERROR";
  }
  return {};
}

void resolve_board_types(SystemSettings& s, MaintenanceSettings& m) {
  // The board's own environment variable names its directory, which holds the area list.
  auto take_list_path = [&s](const std::string& dir) {
    // The directory is bounded to 66 characters before the separator is appended.
    s.area_list_path = copy_bounded(dir, 66);
    add_backslash(s.area_list_path);
  };
  // AREALISTTYPE falls back to BBSTYPE. If both are unset, the first board in all_boards whose
  // environment variable exists sets both types. Its directory becomes the area list path unless
  // AREALISTPATH was given.
  if (s.area_list_type == BOARD_NONE) s.area_list_type = s.bbs_type;
  if (s.area_list_type == BOARD_NONE) {
    for (const BoardTraits& b : all_boards()) {
      if (!b.home_env) continue;
      std::optional<std::string> env = platform::get_env(b.home_env);
      if (!env) continue;
      s.area_list_type = b.type;
      if (s.area_list_path.empty()) take_list_path(*env);
      s.bbs_type = s.area_list_type;
      break;
    }
  } else if (const char* home = board_traits(s.area_list_type).home_env; s.area_list_path.empty() && home) {
    if (std::optional<std::string> env = platform::get_env(home)) take_list_path(*env);
  }
  // This is reached with no board type when none was configured and no variable was found, or when
  // only AREALISTTYPE was given. The first board whose variable is set wins; otherwise SBBS is
  // used.
  if (s.bbs_type == BOARD_NONE) {
    s.bbs_type = BOARD_SBBS;
    for (const BoardTraits& b : all_boards()) {
      if (b.home_env && platform::get_env(b.home_env)) {
        s.bbs_type = b.type;
        break;
      }
    }
  }
  if (s.area_list_type == BOARD_NONE) s.area_list_type = BOARD_SBBS;
  // This must come last so the per-board listing values follow the final BBSTYPE.
  apply_board_listing(m, s.bbs_type);
}

}  // namespace pellox
