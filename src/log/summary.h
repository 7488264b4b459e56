// The run summary: one JSON document per run for scripts and monitoring.
//
// The steps feed one recorder where things happen (a file added, killed,
// trashed, repacked or announced, a message posted, the totals, every level-0
// message); the exit routine writes the document atomically to the file named
// by --summary or SUMMARYFILE, also when the run ends early. Texts are stored
// in UTF-8, converted from code page 437. The shape is documented in
// pellox(1); kSummaryVersion changes whenever a field changes meaning or goes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pellox {

inline constexpr int kSummaryVersion = 1;

// The lists of files kept per area.
enum class SummaryList { Added, Killed, Trashed, Repacked, Announced };

// Where the document goes. The command line wins over the setting: a name
// given with from_command_line is not replaced by a later setting.
void summary_set_file(const std::string& path, bool from_command_line);
const std::string& summary_file();

// The run started (the start time) / is a dry run.
void summary_start();
void summary_mark_dry_run();

// The area the steps now work on (number in the area list and its title).
void summary_area(unsigned number, const std::string& name);
// A counter of the current area.
void summary_area_figure(const char* key, uint64_t value);
// What the plan shows of a step beside the file, in this order: for a file
// added its "description" and "source", for a kill its "reason", for a trash
// its "to" and "reason", for a repack its "command".
using SummaryDetails = std::vector<std::pair<std::string, std::string>>;

// A file of the area numbered area (a name appears once per list), and the
// step of the area's plan that goes with it. A repacked file gives its new
// name as well.
void summary_file(SummaryList list, unsigned area, const std::string& name, const std::string& new_name = {},
                  const SummaryDetails& details = {});
// A listing of the area rewritten (path), with its unified diff when one
// was asked for ("" otherwise).
void summary_listing(unsigned area, const std::string& path, const std::string& diff);
// A file list or info file written (kind "all files", "new files", "info").
void summary_output(const std::string& kind, const std::string& path);
// A figure of the log's totals, under the key the document gives it.
void summary_total(const char* key, int64_t value);

// A message the run posted (or failed to post): kind ("netmail", "echomail",
// "squish", "jam", "text"), its number among the sections of that kind, the base
// (path or file) and the MSGIDs of its parts.
struct SummaryMessage {
  std::string kind;
  unsigned number = 0;
  std::string base;
  bool posted = false;
  std::vector<std::string> msgids;  // one MSGID per part
  std::string to;                   // the recipient ("" for the text message)
  std::string subject;
};
void summary_message(const SummaryMessage& message);

// A level-0 message: an error of the run (counted) or an event of a normal run.
void summary_event(const std::string& text, bool error);

// The plan as lines for the screen and the log: per area its steps in
// order, the messages, the file lists and the exit code.
std::vector<std::string> summary_plan(int code, const char* meaning);

// The document for exit code code and its meaning.
std::string summary_json(int code, const char* meaning);
// Writes the document to summary_file() when one is named; false (with errno)
// when it could not be written.
[[nodiscard]] bool write_summary(int code, const char* meaning);

// Forgets everything recorded (tests).
void summary_reset();

}  // namespace pellox
