// Kill, trash and repack under the run's journal.
//
// A move changes an area's directory first and its listing and descript.ion
// later (at the end of the area). So that a run cut short in between leaves
// nothing half done, every move is recorded before its file is touched
// (begin_move; a journal that cannot be written leaves the file alone) and
// marked done once the file step is complete (finish_move; a trash: the move
// and the trash report entry). The area's moves leave the journal once its
// listing and descript.ion are written (area_moves_written); the repacked and
// described flags the area settled enter the journal as marks before its
// listing is written and stay until the announced files list is written.
//
// The next run settles each move from what the file system shows
// (settle_move) before it reads any area:
// - kill: the file is gone: forward; it is there: back.
// - trash: the file is gone from the area and in the trash: forward, and the
//   report entry is written unless the report holds it; still in the area:
//   back, and a copy of it in the trash is removed only when it is the
//   move's own (named by the move, with the file's size and time).
// - repack: the old archive is gone and the new one there: forward; the old
//   one is still there: back, and the new one is removed only when it is the
//   move's own (its size and time as made). A repack to the same name is
//   forward when the file is the new archive, else back.
// A move cut short in its copy across file systems leaves a temporary copy
// named by its run, which is removed. Back drops the record, and the run
// decides afresh; forward keeps it until the area is read, where
// apply_settled_moves drops (or renames) the file's listing entry and
// descript.ion lines, so that the area's rewrite finishes the move.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "filebase/area_work.h"
#include "model/filearea.h"
#include "model/journal.h"

namespace pellox {

// A move of the file name of area by this run, to be filled in further.
JournalMove area_move(MoveOp op, const FileArea& area, const std::string& name);

// Records a move before its file is touched (appended to the journal file
// and synced); false when the journal cannot be written (the keeper keeps
// the fault; the file must stay as it is).
[[nodiscard]] bool begin_move(AreaWork& work, JournalMove move);
// The file step of the move begun last is complete.
void finish_move(AreaWork& work);
// The move begun last did not happen (its file stays as it was).
void cancel_move(AreaWork& work);

// How a move of a run cut short was settled.
enum class MoveSettled { Forward, Back };
// Settles one move from the file system (see above): removes what is
// certainly the move's own where it goes back, writes a missing trash report
// entry where it goes forward (marking it done). A trash report that cannot
// be written leaves the move as it was and sets fault.
MoveSettled settle_move(JournalMove& move, FileFault& fault);

// In the maintenance walk, once the area's listing is read: the settled moves
// of the area are applied to its table and descript.ion (a killed or trashed
// file's entry and lines dropped, a repacked one's renamed and marked
// repacked); the table is then changed.
void apply_settled_moves(AreaContext& ctx, AreaWork& work);

// A flag the area settled for a file (repacked, described): journaled before
// the area's listing is written.
void note_settled_flag(AreaWork& work, const FileArea& area, const std::string& name, uint16_t flag);
// The file's settled flags follow it to its new name (a repack).
void rename_settled_flags(AreaWork& work, const std::string& old_name, const std::string& new_name);

// Before the area's descript.ion is written: the lines it adds enter the
// journal until the area's listing is written (see Journal). False when the
// journal cannot be written (the keeper keeps the fault; descript.ion must
// then stay as it is).
[[nodiscard]] bool journal_new_lines(AreaWork& work, const FileArea& area);
// Whether a run cut short added the file's descript.ion line before the
// area's listing showed the file.
bool line_of_cut_run(const AreaWork& work, const FileArea& area, std::string_view name);

// Before the area's listing is written: the flags the area settled enter the
// journal, so that a run cut short once the listing shows the files still
// records them. False when the journal cannot be written (the keeper keeps
// the fault; the listing must then stay as it is).
[[nodiscard]] bool journal_area_marks(AreaWork& work);
// At the end of an area of the maintenance walk: when its listing and
// descript.ion are written (or are not to be written), its moves and lines
// leave the journal; otherwise the moves stay for the next run. When the
// listing was not written, the flags the area settled leave the journal.
void area_moves_written(AreaWork& work, const FileArea& area, bool written);

// After a whole maintenance walk: moves and lines of areas that are no longer
// in the area list (areas is every area the walk met, skipped ones too) leave
// the journal, which would otherwise keep them for ever; each is logged.
void forget_moves_of_gone_areas(AreaWork& work, const std::vector<FileArea>& areas);

}  // namespace pellox
