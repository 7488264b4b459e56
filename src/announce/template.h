// Template files and the outputs the formatter writes into.
//
// Header and footer templates are copied line by line; area templates are
// expanded by write_area_block (announce/format.h). Lines longer than 254
// characters are cut with a warning.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace pellox {

// Longest template line kept; the rest of a longer line is skipped.
inline constexpr size_t TEMPLATE_LINE_MAX = 254;

// Reads the next line of a template opened in text mode, without its line
// feed. A line longer than TEMPLATE_LINE_MAX is cut there, the rest of it
// skipped, and with warn set '"%s": Line too long - truncated!' is reported
// with name. Returns false at the end of the file.
bool read_template_line(platform::File& in, std::string& line, std::string_view name, bool warn);

// Copies the templates named in list (separated by ",", each trimmed) to out:
// every line with trailing white space removed and a line feed added. A
// template that cannot be opened, or a failed write, ends the run.
void copy_templates(platform::File& out, std::string_view out_path, std::string_view list);

// Writes data to out; a failure ends the run with 'Can't write "%s"!' and the
// output's path in lower case.
void put_text(platform::File& out, std::string_view out_path, std::string_view data);

// Ends the run (class 2) with fmt ('Can't open "%s"! ...' or 'Can't write
// "%s"! ...'), the path in lower case and the current errno. Outputs still
// pending (see PendingOutput) are dropped first, so that their targets keep
// their old content.
[[noreturn]] void output_failed(const char* fmt, std::string_view path);

inline constexpr const char* kCantOpen = "Can't open \"%s\"! Error no.%i: %s";
inline constexpr const char* kCantWrite = "Can't write \"%s\"! Error no.%i: %s";

// Drops every pending output: their temporary files are removed and their
// targets keep their old content. The exit routine calls it, so that a run
// that ends early never leaves half a file or a temporary file behind.
void drop_pending_outputs();

// What output_failed raises, instead of ending the run, while the innermost
// pending output is one whose failure concerns only itself (a listing: the
// area keeps its old listing and the run goes on). message is the formatted
// error text.
struct OutputFailure {
  std::string message;
};

// Registers an atomic rewrite for the lifetime of the guard: when the run ends
// through output_failed meanwhile, its temporary file is removed first. With
// local set, a failure of this output is raised as OutputFailure instead.
class PendingOutput {
 public:
  explicit PendingOutput(platform::AtomicFile& file, bool local = false);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

 private:
  platform::AtomicFile* file_;
};

}  // namespace pellox
