#include "areas/listwriter.h"

#include <cerrno>

#include "announce/format.h"
#include "announce/template.h"
#include "base/diff.h"
#include "base/state.h"
#include "base/text.h"
#include "filebase/listing.h"
#include "filebase/listing_reader.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/filearea.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The largest listing whose rewrite --diff shows line by line.
constexpr size_t kListingDiffLimit = 16u << 20;

void log_file_error(const char* fmt, const std::string& name) {
  int err = errno;
  report(0, fmt, name.c_str(), err, platform::errno_text(err).c_str());
}

void report_listing_changed(const std::string& name) {
  report_event("\"%s\" was changed by another program during this run: left as it is until the next run.",
         name.c_str());
}

EntryList all_entries(const FileTable& table, bool files_only) {
  EntryList list;
  for (const FileEntry& e : table.entries)
    if (!files_only || !e.is_comment()) list.push_back(&e);
  return list;
}

// Keeps the previous own listing as "filesbbs.bak" in the area directory.
// Failures are logged; the rewrite goes on.
//
// The listing gets a second name first (a link, or a copy where the file
// system has none), which then replaces the old backup by one rename: once
// a backup exists there is never a moment without one, and the listing
// itself stays until its synced successor is renamed over it. The second
// name carries the rewrite prefix, so a run killed before the rename leaves
// it for the next run's sweep of the directory.
void backup_listing(const FileArea& area, const std::string& listing) {
  const std::string backup = join_path(area.path, "filesbbs.bak");
  const std::string second =
      join_path(area.path, std::string(platform::REWRITE_PREFIX) + strfmt("b%05u", run_state().run_number & 0xFFFFu));
  (void)platform::remove_file(second);  // a name of ours left by a run with the same number
  if (!platform::link_file(listing, second) && !platform::copy_file(listing, second)) {
    if (errno != ENOENT) log_file_error("Unable to move \"%s\"! Error no.%i: %s", listing);
    return;
  }
  if (!platform::rename_file(second, backup)) log_file_error("Unable to move \"%s\"! Error no.%i: %s", listing);
  // Gone after the rename, except where the backup already was this very
  // listing (a run cut short after its backup): rename then leaves both names.
  (void)platform::remove_file(second);
}

// Whether the own listing is still as it was read; says so in the log when
// another program changed it meanwhile (its text is then left alone).
bool listing_unchanged(const FileTable& table, const std::string& name) {
  const platform::FileStamp& read = table.listing_stamp;
  platform::FileStamp now;
  if (!read.exists() || (platform::stamp_of(name, now) && now == read)) return true;
  report_listing_changed(name);
  return false;
}

// Ends a rewrite: replaces the listing, or logs why it stays as it was.
bool commit_listing(platform::AtomicFile& out, const std::string& name) {
  if (out.commit()) return true;
  if (out.target_changed())
    report_listing_changed(name);
  else
    log_file_error("Can't write \"%s\"! Error no.%i: %s", name);
  return false;
}

bool write_text_listing(const AreaContext& ctx, const FileTable& table, const std::string& name,
                        const ListingStyle& style, bool own) {
  platform::AtomicFile out;
  if (!out.open(name, true)) {
    log_file_error("Can't open \"%s\"! Error no.%i: %s", name);
    return false;
  }
  if (own && table.listing_stamp.exists()) out.expect_target(table.listing_stamp);
  try {
    PendingOutput pending(out, true);
    EntryList entries = all_entries(table, false);
    write_area_block(out.file(), name, cfg().maint.layout, style, ctx, entries);
  } catch (const OutputFailure& failure) {
    report(0, "%s", failure.message.c_str());
    return false;
  }
  if (out.same_as_target()) {
    out.abort();  // nothing new: the listing, its time and its backup stay as they are
    return true;
  }
  if (own && !listing_unchanged(table, name)) return false;
  // With --diff the plan shows what the rewrite changes, from the bytes read
  // back before and after it.
  std::string before;
  const bool diff = run_state().show_diff && platform::read_regular_file(name, kListingDiffLimit, before);
  if (own && cfg().maint.backup_area_file) backup_listing(ctx.area, name);
  if (!commit_listing(out, name)) return false;
  std::string after;
  summary_listing(ctx.area.number, lower_path(name),
                  diff && platform::read_regular_file(name, kListingDiffLimit, after)
                      ? unified_diff(before, after, lower_path(name))
                      : std::string());
  return true;
}

