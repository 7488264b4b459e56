// Extraction of an ARJ archive into a directory: the installer's own reader,
// so that no archiver need be present where it runs.
//
// Every header is checked with its CRC-32 and every file's data with the
// file CRC-32. Files are written with their paths below the destination and
// nowhere else: a name that is absolute, holds a drive letter or climbs with
// ".." is refused, and directories are entered without following symbolic
// links. Existing files are never overwritten. A file that fails (damaged
// data, CRC error) is removed again. Host OS 0 (MS-DOS) and 2 (Unix) are
// native here: names are kept as stored, DOS attributes (host 0) or the Unix
// permission bits (host 2) are applied. Text entries of a Unix host are
// written unchanged; those of MS-DOS in DOS text mode; those of other hosts
// additionally with bit 7 cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "install/messages.h"

namespace pellox::install {

struct ExtractOptions {
  Lang lang = Lang::English;
  // Receives every text the extraction shows (progress, problems).
  std::function<void(const std::string&)> print;
  // Entries whose original size exceeds this fail like a full disk (the fuzz
  // target keeps its scratch files small with it).
  uint64_t size_limit = UINT64_MAX;
};

struct ExtractResult {
  int errors = 0;            // files skipped or failed; a fatal error counts too
  bool fatal = false;        // the archive could not be read to its end
  std::string fatal_text;    // the fatal message, formatted
};

ExtractResult extract_archive(std::string_view archive, std::string_view destination, const ExtractOptions& options);

}  // namespace pellox::install
