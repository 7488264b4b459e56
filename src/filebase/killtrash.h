// Kill and trash: the end of each area's maintenance removes files by rules.
//
// A file is killed (deleted with its listing entry) or trashed (moved into
// TRASHPATH under a free name, with a report entry in that directory's
// files.bbs, and its listing entry removed). The rules are KILLFILE and
// TRASHFILE (age in local calendar days, download count) and four optional
// list files of name patterns ("killall.lst", "nokill.lst", "trashall.lst",
// "notrash.lst"); a MAXCOUNT on a list line keeps only the newest files of
// its pattern. KILLFILE REMOVEMISSING drops entries of files that are gone.
//
// What is never done: a file protected by a line of nokill.lst (notrash.lst)
// is never killed (trashed), whatever rule or MAXCOUNT selects it; a trashed
// file never replaces one in the trash directory; REMOVEMISSING never purges an
// area whose directory cannot be reached; a file that has vanished from the
// directory meanwhile is logged and skipped. A failed delete or move keeps the
// file and its entry; only an unreadable list or an unwritable trash report
// ends the run (the walk ends it with the fault handed up).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/listing.h"
#include "log/fatal.h"
#include "model/filearea.h"

namespace pellox {

struct AreaWork;

// The two kinds of action; their names fill the messages ("TRASH", "KILL").
enum class KillKind { Trash, Kill };
const char* kind_name(KillKind kind);

// One rule line of a list file: a pattern in upper case and its limits (0: none).
struct ListRule {
  std::string pattern;
  unsigned days = 0;
  unsigned dlds = 0;
  unsigned maxcount = 0;
  bool faulty = false;            // the pattern is malformed (by the matcher's check)
  mutable bool reported = false;  // its fault has been reported once
  bool has_limit() const { return days || dlds || maxcount; }
};

// Parses one list file line: everything from the first ";" on is a comment,
// the rest trimmed and upper-cased, split at ","; the first part is the
// pattern, later parts holding "DAYS ", "DLDS " or "MAXCOUNT " set limits.
// false for a line that holds no rule.
bool parse_list_line(std::string_view line, ListRule& rule);

// A list file read into memory; off when its name is empty (not found at start-up).
struct RuleList {
  std::string path;
  std::vector<ListRule> rules;
  bool on() const { return !path.empty(); }
};

// The four lists of the run.
struct KillTrashLists {
  RuleList killall, nokill, trashall, notrash;
};

// The lists as the run keeps them (part of the run's AreaWork): each is read
// once, the first time an area needs them, and again only when their names
// change.
struct KillTrashState {
  KillTrashLists lists;
  ListFileNames names;  // the names the lists were read for
  bool loaded = false;
  unsigned reads = 0;   // list files read (for the benchmark)
  // Forgets the lists read, so that the next area reads them again.
  void forget() {
    lists = KillTrashLists{};
    loaded = false;
  }
};
// Reads the lists into st unless they are read for the configured names. A
// list that cannot be opened is a fault that ends the run (class 2).
[[nodiscard]] FileFault load_killtrash_lists(KillTrashState& st);

// One count rule record: a file matched by a list line with MAXCOUNT.
struct CountRecord {
  std::string name;     // the file's name as in the table
  std::string pattern;  // the matching line's pattern
  int64_t date = 0;     // the file's date
  unsigned limit = 0;   // the line's MAXCOUNT
};

// Looks the file up in a list: 0 no line matches, 1 the first matching line
// gives no limits, 2 it gives at least one (its day and download limits are
// returned). With counts, a matching line with MAXCOUNT enters the file into
// that table; the count rule takes a name entered twice once.
int search_lstfile(const RuleList& list, const FileEntry& entry, unsigned& days, unsigned& dlds,
                   std::vector<CountRecord>* counts);

// Age of a file in local calendar days: days between the file's local date
// and now's local date; a date in the future gives 0.
uint32_t local_age_days(int64_t file_time, int64_t now);

// A file's downloads: the number of its leading download counter, else 0.
unsigned entry_downloads(const FileEntry& entry);

// Decides one kind for one file, forming the reason text and naming the rule
// that fired ("KILLFILE", "TRASHFILE", "KILLALL.LST", "TRASHALL.LST"). all_list
// and no_list are the kind's lists; counts its count table.
bool rule_fires(KillKind kind, const FileEntry& entry, uint32_t age, unsigned downloads, unsigned conf_days,
                unsigned conf_dlds, const RuleList& all_list, const RuleList& no_list,
                std::vector<CountRecord>& counts, std::string& reason, std::string* rule = nullptr);

// Trashes one entry of the area's table in work: moves the file into the
// trash directory, writes the report entry, logs, removes its descript.ion
// lines and takes the entry out of the table. Returns 0 when trashed (the
// entry is gone and the following ones moved up), 1 when the file stays.
// A trash report that cannot be written is a fault (the file is in the
// trash then, its entry still in the table) that ends the run.
// rule names what decided it for the plan (a keyword or list).
int trash_file(AreaContext& ctx, AreaWork& work, size_t index, const std::string& reason, FileFault& fault,
               const std::string& rule = {});
// Appends the report entry of a trashed file (now in the trash directory
// trash_dir as trash_name) to that directory's files.bbs; its "-" lines are
// comments, so the file stays a valid listing. The fault when it cannot be
// written.
[[nodiscard]] FileFault write_trash_report(const std::string& trash_dir, const std::string& area_name,
                                           const std::string& trash_name, const std::string& description,
                                           const std::string& reason);
// Removes the end of the report in trash_dir when it is the entry of that
// trashed file cut short (by a run that ended while appending it); anything
// else stays. False with the fault when the report cannot be rewritten.
[[nodiscard]] FileFault drop_cut_trash_report(const std::string& trash_dir, const std::string& area_name,
                                              const std::string& trash_name, const std::string& description,
                                              const std::string& reason);
// Whether the report in trash_dir holds the entry of that trashed file (its
// area, reason and name; the date aside).
bool trash_report_holds(const std::string& trash_dir, const std::string& area_name, const std::string& trash_name,
                        const std::string& reason);

// Kills one entry (delete the file, or only the entry for a missing file).
// Returns 0 when the entry is gone, 1 when it stays. rule as for trash_file().
int kill_file(AreaContext& ctx, AreaWork& work, size_t index, const std::string& reason, const std::string& rule = {});

// Runs the kill and trash rules over the area's file table in work. A fault
// (a list that cannot be opened, a trash report that cannot be written) stops
// them and ends the run.
[[nodiscard]] FileFault killtrash_dldatetime(AreaContext& ctx, AreaWork& work,
                                             int64_t now = static_cast<int64_t>(std::time(nullptr)));

}  // namespace pellox
