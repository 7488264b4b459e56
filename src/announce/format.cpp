#include "announce/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "announce/template.h"
#include "base/state.h"
#include "base/text.h"
#include "filebase/listing.h"
#include "log/output.h"

namespace pellox {

namespace {

bool is_listing(const ListLayout& l) { return l.kind == LAYOUT_LISTING; }

// The length of an output line: for listings the board's description width.
int line_length(const ListLayout& l, const ListingStyle& style) {
  return is_listing(l) ? style.rules.descr_width : l.line_len;
}

// The counter mode written: for listings the board's counter layout.
uint16_t counter_mode(const ListLayout& l, const ListingStyle& style) {
  return is_listing(l) ? style.dl_counter : l.dl_counter;
}

// 13 for the name, plus the widths of the selected columns.
size_t column_width(const ListLayout& l) {
  const SystemSettings& s = cfg().system;
  size_t w = 13;
  if (l.columns & COL_SIZE) w += 9;
  if (l.columns & COL_DATE) w += s.date_width;
  if (l.columns & COL_TIME) w += s.time_width;
  return w;
}

// Listing lines of CD-ROM areas carry size and date after the name on some boards.
bool cdrom_size_date(const ListLayout& l, const ListingStyle& style) {
  return is_listing(l) && style.cdrom_area && board_traits(style.board).rules.cdrom_size_date;
}

// Where the description starts on the first output line.
size_t description_column(const ListLayout& l, const ListingStyle& style) {
  return cdrom_size_date(l, style) ? 13 + 9 + 9 : column_width(l);
}

std::string strftime_text(const char* pattern, const std::tm& t, size_t size) {
  std::string buf(size, '\0');
  size_t n = std::strftime(buf.data(), size, pattern, &t);
  buf.resize(n);
  return buf;
}

}  // namespace

uint16_t today_number() {
  uint16_t today = run_state().today;  // fixed at start-up
  return today ? today : static_cast<uint16_t>(std::time(nullptr) / 86400);
}

uint16_t age_in_days(const FileEntry& entry) {
  int64_t t = entry.time < 0 ? 0 : entry.time;
  return static_cast<uint16_t>(today_number() - static_cast<uint16_t>(t / 86400));
}

bool is_new_on_list(const FileEntry& entry, uint16_t max_days) {
  return !entry.is_comment() && !entry.is_missing() && age_in_days(entry) <= max_days;
}

std::string format_file_line(const FileEntry& entry, const ListLayout& layout, const ListingStyle& style,
                             char mark, size_t total) {
  size_t limit = total > 0 ? total - 1 : 0;
  if (entry.is_comment()) {
    std::string line = "\r" + entry.filedescr;
    if (line.size() > limit) line.resize(limit);
    return line;
  }
  const Config& c = cfg();
  size_t colw = column_width(layout);

  std::string line = layout.name_format == FORMAT_DOS ? fixed_name(entry.name) : entry.name;
  if (layout.name_case == CASE_CAPITALIZE) line = to_upper(line);
  else if (layout.name_case == CASE_LOWERCASE) line = to_lower(line);
  if (line.size() < 13) line.resize(13, ' ');

  bool size_date = cdrom_size_date(layout, style);
  if (entry.is_missing()) {
    if (size_date) {
      line += "0 ?\?/?\?/?? ";
      colw += 11;
    } else if (!is_listing(layout)) {
      line += c.filelist.missing_file;
    }
    // A listing line of a missing file keeps just its name and description:
    // any other text would become part of the description when read again.
    if (line.size() < colw) line.resize(colw, ' ');
  } else if (size_date) {
    line += strfmt("%8lu ", static_cast<unsigned long>(entry.size));
    line += strftime_text("%d/%m/%y ", entry.tm, 10);
    colw = line.size();
  } else {
    if (layout.columns & COL_SIZE) line += strfmt("%8lu ", static_cast<unsigned long>(entry.size));
    if (layout.columns & COL_DATE) line += format_date(entry.tm);
    if (layout.columns & COL_TIME) line += strftime_text(c.system.time_format.c_str(), entry.tm, 20);
    if (line.size() < colw) line.resize(colw, ' ');
    line[colw - 1] = mark;
  }

  size_t descr_start = line.size();
  int len = line_length(layout, style);
  size_t room = total > static_cast<size_t>(len) + 1 && len >= 0 ? total - static_cast<size_t>(len) - 1 : 0;
  // A listing keeps the whole description (wrapping splits it, the reader
  // joins it again), so that a rewrite never shortens it.
  if (is_listing(layout)) room = std::min(MAX_DESCR, total > descr_start + 1 ? total - descr_start - 1 : 0);
  line.append(entry.filedescr, 0, room);

  const uint16_t counter = counter_mode(layout, style);
  if (counter != DL_IGNORE && descr_start < total) {
    std::string descr = line.substr(descr_start);
    handle_dl_counter(descr, counter, total - descr_start, counter_style(style.board, layout.kind));
    line.resize(descr_start);
    line += descr;
  }
  if (line.size() > limit) line.resize(limit);
  return line;
}

std::string wrap_description(std::string_view in, const ListLayout& layout, const ListingStyle& style,
                             bool keep) {
  if (!in.empty() && in[0] == '\r') return std::string(in.substr(1));
  const Config& c = cfg();
  const bool listing = is_listing(layout);
  const char mark = style.long_descr_mark;
  if (listing && mark == '\0') {
    std::string s(in);
    replace_char(s, '\n', ' ');
    trim(s);
    return s;
  }

  long L = line_length(layout, style);
  bool J = layout.justified && c.maint.autowrap != WRAP_NONE && !listing;
  if (keep) {
    L = 78;
    J = false;
  }
  const char cont = style.rules.cont_char;
  const bool bare_mark = board_traits(style.board).rules.bare_mark;
  long D;
  if (!listing) D = static_cast<long>(column_width(layout));
  else if ((mark != ' ' && bare_mark) || cont == '\r') D = 0;
  else D = style.rules.descr_column;
  // Descriptions carry the listing's counter field unless this layout strips it.
  const uint16_t counter = counter_mode(layout, style);
  if (counter == DL_FIT || (counter == DL_IGNORE && style.dl_counter == DL_FIT))
    D += c.maint.counter_len + 3;

  std::string prefix;
  if (!listing || mark == ' ') {
    prefix.assign(static_cast<size_t>(std::max(D, 0L)), ' ');
  } else if (cont != '\r') {
    if (!bare_mark) prefix += ' ';
    prefix += mark;
  }
  // Record listings hold the description alone; text lines start with columns
  // that a break must not split.
  const size_t floor = (listing && cont == '\r') ? 0 : description_column(layout, style);

  std::string s(in);
  std::string result;
  size_t pos = 0;
  long lines = 0;
  bool first = true;
  // A listing is read back with a blank at every break (the reader joins its
  // lines with one). A piece that follows a break without a blank (after "-"
  // or "/", or a hard cut) therefore takes one character less, as it would
  // with that blank in front of it: so the listing read back wraps the same.
  bool no_blank_before = false;
  for (;;) {
    if (layout.max_lines > 0 && lines >= layout.max_lines) break;
    long reach = first ? L : ((listing && cont != '\r') ? 79 - D : L - D);
    if (no_blank_before) --reach;
    if (reach < 5) reach = 5;
    const size_t r = static_cast<size_t>(reach);
    std::string_view rest = std::string_view(s).substr(pos);

    std::string piece;
    bool last = false;
    if (rest.size() <= r && rest.find('\n') == std::string_view::npos) {
      piece = std::string(rest);
      last = true;
    } else {
      size_t brk = rest.substr(0, r).find('\n');
      if (brk != std::string_view::npos) {
        s[pos + brk] = ' ';
      } else {
        brk = r;  // no blank and no "/" or "-": cut hard at the reach
        size_t low = first ? std::max<size_t>(floor, 0) + 1 : 1;
        for (size_t i = r; i >= low && i >= 1; --i) {
          // In a listing a line feed just past the reach breaks there like
          // the blank it becomes, so a line that fills the reach stays whole.
          if (rest[i] == ' ' || (listing && i == r && rest[i] == '\n') || rest[i - 1] == '/' ||
              rest[i - 1] == '-') {
            brk = i;
            break;
          }
        }
      }
      piece = std::string(rest.substr(0, brk));
      size_t next = pos + brk;
      // A line feed right after the break is passed as a blank.
      if (next < s.size() && s[next] == '\n') s[next] = ' ';
      else if (next + 1 < s.size() && s[next] == ' ' && s[next + 1] == '\n') s[next + 1] = ' ';
      pos = next;
      no_blank_before = listing && pos < s.size() && s[pos] != ' ';
    }

    if (!first && !piece.empty() && piece[0] == ' ') piece.erase(0, 1);
    trim_right(piece);
    if (J && !last) {
      size_t width = static_cast<size_t>(std::max(L - D, 0L));
      if (first) {
        size_t d = static_cast<size_t>(std::max(D, 0L));
        if (piece.size() > d) {
          std::string tail = piece.substr(d);
          justify(tail, width);
          piece.resize(d);
          piece += tail;
        }
      } else {
        justify(piece, width);
      }
    }
    std::string out = first ? piece : prefix + piece;
    size_t need = out.size() + (first ? 0 : 1);
    if (result.size() + need > WRAP_RESULT_MAX) break;
    if (!first) result += '\n';
    result += out;
    ++lines;
    first = false;
    if (last) break;
  }
  trim_right(result);
  return result;
}

void sort_entries(EntryList& entries, uint16_t order, bool descending) {
  const uint16_t key = order & ORDER_MASK;
  const bool news = (order & ORDER_NEW) != 0;
  if (key == ORDER_NONE && !news) return;
  const uint16_t max_days = cfg().filelist.max_days;

  auto less = [key](const FileEntry* a, const FileEntry* b) {
    switch (key) {
      case ORDER_SIZE: return a->size < b->size;
      case ORDER_DATE: return a->time < b->time;
      case ORDER_ALPHA:
        return std::lexicographical_compare(
            a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
      default: return false;
    }
  };
  auto in_run = [](const FileEntry* e) { return e != nullptr && !e->is_comment(); };

  auto it = entries.begin();
  while (it != entries.end()) {
    if (!in_run(*it)) {
      ++it;
      continue;
    }
    auto end = std::find_if_not(it, entries.end(), in_run);
    if (key >= ORDER_SIZE && key <= ORDER_ALPHA) {
      if (descending)
        std::stable_sort(it, end, [&](const FileEntry* a, const FileEntry* b) { return less(b, a); });
      else
        std::stable_sort(it, end, less);
    }
    if (news)
      std::stable_partition(it, end, [&](const FileEntry* e) { return age_in_days(*e) <= max_days; });
    it = end;
  }
}

void write_file_lines(platform::File& out, std::string_view path, const ListLayout& layout,
                      const ListingStyle& style, EntryList& entries) {
  sort_entries(entries, layout.order, layout.descending);
  const Config& c = cfg();
  const bool listing = is_listing(layout);
  const bool drops_comments = board_traits(style.board).rules.drops_comments;
  // The end-of-line mark applies to listings only while long descriptions are marked.
  const bool use_eol_mark = !layout.eol_mark.empty() && (!listing || style.long_descr_mark != '\0');
  // A listing line has room for the columns and a whole description.
  const size_t total = listing ? LISTING_LINE_MAX + 1 : FORMAT_LINE_MAX + 1;
  for (const FileEntry* entry : entries) {
    if (entry == nullptr) continue;
    bool keep = c.maint.keep_diz && !entry->is_comment() && (entry->flags & OLD_DESCRIBED) != 0;
    char mark = ' ';
    if (layout.kind == LAYOUT_FILELIST && age_in_days(*entry) <= c.filelist.max_days) mark = '*';
    std::string line = format_file_line(*entry, layout, style, mark, total);
    if (listing && drops_comments && entry->is_comment()) continue;
    if (use_eol_mark && !entry->is_comment()) {
      if (line.size() > total - 2) line.resize(total - 2);
      cut_at_mark(line, layout.eol_mark, total);
    }
    std::string text = wrap_description(line, layout, style, keep);
    text += '\n';
    put_text(out, path, text);
  }
}

}  // namespace pellox
