// Where a file's description comes from.
//
// Built so far: a listed description is split into its download counter and
// its text; a present text stays; otherwise MISSINGDESCR stands in. The other
// sources (descript.ion, comment.lst, archive description files, picture
// headers) plug in at the marked places of resolve_description().
#pragma once

#include <string>

#include "filebase/listing.h"

namespace pellox {

// For a file read from the listing: splits off the download counter, completes
// the text by resolve_description(), normalises the counter by FILEDLCOUNTER
// and adds its value to the area's downloads. descr holds at most MAX_DESCR
// characters afterwards. Returns true when the entry has a description.
bool complete_listed_description(FileEntry& entry, std::string& descr);

// Fills the text part of a description. Returns false when it had to put in
// MISSINGDESCR.
bool resolve_description(FileEntry& entry, std::string& text);

}  // namespace pellox
