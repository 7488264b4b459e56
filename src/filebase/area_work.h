// What the file-base steps keep while a run walks its areas: the file table
// of the area in hand, its directory as read, its descript.ion with the
// comment list, and the kill/trash lists. The run owns one and hands it down
// the walk to every step beside the walk's AreaContext.
#pragma once

#include <string>
#include <vector>

#include "filebase/descript.h"
#include "filebase/killtrash.h"
#include "filebase/listing.h"
#include "model/journal.h"
#include "platform/fs.h"

namespace pellox {

// The directory of the area in hand, read once when the area is read: that
// one reading answers the listing's look-ups, the paths into the directory
// and the search for new files.
struct AreaDirectory {
  platform::DirSnapshot snapshot;
  std::string path;  // the area path it was read for
};

struct AreaWork {
  FileTable table;
  AreaDirectory dir;
  Descriptions descriptions;
  KillTrashState killtrash;
  // The run's journal: the announcement messages stay in it until the
  // announced files list is rewritten, the moves of an area until its
  // listing is (filebase/moves.h).
  JournalKeeper journal;
  // The repacked and described flags the area in hand settled, for the
  // journal once its listing is written.
  std::vector<JournalMark> area_marks;
};

}  // namespace pellox
