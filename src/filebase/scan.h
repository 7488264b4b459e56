// The per-area step of the area walk: reads the current area's listing into
// the file table and brings it into step with the area directory.
#pragma once

#include <cstdint>

namespace pellox {

// Works on the current area and the running walk's pass code. Opens (or, in
// the maintenance walk with AUTOCREATEAREAFILE, creates) the listing, reads it
// into the file table, adds files found on disk but not listed, and runs kill
// and trash. Returns 0 on success; non-zero when the area is to be skipped
// (listing cannot be opened, table or description pool overflow).
int getactdir();

// Adds the files of the area directory that the table does not list (normal
// files only, IGNOREFILE patterns left out), stopping at the table and pool
// limits. Returns the number of files that did not fit.
unsigned add_new_files();

// The current area's directory is read once per area, when getactdir starts:
// that one reading answers the listing's look-ups, the paths into the
// directory and the search for new files. The walk releases it when the area
// ends, so that only the current area's directory is held.
void release_area_directory();

}  // namespace pellox
