// Repacking: converts a new archive of an area to the board's preferred
// format (REPACKEXTENSION) with the sysop's command (REPACKCOMMAND, "%s" the
// archive, "%%" a "%").
//
// The command never works on the area's file itself: it gets a copy in a
// scratch directory of the run, runs there without a shell, with no standard
// input and under the archivers' time limit, and must leave the converted
// archive there under the new name. Only then, when that file is a regular
// file with a non-zero size, does it take its place in the area, and the old
// archive is deleted. So a failing or hanging command leaves the archive as it
// was; an existing file of the new name is never overwritten (the repack is
// skipped); a file that is not an archive is never handed to the command.
//
// On failure the exit code table ([REPACK] ERRORLEVEL entries) decides whether
// the archive is moved to the trash directory; an exit code it does not name
// trashes the archive, a command that did not start or ran out of time never
// does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "filebase/archiver.h"
#include "filebase/listing.h"
#include "log/fatal.h"
#include "model/filearea.h"

namespace pellox {

struct AreaWork;

// Results of repack_file.
enum RepackResult : int {
  REPACK_DONE = 0,     // the entry carries the new name and size
  REPACK_NOT = 1,      // the entry is unchanged
  REPACK_TRASHED = 2,  // the entry is gone from the table, the following ones moved up
};

// Repacks one entry of the area's table in work (it must be an element of
// work.table.entries). A trash report that cannot be written when the
// archive goes to the trash is a fault that ends the run.
int repack_file(AreaContext& ctx, AreaWork& work, FileEntry& entry, FileFault& fault);

// Why the last repack command failed, and whether the archive goes to the trash.
struct RepackFailure {
  std::string text;
  bool trash = false;
};

// Runs REPACKCOMMAND for the archive at archive_host (the host path of the
// copy in scratch) in scratch, the only place it may write. name is the file
// name shown in the messages. 0 on success; 1 with failure filled otherwise.
int run_repack_command(const std::string& archive_host, const ScratchDir& scratch, std::string_view name,
                       RepackFailure& failure);

// The name a file gets: everything before its first "." and the extension
// (FOO.TAR.GZ to FOO.ZIP).
std::string repacked_name(std::string_view name, std::string_view extension);

// Whether the leading bytes of a file are those of an archive (ZIP, ARJ, LHA,
// RAR, 7-Zip, ZOO, ARC, tar, gzip, bzip2, xz, zstd, CAB, SQZ, UC2).
bool archive_signature(std::string_view head);
// Bytes of a file that archive_signature looks at.
constexpr size_t ARCHIVE_HEAD_BYTES = 512;

}  // namespace pellox
