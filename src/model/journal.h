// The run journal: what a run is about to do to several files in one step,
// and how far it got, so that the next run finishes or undoes a step that a
// kill or a full disk cut short before it starts anything new.
//
// It lives in the work directory as "pellox.jnl" and is
// replaced atomically (temporary file, sync, rename) at every change; runs
// that share it take turns by the lock of the announced files list. It is
// removed once the run has rewritten the announced files list; a run that
// finds it at start-up settles it first (run/recover.cpp).
//
// Two kinds of steps are recorded:
// - messages: before an announcement is posted, its key (kind letter and
//   number), its base, the MSGID of every part and the files it announces;
//   after it is stored, that it was posted. A message whose state is unknown
//   counts as posted when the MSGIDs of all its parts are in its base.
// - moves: a kill, trash or repack of one file, recorded before the file is
//   touched and marked done once the file step is complete (for a trash: the
//   move and the trash report entry). A move stays until the area's listing
//   and descript.ion are rewritten; the next run rolls an unfinished one
//   forward or back from what the file system shows (filebase/moves.h).
// - marks: the repacked and described flags this run settled for a file, from
//   just before the listing that shows them is written until the announced
//   files list is written.
// - lines: the descript.ion lines an area's rewrite is about to add, from
//   just before descript.ion is written until the listing that lists their
//   files is: a run cut short in between left lines the next run must not
//   take for the files' descriptions (they carry only the first line of a
//   description found elsewhere), so it looks in the other sources first.
//
// The journal is a plain data structure with a reader and a writer; the text
// form is one record per line, fields separated by blanks, each field
// escaped (%XX for blanks, control bytes and "%"), ended by a line "END".
// A move is recorded by appending its line behind "END" (and syncing), so
// that an area that kills thousands of files costs one short append each,
// not a rewrite of the whole journal each; the next full save folds them in.
// Only MOVE lines may follow "END"; a last one without its line end is an
// append cut short, whose file was never touched, and is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/fatal.h"

namespace pellox {

// One file an announcement message names.
struct JournalFile {
  std::string name;     // the fixed-width name (12 characters), upper case
  unsigned area = 0;    // the area it was recorded in
  uint16_t flags = 0;   // the announce flags the run settled (repacked, described)
  std::string posted;   // the message keys that had already announced it ("+N1+S1"), or empty
};

enum class MessageState { Planned, Posting, Posted, Failed };

struct JournalMessage {
  std::string key;                  // kind letter and number: N1 netmail, E1 echomail, S1 Squish, J1 JAM, T1 text
  std::string base;                 // the *.MSG directory, Squish or JAM base, Hudson directory or text file
  std::string source;               // the text message only: the body file that is moved to base
  MessageState state = MessageState::Planned;
  std::vector<std::string> msgids;  // one per part ("2:1/2.0 0a0b0c0d"), once known
  std::vector<JournalFile> files;
};

enum class MoveOp { Kill, Trash, Repack };

// A kill, trash or repack of one file of an area, and what goes with it.
struct JournalMove {
  MoveOp op = MoveOp::Kill;
  bool done = false;          // the file itself has been deleted, moved or repacked
  unsigned area = 0;
  std::string area_name;
  std::string dir;            // the area directory
  std::string name;           // the file's name as listed
  std::string target;         // trash: the path it goes to; repack: the new name
  std::string reason;         // trash: the reason for the report
  std::string description;    // trash: the description for the report; repack: the file's
  unsigned run = 0;           // the number of the run that made it (its temporary copy's name)
  // The file that is to take the target's name as it was when the move was
  // recorded (trash: the file itself; repack: the new archive): a file
  // found there with this size and time is the move's own.
  uint64_t size = 0;
  int64_t mtime = 0;
  uint16_t flags = 0;         // repack: the announce flags the run had settled for the file
};

// A flag settled for a file whose listing is (about to be) written and whose
// record in the announced files list is not yet.
struct JournalMark {
  std::string name;    // the fixed-width name (12 characters), upper case
  unsigned area = 0;
  uint16_t flags = 0;  // OLD_REPACKED, OLD_DESCRIBED
};

// A descript.ion line added for a file of an area whose listing does not
// show the file yet.
struct JournalLine {
  std::string name;  // the file's name, upper case
  unsigned area = 0;
};

struct Journal {
  std::vector<JournalMessage> messages;
  std::vector<JournalMove> moves;
  std::vector<JournalMark> marks;
  std::vector<JournalLine> lines;
  bool empty() const { return messages.empty() && moves.empty() && marks.empty() && lines.empty(); }
};

// "pellox.jnl" in the work directory.
std::string journal_path(const std::string& workpath);

// The text form of the journal.
std::string journal_text(const Journal& journal);
// Reads the text form. False, with what is wrong in error, for text that is
// not a complete journal (cut, unknown records, fields out of bounds); the
// journal is then left empty.
bool parse_journal(std::string_view text, Journal& journal, std::string& error);

// Replaces the journal file atomically and syncs it; an empty journal removes
// the file. The fault (class 2) when it cannot be written.
[[nodiscard]] FileFault save_journal(const std::string& path, const Journal& journal);
// Reads the journal file; a missing file reads as empty. The fault when it
// cannot be read; a damaged journal is a fault too (error names what).
[[nodiscard]] FileFault load_journal(const std::string& path, Journal& journal, std::string& error);

// The run's journal: its file and what it holds now. Every change is saved
// at once (record()); a save that fails is remembered, so that the run ends
// with errorlevel 2, and the step it was meant to guard is not started.
class JournalKeeper {
 public:
  void set_path(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  Journal& data() { return journal_; }
  const Journal& data() const { return journal_; }
  // Saves the journal as it is now; false (and the fault kept) when it cannot
  // be written. Without a path (tests of single steps) nothing is saved.
  bool record();
  // Saves the move last added to data().moves by appending it to the file
  // (a full save when the file does not hold the rest yet); false (and the
  // fault kept) when it cannot be written.
  bool record_move();
  bool failed() const { return fault_.failed(); }
  const FileFault& fault() const { return fault_; }

 private:
  std::string path_;
  Journal journal_;
  FileFault fault_;
  bool saved_ = false;  // the file holds the journal as of the last save (appends aside)
};

// Whether the posted keys ("+N1+S1") hold key.
bool posted_has(std::string_view posted, std::string_view key);
// The keys of posted keys ("+N1+S1" gives N1 and S1).
std::vector<std::string> posted_keys(std::string_view posted);
// Adds key to the posted keys (once).
void posted_add(std::string& posted, std::string_view key);

}  // namespace pellox
