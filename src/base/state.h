// Process-wide run state: paths, numbers and files fixed at start-up.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/msgkind.h"


namespace pellox {

// The program's name and version as the banner and the log header show them.
inline constexpr const char* kProgramTitle = "The FilePellox";
inline constexpr const char* kProgramVersion = "V1.00-1";

// Run totals of the repack step.
struct RepackTotals {
  unsigned converted = 0;        // archives repacked
  unsigned skipped = 0;          // archives left as they were
  unsigned long orig_size = 0;   // bytes before repacking
  unsigned long new_size = 0;    // bytes after repacking
};

struct RunState {
  std::string workpath;     // program home, lower case, ends in a separator
  std::string config_dir;   // directory of the configuration file (ends in a separator), or empty
  std::string log_dir;      // where LOGFILE without a directory goes: the work directory when not installed
  std::string start_dir;    // current directory at start, lower case, ends in a separator
  std::string temp_base;    // TMP / TEMP / TMPDIR / "/tmp/", ends in a separator
  std::string scratch_dir;  // "<temp_base>temp.NNN\" once created, else empty
  unsigned run_number = 0;  // process id reduced to 16 bits
  std::string variant = "/286";

  uint16_t today = 0;       // days since 1970-01-01, taken once at start
  time_t last_run = 0;      // modification time of lastrun.pel at start; 0 when none
  // Number of announced-file records the run may hold (the memory plan).
  unsigned long file_capacity = 0;

  std::string config_name;         // configuration file in use
  unsigned requested_list = 0;     // file list of the maintenance walk (/l)
  int special_listing_type = 0;    // board type given with /o, 0 when none
  // 1: run every numbered section of the kind; 0: only those named by switches.
  int all_lists = 1;
  int all_netmail = 1;
  int all_echomail = 1;
  int all_squish = 1;
  int all_jam = 1;
  // The flag above of a message kind (1 for a kind without numbered sections).
  int all_of(MessageKind kind) const {
    switch (kind) {
      case MessageKind::Netmail: return all_netmail;
      case MessageKind::Echomail: return all_echomail;
      case MessageKind::Squish: return all_squish;
      case MessageKind::Jam: return all_jam;
      case MessageKind::Text: break;
    }
    return 1;
  }
  int& all_of(MessageKind kind) {
    switch (kind) {
      case MessageKind::Echomail: return all_echomail;
      case MessageKind::Squish: return all_squish;
      case MessageKind::Jam: return all_jam;
      default: return all_netmail;
    }
  }

  RepackTotals repack;

  double start_time = 0;           // monotonic seconds at start, for "Time used"
  // The run ended before it did anything (it gave up waiting for another
  // run): the last-run stamp stays as that other run leaves it.
  bool keep_lastrun = false;
  // A dry run (/n): decides as a real run does and changes nothing outside
  // its scratch directory.
  bool dry_run = false;
  bool show_diff = false;  // --diff: the plan shows each rewritten listing's changes

  // The run's temp directory: the scratch directory once it exists, else the base.
  const std::string& temp_dir() const { return scratch_dir.empty() ? temp_base : scratch_dir; }
  bool temp_created() const { return !scratch_dir.empty(); }
  // "<dir><prefix>NNNNN<suffix>": a temporary name carrying the run number.
  std::string run_file(const std::string& dir, const char* prefix, const char* suffix) const;
};

RunState& run_state();

}  // namespace pellox
