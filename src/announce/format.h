// Turns lists of file entries into text: listings (kind 1), the body of
// announcement messages (kind 4) and file lists (kind 8). Header and footer
// templates are copied around the output; the area template is expanded for
// every area, its "~" macros filled from the area's context (model/filearea.h),
// and its "~!" replaced by the area's file lines.
//
// ListLayout and its codes live with the settings (config/settings.h), which
// hold one layout per user. The board's listing rules come as a ListingStyle:
// the board whose listing format is written, its description width and column,
// continuation and marks, the long-description mark and the listing's counter
// layout (for a listing, the style's counter layout is the one written). Other
// settings are read from the configuration object: the date and time formats
// and names of the system section, KEEPDIZ, AUTOWRAP and COUNTERLEN, MAXDAYS
// and MISSINGFILE of the file list in force.
//
// Every output failure ends the run through fatal_exit (class 2) with
// 'Can't open "%s"!' or 'Can't write "%s"!' and the output's path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "announce/template.h"
#include "config/settings.h"
#include "model/dates.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

struct FileEntry;

// The entry list handed to the formatter: references into the file table.
// An entry with an empty name is a comment entry (its description is the
// comment text); an entry whose size is the missing-file mark is a missing file.
using EntryList = std::vector<const FileEntry*>;

// Most characters of a formatted line, of a wrapped entry.
inline constexpr size_t FORMAT_LINE_MAX = 1023;
// A listing line before wrapping: the columns and a whole description.
inline constexpr size_t LISTING_LINE_MAX = 2047;
inline constexpr size_t WRAP_RESULT_MAX = 4095;

// An output created by open_output. The text goes to a temporary file beside
// the target, which close_output puts in place, so a failed run never leaves
// half a list behind.
struct Output {
  platform::AtomicFile atomic;
  std::string path;  // lower case, named in messages
  std::unique_ptr<PendingOutput> pending;  // drops the temporary file on a fatal end
  platform::File& file() { return atomic.file(); }
};

// Creates path (replacing an existing file; in text mode "\n" is written as
// CR LF) for an output that close_output or commit_output puts in place.
std::unique_ptr<Output> open_output(std::string_view path, bool text);
// Creates path in text mode and copies the header templates into it:
// header_override when not empty, else layout.header. Returns nothing when
// path is empty.
std::unique_ptr<Output> open_output(std::string_view path, const ListLayout& layout,
                                    std::string_view header_override = {});

// Copies the footer templates (footer_override when not empty, else
// layout.footer) and puts the output in place.
void close_output(std::unique_ptr<Output> out, const ListLayout& layout,
                  std::string_view footer_override = {});

// close_output in two steps, for writers of several outputs that must all be
// complete before any of them replaces its target: finish_output copies the
// footer templates and, for a file list, writes the banner box and appends the
// info file: read from info_source, the writer's own pending info file, read
// from its start (the info file in place when null); commit_output puts the
// output in place.
void finish_output(Output& out, const ListLayout& layout, std::string_view footer_override = {},
                   platform::File* info_source = nullptr);
void commit_output(std::unique_ptr<Output> out);

// Expands the area template of layout for the area of ctx (its macros show
// the area, its counters and request status) and writes the file lines of
// entries at its "~!" (sorting entries by layout's order). path names out in
// messages.
void write_area_block(platform::File& out, std::string_view path, const ListLayout& layout,
                      const ListingStyle& style, const AreaContext& ctx, EntryList& entries);

// Sorts entries by the layout's order and writes one wrapped block per entry.
void write_file_lines(platform::File& out, std::string_view path, const ListLayout& layout,
                      const ListingStyle& style, EntryList& entries);

// Lays out one entry: name column, size/date/time columns (or the missing-file
// text), the mark character and the description, at most total-1 characters.
std::string format_file_line(const FileEntry& entry, const ListLayout& layout, const ListingStyle& style,
                             char mark, size_t total = FORMAT_LINE_MAX + 1);

// Wraps a formatted line to the layout's line length; keep (an imported
// description with KEEPDIZ) keeps its line breaks at width 78.
std::string wrap_description(std::string_view line, const ListLayout& layout, const ListingStyle& style,
                             bool keep);

// Today's day number (days since 1970-01-01, 16 bits) and a file's age in days.
uint16_t today_number();
uint16_t age_in_days(const FileEntry& entry);
// Whether a list shows entry as a new file: a file (no comment) that is on
// disk and at most max_days old.
bool is_new_on_list(const FileEntry& entry, uint16_t max_days);

// Sorts the entry list in runs between comment entries; ORDER_NEW puts files
// at most MAXDAYS days old ahead of the older ones within each run.
void sort_entries(EntryList& entries, uint16_t order, bool descending);

}  // namespace pellox
