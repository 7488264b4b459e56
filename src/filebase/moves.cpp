/*
 * Keeps the run's journal of kill, trash and repack moves in step with the file system, all
 * through the vectors of `work.journal.data()` and the pending marks in `work.area_marks`.
 * `begin_move` appends a record and writes the journal before a file is touched, `finish_move`
 * marks the last record done, and `cancel_move` drops it. On the next run `settle_move` judges
 * each record by what exists on disk. For a settled move, `apply_settled_moves` then edits the
 * area's table and descriptions. The journal helpers below add marks and lines before the area's
 * writes and clear them afterwards, saving the journal only when it changed.
 */
#include "filebase/moves.h"

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "filebase/descript.h"
#include "filebase/killtrash.h"
#include "filebase/listing.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "model/announced.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The directory part of a path as written (with its separator).
std::string dir_of(const std::string& path) {
  // When `last_sep` finds no separator the result is empty; otherwise the result keeps the text up
  // to and including the separator.
  size_t sep = last_sep(path);
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Whether the file at path is the one the move recorded: a regular file of
// the recorded size and time (renames and the copy of a move keep both).
bool moves_own(const JournalMove& m, const std::string& path) {
  // All three tests must hold: a regular file, readable by `stat_entry`, whose size and mtime both
  // equal the recorded ones.
  platform::DosEntry e;
  return platform::is_plain_file(path) && platform::stat_entry(path, e, false) && e.size == m.size &&
         static_cast<int64_t>(e.mtime) == m.mtime;
}

void remove_ours(const std::string& path, const char* what) {
  if (platform::remove_file(path)) {
    report(1, "Removed \"%s\", %s left behind by a run that ended early.", path.c_str(), what);
    return;
  }
  // `errno` is taken at once so that the report call cannot change it; a file that is already gone
  // (`ENOENT`) is not reported.
  int err = errno;
  if (err != ENOENT)
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", path.c_str(), err, platform::errno_text(err).c_str());
}

// The temporary copy of a move across file systems that the run cut short
// left beside target: named by that run, so it is its own.
void remove_move_copy(const JournalMove& m, const std::string& target) {
  // The copy path depends on the target and the run number of the move, so only that run's copy is
  // matched.
  const std::string copy = move_copy_path(target, m.run);
  if (platform::exists(copy)) remove_ours(copy, "a copy");
}

bool in_area(const JournalMove& m, const FileArea& area) { return equal_nocase(m.dir, area.path); }

// Comment entries are skipped and names compare case-insensitively; the first match wins, and
// `npos` means not listed.
size_t find_named(const std::vector<FileEntry>& entries, std::string_view name) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].is_comment() && equal_nocase(entries[i].name, name)) return i;
  return std::string::npos;
}

MoveSettled settle_trash(JournalMove& m, FileFault& fault) {
  const std::string source = join_path(m.dir, to_lower(m.name));
  // The cut-short copy is removed first, before the presence tests below, so it never counts as
  // the trashed file.
  remove_move_copy(m, m.target);
  const bool in_trash = platform::exists(m.target);
  // The file is still in the area: the move goes back. A trash copy is removed only when the move
  // was not marked done and both files match the record.
  if (platform::exists(source)) {
    // The file never left: a complete copy in the trash is the move's own
    // only while both are as recorded; anything else stays.
    if (in_trash && !m.done) {
      if (moves_own(m, m.target) && moves_own(m, source))
        remove_ours(m.target, "a copy");
      else
        report(0, "\"%s\" and \"%s\" are both there: left as they are.", source.c_str(), m.target.c_str());
    }
    return MoveSettled::Back;
  }
  // The file has left the area. When the trash copy is the move's own, the report entry is made
  // sure of. A fault from either write returns `Forward` without setting `done`, so the record
  // stays as it was and the caller sees the fault.
  if (!m.done && in_trash && moves_own(m, m.target)) {
    const std::string trash_dir = dir_of(m.target);
    const std::string trash_name = name_part(m.target);
    if (!trash_report_holds(trash_dir, m.area_name, trash_name, m.reason)) {
      fault = drop_cut_trash_report(trash_dir, m.area_name, trash_name, m.description, m.reason);
      if (fault.failed()) return MoveSettled::Forward;
      fault = write_trash_report(trash_dir, m.area_name, trash_name, m.description, m.reason);
      if (fault.failed()) return MoveSettled::Forward;
      report(1, "Trash report entry of \"%s\" written: the run that trashed it ended early.", m.target.c_str());
    }
  }
  // This is also reached when the file is in neither place, so that case settles forward too.
  m.done = true;
  return MoveSettled::Forward;
}

