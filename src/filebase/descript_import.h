// Where a file's description comes from: the listing, the area's descript.ion,
// the comment list, a description file packed in the archive (extracted by the
// configured unpacker), or the header of a GIF or PCX picture; MISSINGDESCR
// stands in when none gives one.
//
// An unpacker runs without a shell, with standard input from /dev/null, under
// UNPACKTIMEOUT, in an empty scratch directory of the run that only it uses.
// Afterwards only the DESCRFILENAME names are read there, only as regular
// files and only their first DIZ_READ_LIMIT bytes; then everything it left is
// removed without following links.
#pragma once

#include <string>
#include <string_view>

#include "filebase/listing.h"
#include "model/filearea.h"

namespace pellox {

struct AreaWork;

// Bytes of an extracted description file that are read.
constexpr size_t DIZ_READ_LIMIT = 64 * 1024;

// Each of these works on a file of the area of ctx, with the descript.ion and
// table of work; a description found marks the table's listing changed.

// For a file read from the listing: splits off the download counter, completes
// the text by resolve_description(), normalises the counter by FILEDLCOUNTER
// and adds its value to the area's downloads. descr holds at most MAX_DESCR
// characters afterwards. Returns true when the entry has a description.
bool complete_listed_description(AreaContext& ctx, AreaWork& work, FileEntry& entry, std::string& descr);

// Fills the text part of a description from the sources in their order.
// Returns false when it had to put in MISSINGDESCR. source, when given,
// names where the text came from ("listing", "archive", "descript.ion",
// "comment list", "picture", "missing").
bool resolve_description(const AreaContext& ctx, AreaWork& work, FileEntry& entry, std::string& text,
                         const char** source = nullptr);

// Extracts the archive's description file and makes it the text; records
// OLD_DESCRIBED for the file. Returns true when a description was imported.
bool extract_file_id(const FileArea& area, AreaWork& work, FileEntry& entry, std::string& text);

// Adds the picture summary of a GIF or PCX file to the text (behind what it
// holds). Returns true when the file gave one.
bool add_picture_info(const FileArea& area, AreaWork& work, const FileEntry& entry, std::string& text);

// The text of an extracted description file as the import takes it: DOS text
// mode (CR LF or a CR alone is a line end, a closing Ctrl-Z ends it), every
// other control byte dropped (a tab becomes a blank unless STRIPHIASCII), the
// AUTOWRAP, KEEPDIZ and STRIPHIASCII rules, at most MAX_DESCR characters,
// trimmed.
std::string decode_description_file(std::string_view raw);

}  // namespace pellox
