// External archivers: the unpack command table, command templates and the
// scratch directory an archiver works in.
//
// A command template is written as the sysop writes a command line and keeps
// its case. It is split into arguments at blanks first; only then are the
// macros put in, so that a path holding a blank stays one argument and no
// expansion can add switches or programs. Nothing here goes through a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "platform/fs.h"

namespace pellox {

// The UNPACKCOMMAND entry for a file: the first whose extension equals the
// text after the first "." of the name, case ignored (so TEST.ZIP.OLD has the
// extension ZIP.OLD and matches no zip entry). nullptr when there is none.
const UnpackCommand* find_unpack_command(std::string_view file_name);

// A macro of a command template, such as "%archive%", recognised without
// regard to case, and what it stands for. A word that is the macro alone
// becomes one argument per value (no argument for no value); inside a longer
// word the values are joined by blanks and stay in that one argument.
struct CommandMacro {
  std::string name;
  std::vector<std::string> values;
};

// The words of a template: separated by blanks and tabs, no empty words.
std::vector<std::string> split_command(std::string_view templ);

// The argument vector of a template with its macros expanded. At each place
// the first macro of the list that matches is taken, left to right, and its
// expansion is never searched again (so "%%" before "%s" gives a literal "%").
std::vector<std::string> expand_command(std::string_view templ, const std::vector<CommandMacro>& macros);

// Time limit of one unpacker or archiver run, in seconds (UNPACKTIMEOUT).
unsigned archiver_timeout();

class ScratchDir;

// How one archiver run is started: in its scratch directory, under
// UNPACKTIMEOUT and, unless SANDBOX is OFF or no sandbox can be made here, in
// a sandbox where it may read archive_host (empty: nothing) and write only in
// scratch. The first run that SANDBOX AUTO lets go without one says why in the log.
platform::ChildOptions archiver_options(const ScratchDir& scratch, const std::string& archive_host);

// With SANDBOX REQUIRE and no sandbox to be made here, the error that ends
// the run before it changes anything; empty otherwise.
std::string sandbox_requirement_failure();

// A fresh, empty directory in the run's scratch directory ("temp.NNN")
// for one archiver run, which is its only user. Whatever the archiver leaves
// there (links, dot files, subdirectories, unreadable directories) is removed
// without following links by clear() and when the object ends, and the
// directory itself is removed; failures are logged with "Unable to remove".
class ScratchDir {
 public:
  ScratchDir() = default;
  ~ScratchDir() { remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Creates the directory; false when no free name could be made.
  bool create();
  bool created() const { return !path_.empty(); }
  // The directory as the program holds it, ending in a separator.
  const std::string& path() const { return path_; }
  // The directory on the host in its real case, ending in "/" (for commands).
  std::string host_path() const;
  // Empties the directory for the next run in it.
  void clear();
  // Empties and removes it.
  void remove();

  // Reads the first max_bytes of the file name in the directory (case
  // ignored), only when it is a regular file there: a link, a directory or a
  // name that would leave the directory is refused. false with errno set.
  // ENOENT when there is no entry of that name.
  bool read_file(std::string_view name, size_t max_bytes, std::string& out) const;

 private:
  std::string path_;
};

}  // namespace pellox
