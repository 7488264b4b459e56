// Platform layer: the only code that talks to the operating system.
//
// The rest of the program speaks DOS: paths as written in the configuration and
// the area lists (drive letters, "\" or "/" separators, any case), DOS attributes,
// 8.3 upper-case names and share modes. Every function here translates such a
// path to a host path first (see host_path) and reports failures through errno,
// so that callers can print "Error no.%i: %s" with errno and errno_text(errno).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellox::platform {

// DOS attribute bits.
enum : uint8_t {
  ATTR_READONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_LABEL = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};

// One entry of a DOS directory listing.
struct DosEntry {
  std::string name;      // upper-case 8.3 name as DOS would show it
  std::string host_name; // the name as it is on disk
  uint8_t attrib = 0;
  uint64_t size = 0;
  time_t mtime = 0;
};

// Receives the platform layer's own remarks (ambiguous names, invisible long
// names); the run's output sink installs a handler that logs them at level 2.
void set_detail_logger(std::function<void(const std::string&)> logger);

// ---- paths ----------------------------------------------------------------

// Translates a DOS or Unix path to a host path: "X:" through PELLOX_DRIVE_X,
// both separators, each existing component matched without regard to case.
// Components that do not exist yet are kept as written. Returns nullopt with
// errno = ENOENT for an unmapped drive letter.
[[nodiscard]] std::optional<std::string> host_path(std::string_view path);

// True for a valid DOS 8.3 name (no blank, base 1-8 and extension 0-3 name characters).
bool is_dos_name(std::string_view name);

// Directory listings are cached so that resolving a path reads each directory
// once. A name missing from a cached listing is missing: the listing is not
// read again. The program's own creations, renames and removals keep the cache
// true; what other programs change is seen once a listing is read afresh
// (list_dir, DirSnapshot::read) or forgotten. The cache holds a bounded number
// of directories.

// Forgets the cached listing of every directory (for example after an external
// program such as an archiver changed a directory).
void forget_dir_cache();
// Forgets the cached listing of one directory (the area walk, when an area ends).
void forget_dir(std::string_view dir);
#ifdef PELLOX_TEST_SEAMS
// Calls observer with the host directory (ending in "/") at every whole read
// of a directory; an empty function removes it. For tests that count reads:
// only the test suite's build has it.
void set_dir_read_observer(std::function<void(const std::string&)> observer);
#endif

// ---- queries ----------------------------------------------------------------

bool exists(std::string_view path);
bool is_dir(std::string_view path);
bool is_file(std::string_view path);
// A regular file that is not reached through a symbolic link (for what outside
// programs leave in a scratch directory).
bool is_plain_file(std::string_view path);
// Fills entry for a file or directory; false with errno set on failure.
// Without attributes, the hidden, system and archive bits kept in the extended
// attribute are not read (one system call less).
[[nodiscard]] bool stat_entry(std::string_view path, DosEntry& entry, bool attributes = true);

// Lists a directory in DOS form: names that are not valid 8.3 names are left
// out (and mentioned once through the detail logger). The entries "." and ".."
// are never returned. Order is the host's directory order, as DOS gives it.
[[nodiscard]] bool list_dir(std::string_view dir, std::vector<DosEntry>& out);

// A directory read once, with the size, time and type of every entry: for a
// step that looks up many names in one directory and then scans it (the area
// walk reads each area directory so, once per area). Reading it refreshes the
// directory's cached listing as well, so that paths into it resolve without a
// further read.
class DirSnapshot {
 public:
  // Reads the directory; false with errno set when it cannot be listed.
  [[nodiscard]] bool read(std::string_view dir);
  bool is_read() const { return read_; }
  int error() const { return error_; }   // errno of a failed read
  void clear();

  // The entry that the path component name resolves to, as host_path resolves
  // it (the exact name, else the one name equal to it ignoring case); nullptr
  // when there is none or it cannot be examined. Its attrib holds what the
  // file's type and permissions tell (directory, read-only, system for what is
  // no regular file, hidden for descript.ion); see attributes().
  const DosEntry* find(std::string_view name) const;

  // The DOS view of the directory, as list_dir gives it: valid 8.3 names
  // only (the others mentioned once through the detail logger), the first of
  // names equal ignoring case, in directory order.
  std::vector<const DosEntry*> dos_entries();
  // The host names of the files (no directories, no dot files) that the DOS
  // view leaves out because they are no 8.3 names, in directory order.
  std::vector<std::string> foreign_file_names() const;

  // The full DOS attributes of an entry of this snapshot: the bits above plus
  // hidden, system and archive from the extended attribute, read once.
  uint8_t attributes(const DosEntry& entry);

 private:
  void apply_dry_view(std::vector<std::string>& names);
  struct Item : DosEntry {
    bool examined = false;   // stat succeeded
    bool ext_read = false;   // the extended attribute has been read into attrib
  };
  std::string host_;         // host directory, ending in "/"
  std::vector<Item> items_;  // directory order
  std::unordered_map<std::string, std::vector<size_t>> by_upper_;  // upper-case name -> items, by host name
  bool read_ = false;
  int error_ = 0;
};

// Lists every entry of a directory, whatever its name (name = host name),
// without "." and "..": for cleaning up scratch directories.
[[nodiscard]] bool list_all(std::string_view dir, std::vector<DosEntry>& out);

// ---- changes ----------------------------------------------------------------

