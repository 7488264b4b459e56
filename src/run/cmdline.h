// The command line: switches checked before the configuration is read, the
// overrides applied after it, the help screen and the pass driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "areas/walk.h"
#include "base/state.h"
#include "config/readcfg.h"
#include "msgbase/compose.h"

namespace pellox {

struct AnnounceRun;

// First pass: checks every switch, remembers the configuration name (/c), the
// silent flag (/s), the special listing type (/o) and the "all" flags of /l and
// /mN, /mE, /mS, and logs "Command line parameters: %s" (level 1). A bad switch
// shows the help screen and ends the run with class 2; /? and /h show the help
// screen and end the process with exit code 1.
void check_switches(RunState& rs, int argc, char** argv);

// Second pass: /s, /a, /d, /u, /m0, /l and /o override the configuration;
// /l sets the requested list number.
void apply_switches(unsigned& requested_list, int argc, char** argv);

// The help screen.
void show_help();

// GNU-style arguments beside the DOS switches: "-c FILE", "--config=FILE",
// "--silent", "--filelist=N" ... become the DOS switch they stand for, so the
// rest of the program sees one form; an unknown long option stays as it is
// and is refused as a bad option. "--help" and "--version" are answered by
// the caller (the DOS "/?" and "/h" keep their own behaviour). "--summary FILE"
// (or "--summary=FILE") has no DOS switch: it names the run's summary file.
enum class CommandLineAction { Run, Help, Version };
struct CommandLine {
  std::vector<std::string> args;   // args[0] is the program
  CommandLineAction action = CommandLineAction::Run;
  std::string summary_file;        // empty: none given
  bool show_diff = false;          // --diff: rewritten listings are shown as diffs
};
CommandLine translate_gnu_options(int argc, char** argv);

// The "--version" text: the program, its build and the build date.
std::string version_text(const char* variant);

// The count of a configuration read (its errors or problems); a read that
// failed ends the run with its fault.
int read_count_or_end(const ConfigRead& read);

// Reads a section of a numbered kind again: reread_section's contract, with
// the count of its result (a fault has ended the run).
using RereadFn = std::function<int(int kind, uint16_t& number, bool sequential, int32_t& position)>;
// Runs one numbered section whose settings are loaded.
using RunPassFn = std::function<void(int kind, unsigned number)>;

// Pass driver: runs the numbered sections of kind (5 netmail, 6 echomail,
// 7 Squish, 8 file list, 9 JAM). With all set, every number in file order (number 1
// first unless kind is 8); otherwise the numbers named by the switches that
// start with prefix ("MN", "ME", "MS", "MJ", "L"), in command-line order, skipping
// number (the section already handled).
// Messages are numbered by the run's ids and noted in its announcing when not
// posted completely; file-list walks work on the run's work.
void run_passes(int kind, unsigned number, int all, const char* prefix, int argc, char** argv, MessageIds& ids,
                RunWork& work);
void run_passes(int kind, unsigned number, int all, const char* prefix, int argc, char** argv,
                const RereadFn& reread, const RunPassFn& run);

// Runs one numbered section: the messages of kinds 5, 6, 7 and 9, or a file-list walk
// on the run's work.
void run_pass(int kind, unsigned number, MessageIds& ids, RunWork& work);
// The poster of run_pass: the message of kind (a kind with a base) with the
// settings of the number just loaded, from the body file body. 0 when
// posted, 1 when not.
int post_message(MessageKind kind, MessageIds& ids, const std::string& body);
// The notify message of kind from the notify log (installed as the exit
// routine's notify poster).
void post_notify_message(MessageKind kind, const std::string& body_file, MessageIds& ids);

}  // namespace pellox