MoveSettled settle_repack(JournalMove& m) {
  const std::string old_path = join_path(m.dir, to_lower(m.name));
  const std::string new_path = join_path(m.dir, to_lower(m.target));
  remove_move_copy(m, new_path);
  if (equal_nocase(m.name, m.target)) {
    // One name: the file is the new archive or still the old one.
    if (!m.done && !moves_own(m, old_path)) return MoveSettled::Back;
    m.done = true;
    return MoveSettled::Forward;
  }
  const bool new_there = platform::exists(new_path);
  // The old archive is present: back. A new archive beside it is removed only for a move not yet
  // done and only when it matches the record; otherwise both stay and are reported.
  if (platform::exists(old_path)) {
    if (new_there && !m.done) {
      if (moves_own(m, new_path))
        remove_ours(new_path, "a new archive");
      else
        report(0, "\"%s\" and \"%s\" are both there: left as they are.", old_path.c_str(), new_path.c_str());
    }
    return MoveSettled::Back;
  }
  // The old archive is gone. Back when the new one is missing, or when it is unrecorded as done
  // and does not match the record.
  if (!new_there || (!m.done && !moves_own(m, new_path))) return MoveSettled::Back;
  m.done = true;
  return MoveSettled::Forward;
}

}  // namespace

JournalMove area_move(MoveOp op, const FileArea& area, const std::string& name) {
  JournalMove move;
  move.op = op;
  move.area = area.number;
  move.area_name = area.name;
  move.dir = area.path;
  move.name = name;
  move.run = platform::run_number();
  return move;
}

bool begin_move(AreaWork& work, JournalMove move) {
  std::vector<JournalMove>& moves = work.journal.data().moves;
  moves.push_back(std::move(move));
  // The record is pushed before the journal is written, so the written journal includes it; on
  // failure it is popped again so memory matches disk.
  if (work.journal.record_move()) return true;
  moves.pop_back();
  return false;
}

// The journal file is not saved for these: the next run settles a move from
// the file system, whatever its record says (a planned move whose file is in
// place goes back); the area's next save holds them.
void finish_move(AreaWork& work) {
  std::vector<JournalMove>& moves = work.journal.data().moves;
  // Only the move begun last is marked, and an empty journal is left alone.
  if (!moves.empty()) moves.back().done = true;
}

void cancel_move(AreaWork& work) {
  std::vector<JournalMove>& moves = work.journal.data().moves;
  if (!moves.empty()) moves.pop_back();
}

MoveSettled settle_move(JournalMove& move, FileFault& fault) {
  switch (move.op) {
    case MoveOp::Kill:
      // A kill is forward exactly when the lowercased file no longer exists in the area directory.
      if (platform::exists(join_path(move.dir, to_lower(move.name)))) return MoveSettled::Back;
      move.done = true;
      return MoveSettled::Forward;
    case MoveOp::Trash: return settle_trash(move, fault);
    case MoveOp::Repack: return settle_repack(move);
  }
  // Reached only for an op outside the three cases; going back is the cautious answer.
  return MoveSettled::Back;
}

void apply_settled_moves(AreaContext& ctx, AreaWork& work) {
  const FileArea& area = ctx.area;
  std::vector<FileEntry>& entries = work.table.entries;
  // Only moves that were settled done and belong to this area (case-insensitive directory match)
  // are applied.
  for (const JournalMove& m : work.journal.data().moves) {
    if (!m.done || !in_area(m, area)) continue;
    const std::string lower = to_lower(m.name);
    size_t at = find_named(entries, m.name);
    if (m.op != MoveOp::Repack) {
      if (at != std::string::npos) {
        entries.erase(entries.begin() + static_cast<long>(at));
        ctx.counters.lines = static_cast<uint32_t>(entries.size());
      }
      // The descript.ion lines are removed even when the listing had no entry for the file.
      remove_description(work.descriptions, m.name);
      report(1, "\"%s\" was %s by a run that ended early: its entry leaves the listing.", lower.c_str(),
             m.op == MoveOp::Kill ? "removed" : "trashed");
      work.table.changed = true;
      continue;
    }
    const std::string new_name = to_upper(m.target);
    size_t made = find_named(entries, new_name);
    // Neither name is listed: an entry under the old name with no size is added here and then
    // renamed by the next block like any other.
    if (at == std::string::npos && made == std::string::npos) {
      // A file the run cut short had added: listed now under its new name,
      // as that run would have listed it.
      FileEntry added;
      added.name = m.name;
      added.size = MISSING_SIZE;
      added.filedescr = m.description;
      entries.push_back(added);
      at = entries.size() - 1;
      ctx.counters.lines = static_cast<uint32_t>(entries.size());
      ++ctx.counters.rated;
    }
    if (at != std::string::npos && made == std::string::npos) {
      FileEntry& e = entries[at];
      const std::string old_name = e.name;
      e.name = new_name;
      e.flags = static_cast<uint16_t>(e.flags | m.flags | announced_flags(new_name) | OLD_REPACKED);
      platform::DosEntry info;
      // The size is updated only when `stat_entry` succeeds. A missing entry gains a time and adds
      // to the file count; a present one first takes its old size off the total, so a 100-byte
      // entry repacked to 80 bytes lowers the size by 20.
      if (platform::stat_entry(join_path(area.path, to_lower(new_name)), info, false)) {
        if (e.is_missing()) {
          e.time = info.mtime;
          std::time_t t = static_cast<std::time_t>(info.mtime);
          localtime_r(&t, &e.tm);
          ++ctx.counters.count;
        } else {
          ctx.counters.size -= e.size;
        }
        e.size = static_cast<uint32_t>(info.size);
        ctx.counters.size += e.size;
      }
      rename_description(work.descriptions, old_name, new_name, e.filedescr);
      report(1, "\"%s\" was repacked to \"%s\" by a run that ended early: its entry is renamed.", lower.c_str(),
             to_lower(new_name).c_str());
    } else {
      entries[made].flags |= m.flags | OLD_REPACKED;
    }
    // The journal mark carries the repacked flag plus the described bit only when the move had it.
    note_settled_flag(work, area, new_name, static_cast<uint16_t>(OLD_REPACKED | (m.flags & OLD_DESCRIBED)));
    work.table.changed = true;
  }
}

