#include "filelist/lists.h"

#include <ctime>
#include <memory>

#include "announce/format.h"
#include "announce/template.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filelist/html.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

namespace {

// Longest line of the info file while it is expanded.
constexpr size_t INFO_LINE_MAX = 1024;

// The plain info file or its ANSI twin, written beside its target.
struct InfoOutput {
  platform::AtomicFile atomic;
  std::string path;  // lower case, named in messages
  std::unique_ptr<PendingOutput> pending;
};

// Everything one pass holds: the outputs, the totals of the listed areas and
// the selection handed to the formatter (reused area by area, so the pass
// needs no more memory for 500 areas than for one).
struct ListPass {
  bool open = false;
  std::unique_ptr<Output> all;
  std::unique_ptr<Output> fresh;
  std::unique_ptr<InfoOutput> info;
  std::unique_ptr<InfoOutput> ansi;
  std::unique_ptr<HtmlList> html;
  ListLayout fresh_layout;  // LISTORDER without NEW: every file of the new-files list is new
  ListingStyle style;       // the own board's listing rules (counter layout of the descriptions)
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t rated = 0;
  uint32_t downloads = 0;
  EntryList selection;
};

ListPass& pass() {
  static ListPass p;
  return p;
}

// Removes what earlier runs, killed while writing, left beside a target.
void remove_stale_beside(const std::string& target) {
  if (target.empty()) return;
  for (const std::string& left : platform::remove_stale_rewrites(dir_part(target)))
    report(2, "Removed \"%s\", left behind by a run that ended early.", left.c_str());
}

std::unique_ptr<InfoOutput> open_info(const std::string& name) {
  auto out = std::make_unique<InfoOutput>();
  out->path = to_lower(name);
  if (!out->atomic.open(name, true)) output_failed(kCantOpen, name);
  out->pending = std::make_unique<PendingOutput>(out->atomic);
  return out;
}

void commit_info(InfoOutput& out) {
  if (!out.atomic.commit()) output_failed(kCantWrite, out.path);
}

// One line (or the whole header) of the info file: the colour macros become
// escape sequences in the twin and vanish from the plain file.
void write_info_text(std::string_view text) {
  ListPass& p = pass();
  std::string ansi, plain;
  ansi_expand(text, ansi, plain);
  put_text(p.info->atomic.file(), p.info->path, plain);
  put_text(p.ansi->atomic.file(), p.ansi->path, ansi);
}

// The macros of AREAINFO: the area's figures.
bool area_macro(const AreaContext& ctx, char c, std::string& out) {
  const FileArea& area = ctx.area;
  const AreaCounters& n = ctx.counters;
  switch (upper_char(c)) {
    case '#': out = strfmt("%3u", unsigned{area.number}); return true;
    case '+': out = strfmt("%3u", unsigned{area.attribute}); return true;
    case 'A': out = strfmt("%-30.30s", area.name.c_str()); return true;
    case 'B': out = strfmt("%.30s", area.name.c_str()); return true;
    case 'D': out = strfmt("%6u", unsigned{n.downloads}); return true;
    case 'F': out = strfmt("%5u", unsigned{n.count}); return true;
    case 'G': out = strfmt("%5u", unsigned{n.rated}); return true;
    case 'L': out = strfmt("%5u", unsigned{area.level}); return true;
    case 'M': out = strfmt("%6lu", static_cast<unsigned long>(n.size >> 20)); return true;
    case 'R': out = strfmt("%-10.10s", ctx.request.short_text.c_str()); return true;
    case 'S': out = strfmt("%6lu", static_cast<unsigned long>(n.size >> 10)); return true;
    default: return false;
  }
}

// The macros of INFOFOOTER: the totals of the listed areas, date and time.
bool footer_macro(char c, std::string& out) {
  const ListPass& p = pass();
  switch (upper_char(c)) {
    case 'F': out = strfmt("%5u", unsigned{p.count}); return true;
    case 'G': out = strfmt("%5u", unsigned{p.rated}); return true;
    case 'S': out = strfmt("%6lu", static_cast<unsigned long>(p.size >> 10)); return true;
    case 'M': out = strfmt("%6lu", static_cast<unsigned long>(p.size >> 20)); return true;
    case 'D': out = strfmt("%6lu", static_cast<unsigned long>(p.downloads)); return true;
    case '%': {
      std::time_t now = std::time(nullptr);
      std::tm t{};
      localtime_r(&now, &t);
      out = format_date(t);
      return true;
    }
    case '$': out = time_text(cfg().system.time_format.c_str(), 41); return true;
    default: return false;
  }
}

}  // namespace

std::string ansi_twin_name(std::string_view info_file) {
  size_t base = last_sep(info_file);
  base = base == std::string_view::npos ? 0 : base + 1;
  size_t dot = info_file.rfind('.');
  std::string name(info_file.substr(0, dot != std::string_view::npos && dot >= base ? dot : info_file.size()));
  return name + ".ans";
}

