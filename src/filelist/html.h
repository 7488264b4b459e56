// The file list as one web page (HTMLLIST): a header with the board's name,
// the run's date and totals, an index of the areas and a search box that
// filters the rows as one types; a section per area with a table of its files.
// The page is self-contained (its style and script are inline, nothing is
// loaded from elsewhere) and opens from a file.
//
// Text of the board (code page 437) is converted to UTF-8 and escaped; control
// bytes and ANSI sequences never reach the page. Like the text lists, the page
// is written to a temporary file beside its target and put in place when the
// pass ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "announce/format.h"
#include "filebase/listing.h"
#include "model/filearea.h"

namespace pellox {

// Escapes text (UTF-8) for an HTML text node or a quoted attribute value.
std::string html_escape(std::string_view text);

// A line of board text as it appears on the page: ANSI escape sequences and
// control bytes (below 0x20, and 0x7F) dropped, code page 437 converted to
// UTF-8, escaped.
std::string html_board_text(std::string_view cp437);

// What the page writes beside each area and in its header.
struct HtmlListOptions {
  std::string board_name;      // BBSNAME
  bool new_only = false;       // HTMLNEWONLY: only the files of at most max_days days
  uint16_t max_days = 10;      // MAXDAYS: files this young are marked new
  std::string missing_text;    // MISSINGFILE, shown for an offline file
  CounterStyle counters;       // how the listing writes download counters
  int64_t now = 0;             // the run's time (the page's date)
};

class HtmlList {
 public:
  // Creates the page's temporary file beside path; a failure ends the run
  // with 'Can't open "%s"!' like every list.
  HtmlList(const std::string& path, HtmlListOptions options);
  ~HtmlList();
  HtmlList(const HtmlList&) = delete;
  HtmlList& operator=(const HtmlList&) = delete;

  // Writes the area of ctx with its entries (comments, offline files and
  // all): every entry, or with new_only only its files of at most max_days
  // days (an area without any then leaves no trace).
  void write_area(const AreaContext& ctx, const std::vector<FileEntry>& entries);

  // Writes the header with the totals of the written areas, the index and
  // the script; commit then puts the page in place (after every list of the
  // pass is complete).
  void finish_page();
  void commit();

 private:
  struct AreaLink {
    unsigned number;
    std::string name;  // already page text
    unsigned files;
  };
  void put(std::string_view text);

  std::unique_ptr<Output> out_;
  HtmlListOptions options_;
  std::vector<AreaLink> areas_;
  uint64_t total_size_ = 0;
  unsigned total_files_ = 0;
  unsigned total_new_ = 0;
  std::string row_;  // reused for every row
};

}  // namespace pellox