void note_settled_flag(AreaWork& work, const FileArea& area, const std::string& name, uint16_t flag) {
  // Names are stored through `fixed_name` and in upper case, the same form that
  // `rename_settled_flags` and `journal_area_marks` compare against.
  work.area_marks.push_back({to_upper(fixed_name(name)), area.number, flag});
}

void rename_settled_flags(AreaWork& work, const std::string& old_name, const std::string& new_name) {
  const std::string from = to_upper(fixed_name(old_name));
  for (JournalMark& mark : work.area_marks)
    if (mark.name == from) mark.name = to_upper(fixed_name(new_name));
}

bool journal_new_lines(AreaWork& work, const FileArea& area) {
  std::vector<JournalLine>& lines = work.journal.data().lines;
  bool added = false;
  // Names already journaled by a cut-short run are not added twice. With nothing added the journal
  // is not written and the result is true.
  for (std::string& name : unwritten_appends(work.descriptions)) {
    if (line_of_cut_run(work, area, name)) continue;
    lines.push_back({std::move(name), area.number});
    added = true;
  }
  return !added || work.journal.record();
}

bool line_of_cut_run(const AreaWork& work, const FileArea& area, std::string_view name) {
  const std::vector<JournalLine>& lines = work.journal.data().lines;
  return std::any_of(lines.begin(), lines.end(),
                     [&](const JournalLine& l) { return l.area == area.number && equal_nocase(l.name, name); });
}

bool journal_area_marks(AreaWork& work) {
  Journal& journal = work.journal.data();
  // A mark for the same name and area merges its flags by OR instead of adding a second entry; the
  // journal is written only when the area had marks.
  for (const JournalMark& mark : work.area_marks) {
    auto same = std::find_if(journal.marks.begin(), journal.marks.end(),
                             [&](const JournalMark& m) { return m.name == mark.name && m.area == mark.area; });
    if (same == journal.marks.end())
      journal.marks.push_back(mark);
    else
      same->flags |= mark.flags;
  }
  return work.area_marks.empty() || work.journal.record();
}

void area_moves_written(AreaWork& work, const FileArea& area, bool written) {
  Journal& journal = work.journal.data();
  // The total before the changes lets the journal be saved only when something was actually
  // removed.
  const size_t before = journal.moves.size() + journal.lines.size() + journal.marks.size();
  // Moves and lines are dropped only when the listing was written and the descript.ion write did
  // not fail.
  if (written && !work.descriptions.ion.write_failed) {
    std::erase_if(journal.moves, [&](const JournalMove& m) { return in_area(m, area); });
    std::erase_if(journal.lines, [&](const JournalLine& l) { return l.area == area.number; });
  }
  if (!written) {
    // The files stay new: the next run settles their flags afresh.
    std::erase_if(journal.marks, [&](const JournalMark& m) {
      return std::any_of(work.area_marks.begin(), work.area_marks.end(),
                         [&](const JournalMark& a) { return a.name == m.name && a.area == m.area; });
    });
  }
  // The pending marks are cleared in every case, so the next area starts empty.
  work.area_marks.clear();
  if (journal.moves.size() + journal.lines.size() + journal.marks.size() != before)
    (void)work.journal.record();  // a failure is kept in the keeper: the run ends with errorlevel 2
}

void forget_moves_of_gone_areas(AreaWork& work, const std::vector<FileArea>& areas) {
  Journal& journal = work.journal.data();
  const size_t before = journal.moves.size() + journal.lines.size();
  // A move is kept while any listed area matches its directory; the rest are logged at level 2 and
  // dropped. Lines are matched by area number and dropped without a log.
  std::erase_if(journal.moves, [&](const JournalMove& m) {
    if (std::any_of(areas.begin(), areas.end(), [&](const FileArea& a) { return in_area(m, a); })) return false;
    report(2, "\"%s\" of \"%s\" was moved by a run that ended early; that directory is no longer an area.",
           to_lower(m.name).c_str(), m.dir.c_str());
    return true;
  });
  std::erase_if(journal.lines, [&](const JournalLine& l) {
    return std::none_of(areas.begin(), areas.end(), [&](const FileArea& a) { return a.number == l.area; });
  });
  if (journal.moves.size() + journal.lines.size() != before)
    (void)work.journal.record();  // a failure is kept in the keeper: the run ends with errorlevel 2
}

}  // namespace pellox