void expand_info_text(std::string_view text, std::string_view name,
                      const std::function<bool(char c, std::string& out)>& macro,
                      const std::function<void(const std::string& line)>& emit) {
  std::string line, expansion;
  for (size_t i = 0; i < text.size() && line.size() < INFO_LINE_MAX; ++i) {
    if (text[i] != '~') {
      line += text[i];
    } else {
      expansion.clear();
      if (i + 1 >= text.size()) {
        expansion = "~";
      } else {
        char c = text[++i];
        if (!macro(c, expansion)) {
          expansion = "~";
          expansion += c;
        }
      }
      if (line.size() + expansion.size() > INFO_LINE_MAX) {
        report_event("\"%s\": Line too long - truncated!", std::string(name).c_str());
        return;
      }
      line += expansion;
    }
    if (line.back() == '\n') {
      emit(line);
      line.clear();
    }
  }
}

bool lists_open() { return pass().open; }

void open_lists(uint16_t list_no) {
  const FileListSettings& fl = cfg().filelist;
  if (!fl.create || list_no == 0) return;
  report_event("Creating filelist no.%u...", unsigned{list_no});

  ListPass& p = pass();
  p = ListPass{};
  const std::string twin = fl.info_file.empty() ? std::string() : ansi_twin_name(fl.info_file);
  for (const std::string* target : {&fl.all_files_list, &fl.new_files_list, &fl.info_file, &twin, &fl.html_list})
    remove_stale_beside(*target);

  p.open = true;
  p.style = own_listing_style(cfg());
  p.all = open_output(fl.all_files_list, fl.layout);
  p.fresh = open_output(fl.new_files_list, fl.layout);
  p.fresh_layout = fl.layout;
  p.fresh_layout.order &= static_cast<uint16_t>(~ORDER_NEW);
  if (!fl.html_list.empty()) {
    HtmlListOptions options;
    options.board_name = cfg().system.bbs_name;
    options.new_only = fl.html_new_only;
    options.max_days = fl.max_days;
    options.missing_text = fl.missing_file;
    options.counters = counter_style(cfg().system.bbs_type, LAYOUT_LISTING);
    options.now = static_cast<int64_t>(std::time(nullptr));
    p.html = std::make_unique<HtmlList>(fl.html_list, std::move(options));
  }
  if (fl.info_file.empty()) return;
  p.info = open_info(fl.info_file);
  p.ansi = open_info(twin);
  write_info_text(fl.info_header);
}

void write_area(const AreaContext& ctx, const std::vector<FileEntry>& entries) {
  ListPass& p = pass();
  if (!p.open) return;
  const FileListSettings& fl = cfg().filelist;
  const AreaCounters& n = ctx.counters;
  p.size += n.size;
  p.count += n.count;
  p.rated += n.rated;
  p.downloads += n.downloads;

  EntryList& selection = p.selection;
  report(255, "Writing complete filelist...\t\t\r");
  if (p.all) {
    selection.clear();
    for (const FileEntry& e : entries) selection.push_back(&e);
    write_area_block(p.all->file(), p.all->path, fl.layout, p.style, ctx, selection);
  }
  if (p.fresh) {
    report(255, "Writing new files list...\t\t\r");
    selection.clear();
    for (const FileEntry& e : entries)
      if (is_new_on_list(e, fl.max_days)) selection.push_back(&e);
    // An area without new files leaves no trace here, not even its header.
    if (!selection.empty()) write_area_block(p.fresh->file(), p.fresh->path, p.fresh_layout, p.style, ctx, selection);
  }
  if (p.html) {
    report(255, "Writing web page...\t\t\r");
    p.html->write_area(ctx, entries);
  }
}

void write_area_info(const AreaContext& ctx) {
  ListPass& p = pass();
  if (!p.open || !p.info) return;
  expand_info_text(
      cfg().filelist.area_info, "AREAINFO", [&ctx](char c, std::string& out) { return area_macro(ctx, c, out); },
      write_info_text);
}

void close_lists() {
  ListPass& p = pass();
  if (!p.open) return;
  const FileListSettings& fl = cfg().filelist;
  // Every output is complete before the first one replaces its target. The
  // info file is finished first: the lists append it (from its temporary file).
  platform::File* info_source = nullptr;
  if (p.info) {
    expand_info_text(fl.info_footer, "AREAFOOTER", footer_macro, write_info_text);
    write_info_text(std::string("%NORMAL%%BRIGHT%%FGWHITE%Created by \"") + kProgramTitle + "\" " +
                    kProgramVersion + "%NORMAL%\n");
    info_source = &p.info->atomic.file();
  }
  if (p.html) p.html->finish_page();
  if (p.all) finish_output(*p.all, fl.layout, {}, info_source);
  if (p.fresh) finish_output(*p.fresh, fl.layout, {}, info_source);
  const bool all = p.all != nullptr, fresh = p.fresh != nullptr;
  commit_output(std::move(p.all));
  if (all) summary_output("all files", lower_path(fl.all_files_list));
  commit_output(std::move(p.fresh));
  if (fresh) summary_output("new files", lower_path(fl.new_files_list));
  if (p.html) {
    p.html->commit();
    summary_output("web page", lower_path(fl.html_list));
  }
  if (p.info) {
    commit_info(*p.info);
    commit_info(*p.ansi);
    summary_output("info", p.info->path);
    summary_output("info", p.ansi->path);
  }
  p = ListPass{};
}

}  // namespace pellox
