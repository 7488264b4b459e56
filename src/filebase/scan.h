// The per-area step of the area walk: reads the listing of the walk's area
// into the run's file table and brings it into step with the area directory.
#pragma once

#include "filebase/area_work.h"
#include "log/fatal.h"
#include "model/filearea.h"

namespace pellox {

// What reading an area came to.
struct AreaRead {
  bool ok = false;  // the area was read; otherwise it is skipped (reported)
  FileFault fault;  // set: a failure that ends the run (class 2)
};

// Reads the area of ctx in its walk. Opens (or, in the maintenance walk with
// AUTOCREATEAREAFILE, creates) the listing, reads it into work's table,
// counting into ctx's counters, adds files found on disk but not listed
// (counted into totals as well), and runs kill and trash. The area is skipped
// when the listing cannot be opened.
[[nodiscard]] AreaRead getactdir(AreaContext& ctx, RunTotals& totals, AreaWork& work);

// Adds the files of the area directory that the table does not list (normal
// files only, IGNOREFILE patterns left out).
void add_new_files(AreaContext& ctx, RunTotals& totals, AreaWork& work);

// The area's directory is read once per area, when getactdir starts (kept in
// work.dir). The walk releases it when the area ends, so that only the
// directory of the area in hand is held.
void release_area_directory(AreaWork& work);

}  // namespace pellox
