// A fault seam for tests: the Nth call of a kind to the operating system fails
// with a chosen errno, and calls are counted by kind (and, inside a Scope,
// recorded in order), so that tests put a full disk, a failed sync or an
// unwritable directory at every point of a writer, also when they run as root.
// A call can fail before it is made, after it was made (the rename happened,
// the bytes landed, yet the system reports an error), or, for a write, come
// up short (part of the bytes land and the count says so).
//
// Only the test suite's build of the platform layer has the seam
// (PELLOX_TEST_SEAMS); the programs are built without it, so that it costs
// them nothing and cannot change what they do.
#pragma once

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
};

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
};
// The calls made inside the current Scope, in order.
const std::vector<Call>& calls();
// The index of the first recorded call of kind on host, -1 when there is none.
long first_call(Kind kind, const std::string& host);

// Disarms every kind, zeroes the counts and clears the record.
void reset();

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
