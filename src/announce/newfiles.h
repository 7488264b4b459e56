// Finding the new files of each area, and rewriting the announced files list
// from what the area walk recorded.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "announce/format.h"
#include "announce/msgbody.h"
#include "announce/oldfiles.h"
#include "base/text.h"
#include "filebase/listing.h"
#include "log/fatal.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

struct FileEntry;
struct AreaWork;

// Results of seekfile_get_newfiles.
enum SeekResult : int {
  SEEK_NEW = 0,       // the file is new
  SEEK_REPLACED = 2,  // the entry was replaced: examine the same position again
  SEEK_OLD = 3,       // the file is not new (or not a file)
};

// One record of the newfiles table: the files of the area being scanned.
struct AreaRecord {
  FixedName name;
  uint16_t flags = 0;
  std::string posted;  // the message keys that announced it already
};

// A file found new in this run, as the messages and the journal name it.
struct RunNewFile {
  FixedName name;
  unsigned area = 0;
  uint16_t flags = 0;
  std::string posted;  // the message keys that announced it already
};

// A temporary list of the run (its scratch directory) appended to area by
// area: created denying others all access at its first text and held open
// until the rewrite reads it. Each area's text is flushed once the area is
// settled; a run cut short leaves a scratch file that the next run sweeps.
class ScratchList {
 public:
  explicit ScratchList(std::string (*path)()) : path_(path) {}
  // Appends text; the fault when the list cannot be created or written.
  [[nodiscard]] FileFault append(std::string_view text);
  // Writes what is buffered; the fault when that fails.
  [[nodiscard]] FileFault flush();
  // Closes the list (before it is read); the fault when the last write fails.
  [[nodiscard]] FileFault close();

 private:
  std::string (*path_)();
  platform::File file_;
};

// The run's temporary lists in its scratch directory, named by the run number:
// the area list (every recorded file, area by area) and the announce list
// (every file found new, as written in its listing).
std::string area_list_path();
std::string announce_list_path();

// What the new-file search keeps: the newfiles table and the new files of
// the area in hand, and the areas whose listing was read in this run.
struct NewFileScan {
  std::vector<AreaRecord> records;
  EntryList new_files;
  std::set<unsigned> read_areas;
  // Every file found new in this run, area by area.
  std::vector<RunNewFile> run_new;
  // The area in hand: where its files start in run_new, and its lines of the
  // temporary announce list, written once the area is settled.
  size_t area_first = 0;
  std::string area_lines;
  // The temporary lists the areas are appended to.
  ScratchList area_list{area_list_path};
  ScratchList announce_list{announce_list_path};
};

// What the run's announcement messages did, by message key ("N1", "S2",
// "T1"): true when the message was posted, false when it failed.
using PostOutcome = std::map<std::string, bool>;

// What the announcing keeps for a run, from start-up to the rewrite of the
// announced files list: the run owns one and passes it down.
struct AnnounceRun {
  AnnouncedFiles announced;
  NewFileScan scan;
  MessageBody body;
  // What each announcement message of the run did (message key: posted).
  PostOutcome outcome;
};

// Settles one entry of the area's table in work: repacks it when due,
// records it in the newfiles table with its flags and tells whether it is new.
// A new file counts in the area's counters and goes to the temporary announce
// list. A failure that ends the run is left in fault.
int seekfile_get_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileEntry& entry, FileFault& fault);
// Finds the new files of the area of ctx (the entries of its table in work as
// read), counts them in its counters, writes the area's block of the message
// body and appends the area to the temporary area list. Returns the number of
// new files; a failure that ends the run (class 2 for a file of the run, 3 for
// an area beyond the limits) is left in fault, the area then unfinished.
// listing_read is false for an area that every step skips (its table is
// empty, its listing unread): the rewritten announced files list then keeps
// that area's old records.
unsigned get_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileFault& fault, bool listing_read = true);
// get_newfiles in two steps, for an area whose listing is rewritten in
// between. find_newfiles settles every entry (repacks, records, counters)
// and keeps what the area would announce; settle_area_newfiles then writes
// the area's block of the message body, its lines of the announce list and
// its records, when listing_shown. Without it (the listing's rewrite was due
// and did not happen) the area's new files are neither announced nor
// recorded, and its old records stay. The fault when a list of the run
// cannot be written.
unsigned find_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileFault& fault);
[[nodiscard]] FileFault settle_area_newfiles(AnnounceRun& run, AreaContext& ctx, bool listing_read,
                                             bool listing_shown);
// Appends the area's header and its records to the temporary area list; the
// fault when the list cannot be written.
[[nodiscard]] FileFault write_areafiles(ScratchList& list, unsigned area, const std::vector<AreaRecord>& records);

// The files of the announce list after the messages: a file that every
// message meant for it announced is announced (its keys forgotten); a file
// that a message failed for stays new, remembering the keys that did
// announce it, so that the next run posts it only where it is missing. With
// update_list off every new file stays new and no keys are kept. The fault
// when the announce list exists but cannot be opened.
[[nodiscard]] FileFault settle_new_files(OldFilesTable& table, const std::string& announce_list,
                                         const PostOutcome& outcome, bool update_list);

// Reads the temporary area list into the table (OldFilesTable::record) and
// settles its records: the table then holds the rewritten list. A run in
// which no area reached the new-file search has none: that reads as empty.
// The fault when it exists but cannot be opened.
[[nodiscard]] FileFault read_area_list(const std::string& path, OldFilesTable& table);
// The dupe check of the rewritten list: for every name recorded more than
// once, "Duplicate file found" and the areas it was recorded in.
std::vector<std::string> duplicate_report(OldFilesTable& table);
// Clears the announced flag of every file in the announce list, so that files
// of a run that created no message stay new. A missing list is no error; the
// fault when it cannot be opened.
[[nodiscard]] FileFault keep_new_files(OldFilesTable& table, const std::string& announce_list);
// Replaces the announced files list atomically with the rewritten list, one
// line per name (of equal names the record of the highest area), written as
// the table is walked. The fault on failure; the old list then stays as it was.
[[nodiscard]] FileFault write_oldfiles_list(OldFilesTable& table, const std::string& path);

struct NewFilesOptions {
  std::string listfile;      // the announced files list
  bool update_list = true;   // UPDATELIST
  bool dupe_check = false;   // a notify type is set
  unsigned min_files = 5;    // MINFILES
  bool keep_new = false;     // no message was posted: every new file stays new
  PostOutcome outcome;       // what each message did
};
// The end-of-run rewrite of the announced files list; run_new_files is the
// run's total of new files. Releases the run's table and, once the list is
// written, its lock on the list; the fault (class 2) when a file of the run
// cannot be read or the list cannot be written (the old list then stays).
[[nodiscard]] FileFault write_newfiles(const NewFilesOptions& options, unsigned run_new_files, AnnounceRun& run);
// The same with the run's settings and its totals.
[[nodiscard]] FileFault write_newfiles(AnnounceRun& run, const RunTotals& totals);

}  // namespace pellox
