// Shared between the platform layer's own sources only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dryrun.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"

// True where the test seam makes this call of kind (a fault::Kind) about the
// host path fail, with errno set; the caller then fails as if the system call
// had. The programs are built without the seam: there it is false and neither
// argument is evaluated.
// PELLOX_WRITE_PART(n): the bytes of n that a write puts down; and
// PELLOX_FAULT_AFTER(kind), checked once the real call succeeded: true (with
// errno set) where the seam makes it report a failure all the same.
#ifdef PELLOX_TEST_SEAMS
#define PELLOX_FAULT(kind, host) ::pellox::platform::fault::hit(::pellox::platform::fault::Kind::kind, host)
#define PELLOX_WRITE_PART(n) ::pellox::platform::fault::write_part(n)
#define PELLOX_FAULT_AFTER(kind) ::pellox::platform::fault::failed_after(::pellox::platform::fault::Kind::kind)
#else
#define PELLOX_FAULT(kind, host) false
#define PELLOX_WRITE_PART(n) (n)
#define PELLOX_FAULT_AFTER(kind) false
#endif

namespace pellox::platform {

// Keep the directory cache true for the program's own changes (host paths).
void cache_note_created(const std::string& host);
// may_be_dir: the removed name may have been a directory, whose cached
// listings (and those below it) go too.
void cache_note_removed(const std::string& host, bool may_be_dir = false);
// The names in a host directory (ending in "/") that begin with prefix, from
// the cached listing (read once when not cached).
std::vector<std::string> cached_names_with_prefix(const std::string& dir, std::string_view prefix);
// Takes the lock of a share mode on an open descriptor without waiting;
// false with errno = EACCES on a conflict.
bool lock_descriptor(int fd, Share share);
// Turns a child's argument vector into the command that starts it in the
// sandbox box, working in cwd_host (a host directory; empty: the current
// one). false with err set when the program or the sandbox's tools cannot be
// found, or the writable paths not handed over.
bool sandbox_wrap(std::vector<std::string>& args, const ChildSandbox& box, const std::string& cwd_host, int& err);

}  // namespace pellox::platform

namespace pellox::platform {

// ---- the dry run's guard (see dryrun.h) --------------------------------------

// Whether a change of host (a host path) is to be refused: a dry run, and host
// outside its scratch directory. Records it as what when refused.
bool dry_refuse(const char* what, const std::string& host);
// Records a refused change that has no path (a program not started).
void dry_record(const char* what, std::string where);
// Where an open for writing of host goes: host itself, or in a dry run outside
// the scratch directory its shadow, named on first use (and recorded as a
// write): with keep it then holds a copy of host's bytes, without it does not
// exist yet. "" with errno set when the copy cannot be made.
std::string dry_write_target(const std::string& host, bool keep);
// Records a refused rename or link (what) of from to to: what was written to
// from is read from to from now on (and, for a rename, no longer from from).
void dry_rename(const std::string& from, const std::string& to, const char* what);
// Forgets what was written to host: it is removed in the run's view.
void dry_forget(const std::string& host);
// Where a read or query of host goes: its shadow once one was written, the
// file moved there, "" when it was removed, else host.
std::string dry_read_target(const std::string& host);
// Whether host exists in the run's view (its shadow, its new place, or not
// removed); outside a dry run whether it exists.
bool dry_exists(const std::string& host);
// The names the run's view adds to the directory dir_host (moved or written
// there), beside what the directory holds.
std::vector<std::string> dry_names_in(const std::string& dir_host);
// Whether host lies in the dry run's scratch directory (true outside a dry run).
bool dry_inside_scratch(const std::string& host);
// The dry run's scratch directory (host, ending in "/"); "" outside a dry run.
const std::string& dry_scratch();

}  // namespace pellox::platform
