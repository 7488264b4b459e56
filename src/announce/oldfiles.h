// The announced files list: the run's memory of which files were already
// announced, repacked and described, loaded at start-up and consulted for every
// file of every listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "filebase/listing.h"  // the announce flags OLD_REPACKED, OLD_ANNOUNCED, OLD_DESCRIBED
#include "log/fatal.h"
#include "platform/file.h"

namespace pellox {


// The letters of a list line: "A" when not announced, "R" when not repacked,
// "W" when described, in that order.
std::string announce_letters(uint16_t flags);
// The flags of a list line, from the letters found from column 12 on.
uint16_t flags_from_letters(std::string_view line);

// The message keys that already announced a file still new for others: a
// token "+N1+S2" (kind letter N netmail, E echomail, S Squish, T text, and
// the message number) between the letters and the area number of a list
// line. It holds none of the letters A, R, W and sits before the area, so a
// reading that knows nothing of it still finds the file's letters and area:
// such a file keeps its "A" and is simply new again there.
// The token of a list line (from column 12 on), empty when it has none.
std::string posted_token(std::string_view line);

// The fixed-width name in upper case.
FixedName upper_fixed_name(std::string_view name);
// The fixed-width name with a dot in column 8, the form wildcard patterns see.
std::string dotted_name(const FixedName& name);
// The plain form of a fixed-width name ("NEWS.TXT", "README").
std::string plain_name(const FixedName& name);
// True when one of the comma-separated patterns matches the dotted form of
// name or its plain form.
// keyword names the setting in pattern diagnostics.
bool matches_pattern_list(std::string_view patterns, const FixedName& name, std::string_view keyword);

// Reads one line of at most limit characters, without its line end. A longer
// line is cut and the rest of it skipped; then "cut" is set. Returns false at
// the end of the file when nothing was read.
bool read_limited_line(platform::File& file, std::string& line, size_t limit, bool& cut);

// One line of the announced files list as read: a name and its flags.
struct OldFileLine {
  FixedName name;
  uint16_t flags = 0;
  unsigned area = 0;  // the area it was recorded in; 0 when the line names none
  std::string posted;  // the message keys that announced it already ("+N1+S1")
};
// Interprets one line (at most 254 characters, line end removed) tolerantly;
// nothing for an empty line.
std::optional<OldFileLine> parse_oldfiles_line(std::string_view line);

// The oldfiles table: names (the base name alone under the normal scan mode,
// the whole fixed-width name under the strict one) with their flags, sorted in
// unsigned byte order for bisection.
class OldFilesTable {
 public:
  struct Record {
    std::string name;
    uint16_t flags = 0;
    std::string posted;  // the message keys that announced it already
  };

  void reset(bool strict);
  bool strict() const { return strict_; }
  // The key a file name is kept under.
  std::string key(std::string_view name) const;
  // Appends without sorting (loading); sort() once afterwards.
  void append(std::string_view fixed, uint16_t flags, std::string posted = {});
  void sort();
  // ORs flags into the record of name and returns its flags; 0 when none.
  uint16_t find(std::string_view name, uint16_t flags);
  // The message keys that already announced name, empty when none.
  std::string posted(std::string_view name) const;
  // Adds a message key to the record of name (none: nothing).
  void add_posted(std::string_view name, std::string_view key);
  // Inserts a record in order (low 8 bits of flags); returns the count.
  size_t add(std::string_view name, uint16_t flags);
  size_t size() const { return records_.size(); }
  const std::vector<Record>& records() const { return records_; }

 private:
  std::vector<Record> records_;
  bool strict_ = false;
};

// The announced files list of a run: its table, every line as read, first-run
// mode and the lock the run holds on the list. The run owns one and passes it
// to the steps that consult or record files.
struct AnnouncedFiles {
  OldFilesTable table;
  // Every line of the list as load_oldfiles read it (also those dropped by
  // ANNOUNCEALWAYS), with its area: the history kept for areas not read.
  std::vector<OldFileLine> lines;
  // Set at start-up when the announced files list does not exist; every file
  // is then recorded as announced and repacked.
  bool first_run = false;
  platform::LockFile lock;
};

// Loads the announced files list at path into the table and lines of files.
// Lines whose name matches one of announce_always are dropped from the table,
// so those files are new in every run. A missing list loads nothing. The
// fault (class 2) when the list cannot be opened.
[[nodiscard]] FileFault load_oldfiles(AnnouncedFiles& files, const std::string& path,
                                      std::string_view announce_always, bool strict);

// The same with the announce settings of the run (LISTFILE, ANNOUNCEALWAYS,
// SCANMODE). Called once at start-up.
[[nodiscard]] FileFault read_oldfiles(AnnouncedFiles& files);

// Lets the listing reader look files up in (and record flags into) the table
// of files (model/announced.h).
void install_announced_table(AnnouncedFiles& files);

// Empties the table and gives its memory back: once the walks are over, the
// new list is written from the run's own records.
void release_oldfiles(AnnouncedFiles& files);

// Runs that share one announced files list work one after another: a run
// holds the lock file beside the list (its name and ".lck") from start-up to
// its rewrite. lock_oldfiles takes it, waiting up to wait_seconds while
// another run holds it (logged once with who holds it); past that, or when
// the lock file cannot be opened, it returns the fault (class 2) that ends the
// run before it has changed anything.
[[nodiscard]] FileFault lock_oldfiles(AnnouncedFiles& files, const std::string& list, unsigned wait_seconds);
void unlock_oldfiles(AnnouncedFiles& files);
// The lock file of the announced files list at path.
std::string oldfiles_lock_path(const std::string& list);

// The start-up check: without an announced files list, says so on the screen,
// switches message creation off for this run and sets first-run mode.
void check_first_run(AnnouncedFiles& files);

// Whether this run creates announcement messages: CREATEMESSAGE, and not on a
// first run (without an announced files list every file would be new).
bool creates_messages(const AnnouncedFiles& files);

}  // namespace pellox
