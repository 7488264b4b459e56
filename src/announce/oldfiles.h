// The announced files list: the run's memory of which files were already
// announced, repacked and described, loaded at start-up and consulted for every
// file of every listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
// token "+N1+S2" (kind letter N netmail, E echomail, S Squish, J JAM, T text, and
// the message number) between the letters and the area number of a list
// line. It holds none of the letters A, R, W and sits before the area, so a
// reading that knows nothing of it still finds the file's letters and area:
// such a file keeps its "A" and is simply new again there.
// The token of a list line (from column 12 on), empty when it has none.
std::string posted_token(std::string_view line);
std::string_view posted_token_view(std::string_view line);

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

// One record of the announced files list in memory, 20 bytes: the file's
// fixed-width name stored once, what its line says and what the look-ups of
// the run made of it.
struct ListRecord {
  char name[12];       // the fixed-width name, upper case
  uint16_t area;       // the area it was recorded in; 0 when none
  uint16_t posted;     // the message keys that announced it: a key set of its table, 0 none
  uint8_t flags;       // the announce flags of its line (low 8 bits)
  uint8_t seen;        // the flags look-ups return: find() ORs into them
  uint8_t state;       // the bits below
  uint8_t spare;
  static constexpr uint8_t kVisible = 1;   // look-ups find it (not so when ANNOUNCEALWAYS matched)
  static constexpr uint8_t kListed = 2;    // from the list (or recovery): kept while its area is not read
  static constexpr uint8_t kRecorded = 4;  // the walk of this run recorded the file
  std::string_view fixed() const { return {name, sizeof name}; }
};
static_assert(sizeof(ListRecord) == 20, "one announced file in 20 bytes");

// The announced files list of a run, held once: the records loaded from the
// list, sorted by name in unsigned byte order, and the few added while the
// run works (kept sorted beside them). Look-ups (find, posted) compare the
// base name alone under the normal scan mode, the whole fixed-width name
// under the strict one, by bisection. At the end of the run the run's own
// records take the places of the loaded records of the areas it read, and
// the list is written from the records in one pass, name by name.
class OldFilesTable {
 public:
  void reset(bool strict);
  bool strict() const { return strict_; }
  // Room for about count records while loading (what is not filled costs
  // no memory).
  void reserve(size_t count) { main_.reserve(count); }
  // Loading: appends the record of a list line (fixed: the upper-case
  // fixed-width name) without sorting; sort() once afterwards. A record that
  // is not visible stays out of look-ups but in the list. Of two lines with
  // one name only the first is kept.
  void append(std::string_view fixed, uint16_t flags, std::string_view posted = {}, unsigned area = 0,
              bool visible = true);
  void sort();
  // ORs flags into the record of name and returns its flags; 0 when none.
  uint16_t find(std::string_view name, uint16_t flags);
  // The message keys that already announced name, empty when none.
  std::string posted(std::string_view name) const;
  // Adds a message key to the record of name while it is still new (none: nothing).
  void add_posted(std::string_view name, std::string_view key);
  // Inserts a record in order (low 8 bits of flags); returns the count.
  size_t add(std::string_view name, uint16_t flags);
  // The records look-ups see.
  size_t size() const { return visible_; }
  // Recovery: the message key announced the file fixed in a run cut short.
  // Every record of that name still new remembers it; a file not listed is
  // added as still new in its area, with the keys that had announced it and
  // this one.
  void note_posted(std::string_view fixed, unsigned area, uint16_t flags, std::string_view posted,
                   std::string_view key);
  // Recovery: a run cut short settled flags (repacked, described) for the
  // file fixed in area. Its records of that area (or of none) get them; a
  // file not listed is added in its area as still new with them.
  void note_flags(std::string_view fixed, unsigned area, uint16_t flags);
  // The keys of the messages that announced a file still new elsewhere.
  std::vector<std::string> pending_keys() const;

  // The rewrite at the end of the run. start_rewrite names the areas whose
  // listings this run read; record() enters each record of the run: it takes
  // the place of a loaded record of the same name whose area was read (or
  // that names none), or is added beside it. settle_records() once all are in.
  void start_rewrite(const std::set<unsigned>& read_areas);
  void reserve_records(size_t count) { extra_.reserve(extra_.size() + count); }
  void record(std::string_view fixed, unsigned area, uint16_t flags, std::string_view posted);
  void settle_records();
  // Calls fn with every record of the name fixed.
  void for_each_named(std::string_view fixed, const std::function<void(ListRecord&)>& fn);
  // Calls fn once for every name of the rewritten list with its records,
  // ordered by area (of one area in the order they were recorded): those
  // this run recorded and those of areas it did not read.
  using NameRecords = std::vector<ListRecord*>;
  void for_each_name(const std::function<bool(const NameRecords&)>& fn);
  // The text of the message keys of a record, and setting it.
  std::string_view posted_text(const ListRecord& rec) const { return keys_[rec.posted]; }
  void set_posted(ListRecord& rec, std::string_view posted) { rec.posted = intern(posted); }

 private:
  uint16_t intern(std::string_view posted);
  // Adds a record that recovery lists (kept while its area is not read).
  void insert_listed(ListRecord rec);
  const ListRecord* lookup(std::string_view name) const;
  ListRecord* lookup(std::string_view name) {
    return const_cast<ListRecord*>(static_cast<const OldFilesTable*>(this)->lookup(name));
  }
  bool written(const ListRecord& rec) const;

  std::vector<ListRecord> main_;   // as loaded, sorted, one record per name
  std::vector<ListRecord> extra_;  // added: sorted up to extra_sorted_
  size_t extra_sorted_ = 0;
  size_t visible_ = 0;
  bool strict_ = false;
  // The key sets ("+N1+S1") records name by number; 0 is none. A list that
  // holds more distinct sets than a number can name loses the rest: those
  // files are then posted again where the key is missing.
  std::vector<std::string> keys_{std::string()};
  std::map<std::string, uint16_t, std::less<>> key_numbers_;
  std::vector<bool> read_areas_;
};

// The announced files list of a run: its table, first-run mode and the lock
// the run holds on the list. The run owns one and passes it to the steps that
// consult or record files.
struct AnnouncedFiles {
  // Every line of the list as load_oldfiles read it (also those dropped from
  // look-ups by ANNOUNCEALWAYS), with its area: the history kept for areas
  // not read.
  OldFilesTable table;
  // Set at start-up when the announced files list does not exist; every file
  // is then recorded as announced and repacked.
  bool first_run = false;
  platform::LockFile lock;
};

// Loads the announced files list at path into the table of files, in one
// pass. Lines whose name matches one of announce_always stay out of look-ups,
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

// Empties the table and gives its memory back once the new list is written.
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
