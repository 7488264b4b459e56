// The file list writer: for the numbered list in force (cfg().filelist), the
// all-files list, the new-files list and the info file with its ANSI twin.
//
// One pass per list: open_lists at the start of the area walk, write_area and
// write_area_info for every area the list covers (after the area's listing is
// in the file table), close_lists at the end. The file lines, the area
// template and the banner box come from the formatter (announce/format.h).
//
// Nothing reaches its final name before the pass ends: every output is
// written to a temporary file beside it and renamed into place by close_lists,
// so a board never serves half a list and a run that fails keeps yesterday's
// lists. A failure to open or write ends the run (class 2) with
// 'Can't open "%s"!' or 'Can't write "%s"!'.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/filearea.h"

namespace pellox {

struct FileEntry;

// Starts the pass of list_no: logs "Creating filelist no.%u...", creates the
// outputs (the lists with their header templates, the info file and its twin
// with INFOHEADER). Does nothing unless CREATEFILELIST is set and list_no > 0.
void open_lists(uint16_t list_no);

// Writes the area of ctx with its file table entries into the all-files list,
// and its files of at most MAXDAYS days into the new-files list (nothing at
// all when it has none).
void write_area(const AreaContext& ctx, const std::vector<FileEntry>& entries);

// Writes the AREAINFO block of the area of ctx into the info file and its twin.
void write_area_info(const AreaContext& ctx);

// Ends the pass: the INFOFOOTER with the pass totals and the closing line,
// then the footers and banner boxes of the lists (with the info file appended
// under APPENDINFO); every output is put in place.
void close_lists();

// True between open_lists and close_lists of a pass that writes.
bool lists_open();

// The name of the ANSI twin of an info file: the last component's extension
// (from its last ".") is replaced by ".ans", or ".ans" is appended.
std::string ansi_twin_name(std::string_view info_file);

// Expands a text of INFOHEADER/AREAINFO/INFOFOOTER lines: "~" and the next
// character (any case) select macro(c), which returns its expansion or false
// for no macro ("~" and c as written); "~" at the end stays "~". Every line
// ending in a line feed goes to emit. A line that would pass 1024 characters
// ends the text: by an expansion with '"%s": Line too long - truncated!'
// (name), without a line feed silently; the unfinished line is dropped.
void expand_info_text(std::string_view text, std::string_view name,
                      const std::function<bool(char c, std::string& out)>& macro,
                      const std::function<void(const std::string& line)>& emit);

}  // namespace pellox