[[nodiscard]] bool get_attrib(std::string_view path, uint8_t& attrib);
[[nodiscard]] bool set_attrib(std::string_view path, uint8_t attrib);
[[nodiscard]] bool remove_file(std::string_view path);
[[nodiscard]] bool rename_file(std::string_view from, std::string_view to);
// Gives the file from the new name to as well (a hard link), failing with
// EEXIST when to exists: a complete file appears under a new name at once, and
// never replaces another one. False with errno set, also where the file system
// has no links.
[[nodiscard]] bool link_file(std::string_view from, std::string_view to);
// Renames like rename_file but never replaces an existing destination (EEXIST).
[[nodiscard]] bool rename_noreplace(std::string_view from, std::string_view to);
[[nodiscard]] bool make_dir(std::string_view path);
[[nodiscard]] bool remove_dir(std::string_view path);
// Removes what a directory holds without ever following a symbolic link:
// links are removed as links, and with recursive, subdirectories are made
// writable through their own descriptors, emptied and removed (without
// recursive they are left alone). on_error receives the host path and errno of
// every entry that could not be removed. Returns the first errno met, 0 when
// all went well.
[[nodiscard]] int remove_contents(std::string_view dir, bool recursive,
                    const std::function<void(const std::string& host, int err)>& on_error);
[[nodiscard]] bool set_mtime(std::string_view path, time_t mtime);
// Copies a file byte for byte (used when a rename across file systems fails).
// With sync, the copy is on disk before this returns; a mere backup copy, whose
// original stays, does without.
[[nodiscard]] bool copy_file(std::string_view from, std::string_view to, bool sync = true);

// Free bytes on the file system holding path.
[[nodiscard]] bool free_space(std::string_view path, uint64_t& bytes);

// ---- process facts ------------------------------------------------------------

std::optional<std::string> get_env(const char* name);
std::string current_dir();           // host form, ending in "/"
[[nodiscard]] bool change_dir(std::string_view path);
std::string program_dir();           // directory of the running program, ending in "/"
std::string errno_text(int err);
unsigned run_number();               // process id reduced to 16 bits
long process_id();
double monotonic_seconds();
// The machine as uname tells it: kernel name and release ("Linux",
// "6.1.0-18-amd64") and the processor class ("x86_64"); "unknown" for what
// it does not tell.
struct SystemName {
  std::string kernel = "unknown";
  std::string release = "unknown";
  std::string machine = "unknown";
};
SystemName system_name();
void sleep_ms(unsigned ms);

// Starts a program (PATH search, no shell), waits for it and returns its exit
// code; -1 with errno set when it could not be started. A child ended by a
// signal gives 128 + the signal number.
[[nodiscard]] int spawn_wait(const std::vector<std::string>& argv);

// A child program run under control: standard input from /dev/null, its own
// process group, an optional working directory and a time limit. On expiry
// the whole process group gets SIGTERM, then SIGKILL a second later.
//
// With a sandbox the program runs inside bubblewrap (bwrap): it sees the
// system's program and library directories read-only, the paths of read_only
// read-only and those of writable writable, each at its own place, and no
// other file; no network, its own process namespace (whatever it started ends
// with it), no capabilities, a cleared environment (a fixed PATH, HOME and
// TMPDIR in its working directory, the locale) and the limits below. A
// program found outside the system directories is shown read-only as well.
// Started by root, it runs as the user "nobody", who is given the writable
// paths and what they hold; the program and the paths must lie where others
// may search every directory on the way, the program runnable and the
// read-only paths readable by others (else EACCES, before anything starts).
struct ChildSandbox {
  std::vector<std::string> read_only;  // host paths
  std::vector<std::string> writable;   // host paths
  unsigned cpu_seconds = 0;            // processor time of each processor it may use; 0: no limit
  uint64_t file_size = 0;              // largest file it may write, in bytes; 0: no limit
  unsigned processes = 0;              // processes and threads at once; 0: no limit
};
struct ChildOptions {
  std::string cwd;                // host or DOS path; empty: the current directory
  unsigned timeout_seconds = 0;   // 0: no limit
  std::optional<ChildSandbox> sandbox;
  // Standard output and error go to the result (their first kChildOutputKept
  // bytes; the rest is read and dropped) instead of the terminal.
  bool capture_output = false;
  // The directories the child changes; when it ends only their cached
  // listings are forgotten (for a sandboxed child, its writable ones). Empty,
  // without a sandbox: the child may have changed any directory.
  std::vector<std::string> changes;
  // An unpacker (or an archiver converting a copy) that writes only into its
  // working directory: a dry run starts it when that directory lies in its
  // scratch directory (and starts no other program).
  bool unpacks = false;
};
constexpr size_t kChildOutputKept = 4096;
struct ChildResult {
  enum Status { NotStarted, Exited, Signalled, TimedOut };
  Status status = NotStarted;
  int code = -1;   // the exit code (Exited) or the signal number (Signalled)
  int error = 0;   // errno when it could not be started
  std::string output;  // with capture_output: the start of what it printed
};
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options);

// Why a sandboxed child cannot be started here ("" when it can): bwrap or
// prlimit missing, or a trial run in a sandbox failing. Found out once.
const std::string& sandbox_problem();

// Installs handler for SIGINT, SIGTERM and SIGHUP. The handler runs in signal
// context and must only set flags or end the process.
void install_break_handler(void (*handler)(int));
[[noreturn]] void exit_now(int code);  // _exit without any cleanup

}  // namespace pellox::platform