// Splits a wrapped description at its line feeds; an empty text is one empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

bool write_record_listing(unsigned area_number, const FileTable& table, const std::string& name,
                          const ListingStyle& style, bool own) {
  const Config& c = cfg();
  const ListLayout& layout = c.maint.layout;
  EntryList entries = all_entries(table, true);
  sort_entries(entries, layout.order, layout.descending);

  platform::AtomicFile out;
  if (!out.open(name, false)) {
    log_file_error("Can't open \"%s\"! Error no.%i: %s", lower_path(name));
    return false;
  }
  if (own && table.listing_stamp.exists()) out.expect_target(table.listing_stamp);
  try {
    PendingOutput pending(out, true);
    for (const FileEntry* e : entries) {
      std::string text = copy_bounded(e->filedescr, FORMAT_LINE_MAX + 1);
      if (!layout.eol_mark.empty() && style.long_descr_mark != '\0')
        cut_at_mark(text, layout.eol_mark, FORMAT_LINE_MAX + 1);
      bool keep = c.maint.keep_diz && (e->flags & OLD_DESCRIBED) != 0;
      std::string wrapped = wrap_description(text, layout, style, keep);

      // The name goes into the first record only; the others continue its description.
      std::string record(wme_listing::kSize, '\0');
      put_text(record, wme_listing::kName, e->name);
      for (std::string_view line : text_lines(wrapped)) {
        std::string piece = trimmed(line.substr(0, wme_listing::kText.width - 1));
        put_text(record, wme_listing::kText, piece);
        if (!out.write(record)) output_failed(kCantWrite, name);
        record.assign(wme_listing::kSize, '\0');
      }
    }
  } catch (const OutputFailure& failure) {
    report(0, "%s", failure.message.c_str());
    return false;
  }
  if (own && !listing_unchanged(table, name)) return false;
  if (!commit_listing(out, name)) return false;
  summary_listing(area_number, lower_path(name), {});  // records: no lines to compare
  return true;
}

}  // namespace

bool write_listing(const AreaContext& ctx, const FileTable& table, const std::string& name,
                   const ListingStyle& board_style, bool own) {
  ListingStyle style = board_style;
  style.cdrom_area = ctx.area.is_cdrom();
  switch (board_traits(style.board).listing) {
    case ListingKind::Text: return write_text_listing(ctx, table, name, style, own);
    case ListingKind::Records: return write_record_listing(ctx.area.number, table, name, style, own);
    case ListingKind::Database: break;  // the shared file database is never written
  }
  return true;
}

bool update_listing(const AreaContext& ctx, const FileTable& table) {
  report(255, "Updating listfile...\t\t\r");
  return write_listing(ctx, table, ctx.area.listing, own_listing_style(cfg()), true);
}

uint16_t extra_listing_type() { return cfg().maint.extra_area_file_type; }

std::string extra_listing_name(const FileArea& area, uint16_t board) {
  const MaintenanceSettings& m = cfg().maint;
  std::string number = strfmt("%u", unsigned{area.number});
  switch (board_traits(board).extra) {
    case ExtraListing::FilesBbs: return join_path(area.path, "files.bbs");
    case ExtraListing::FilesNumber:
      if (m.extra_filespec_name) return join_path(m.extra_list_path, "files." + number);
      return join_path(area.path, "files.bbs");
    case ExtraListing::NumberedFile: return join_path(m.extra_list_path, "filearea." + number);
    case ExtraListing::None: break;
  }
  return {};
}

void write_extra_listing(const AreaContext& ctx, const FileTable& table) {
  const FileArea& area = ctx.area;
  uint16_t board = extra_listing_type();
  std::string name = extra_listing_name(area, board);
  if (name.empty()) return;
  // The own listing is never overwritten here, however its name is written.
  const std::string& own = area.listing;
  if (equal_nocase(name, own)) return;
  auto host_name = platform::host_path(name);
  auto host_own = platform::host_path(own);
  if (host_name && host_own && *host_name == *host_own) return;

  report(255, "Creating special listfile...\t\t\r");
  (void)write_listing(ctx, table, name, listing_style_for(cfg(), board), false);
}

}  // namespace pellox
