// A fault seam for tests: the Nth call of a kind to the operating system fails
// with a chosen errno, and calls are counted by kind (and, inside a Scope,
// recorded in order), so that tests put a full disk, a failed sync or an
// unwritable directory at every point of a writer, also when they run as root.
// A call can fail before it is made, after it was made (the rename happened,
// the bytes landed, yet the system reports an error), or, for a write, come
// up short (part of the bytes land and the count says so). The seam can also
// end the process at the Nth call of a kind as SIGKILL does (a power cut, the
// OOM killer), and fill the disk from the Nth write on.
//
// Only the test suite's build of the platform layer has the seam
// (PELLOX_TEST_SEAMS); the programs are built without it, so that it costs
// them nothing and cannot change what they do. The test-only program
// pellox_seamed (the real program on the seamed layer, never installed) arms
// it from its environment: see arm_from_environment().
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace pellox::platform::fault {

enum class Kind {
  Write,   // data written to a file (one call per buffer handed to the system)
  Sync,    // a file's data forced to disk (fsync)
  Rename,  // a name moved over another (rename)
  Create,  // a new name or file: an open that may create, a temporary file, mkdir, link
  Remove,  // a name removed (unlink, rmdir)
  Link,    // a second name for a file (link, linkat). A link is a Create too:
           // counted, armed and recorded as one, and counted once more as a
           // Link, so that a test can aim at the links alone.
};
inline constexpr int kKinds = 6;

// How the armed call fails.
enum class Mode {
  Before,  // the call is not made
  After,   // the call is made, then reports the error: its effect stays
  Short,   // a write puts the first half of its bytes down and reports that
           // count; with err not 0 the next write (the rest) fails Before
           // with err, as on a disk that fills. Other kinds fail After.
};

#ifdef PELLOX_TEST_SEAMS

// The nth call of kind from now on (1 = the next) fails once with err, as the
// system call would; n = 0 disarms the kind. Writes, syncs, renames, links
// and removals can fail After; other calls fail Before whatever the mode.
void fail_nth(Kind kind, unsigned n, int err, Mode mode = Mode::Before);
// Calls of kind since the last reset (the failed one included).
unsigned count(Kind kind);

struct Call {
  Kind kind;
  std::string host;  // the host path the call was about
  bool failed;       // made to fail by the seam
  bool link = false; // a Create that made a link
};
// The calls made inside the current Scope, in order.
const std::vector<Call>& calls();
// The index of the first recorded call of kind on host, -1 when there is none.
long first_call(Kind kind, const std::string& host);

// The process ends as SIGKILL ends it at the nth call of kind from now on (1 =
// the next): Before the call is made; After it was made (at the latest before
// the next call the seam counts); Short: a write puts the first half of its
// bytes down first. n = 0 disarms it.
void kill_nth(Kind kind, unsigned n, Mode mode = Mode::Before);
// The process stops (SIGSTOP) at the nth call of kind from now on, before the
// call is made, until a SIGCONT: a test then acts in the middle of a run.
void stop_nth(Kind kind, unsigned n);
// A full disk from the nth write from now on: that write puts the first half
// of its bytes down, and it and every later write fail with err. n = 0: the
// disk has room again.
void full_from(unsigned n, int err = ENOSPC);

// Disarms every kind, zeroes the counts and clears the record.
void reset();

// For pellox_seamed: arms the seam as the environment says, or leaves it
// unarmed when the variables are not set. PELLOX_TEST_FAULTS holds entries
// separated by ",":
//   kill:KIND:N[:before|after|short]    kill_nth
//   stop:KIND:N                         stop_nth
//   full:N[:ERRNO]                      full_from (ERRNO: ENOSPC unless given)
//   fail:KIND:N:ERRNO[:before|after|short]  fail_nth
// KIND is write, sync, rename, create, remove or link; ERRNO a number or a
// name (ENOSPC, EIO, EACCES, EXDEV, EBUSY, EEXIST, ENOENT, EDQUOT, EROFS).
// PELLOX_TEST_CALL_LOG names a file to which every counted call is appended
// as it is made, one line "KIND N HOST" (N: the call's count of its kind;
// " failed" added when the seam made it fail), so that a test learns how
// many calls of each kind a run makes and in which order. A malformed value
// ends the process with exit code 125 and a message on standard error.
void arm_from_environment();

// Resets the seam and records calls while it lives; resets it again at its end.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// The platform layer's side: counts a call of kind about host; true (with
// errno set) when the seam makes it fail before it is made.
bool hit(Kind kind, const std::string& host);
// For the write just counted: how many of its n bytes it puts down (fewer
// than n when it is Short).
size_t write_part(size_t n);
// For the call of kind just counted and made: true (with errno set) when it
// is to report a failure After all the same.
bool failed_after(Kind kind);

#endif

}  // namespace pellox::platform::fault
