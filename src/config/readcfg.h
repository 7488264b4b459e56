// The configuration file reader: the full read, the per-number re-read of the
// numbered sections, and the end-of-reading checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "log/fatal.h"

namespace pellox {

// What a read of the configuration found: the number of errors (or problems)
// it reported, or the fault that ends the run (class 2): the file or the error
// log could not be opened or written, or a line that stops the read. The
// reader never ends the run itself; the caller ends it with the fault.
struct ConfigRead {
  int errors = 0;
  FileFault fault;
};

struct Config;

// Hands one keyword of a section (a SECTION_ number) to that section's parser,
// filling c; returns the parser's verdict ("" when the value is taken, "ERROR"
// for a keyword the section does not know, else the message). The reader
// checks the keyword table first; this is the one place that knows which
// parser serves which section.
std::string parse_section_keyword(Config& c, int section, const std::string& kw, const std::string& value);

// Reads cfg().file_name into cfg(): every section, message 1 and list 1 of the
// numbered ones. Reports every error with its line number and in
// "cfgerror.log" (in Workpath); returns the number of errors. An unknown
// section or a late "[SYSTEM]" stops the read at once with its line as the
// fault, after writing it to the error log.
[[nodiscard]] ConfigRead readcfg();

// Reads the file again for one number of a numbered section kind (5 netmail,
// 6 echomail, 7 Squish, 8 file list): that kind is reset and filled with the
// settings of number 1, then those of the wanted number.
//
// Single mode (sequential false): number is the wanted number. Sequential
// mode walks the numbers in file order: the first call passes number 1 and
// position 0x7FFFFFFF; each call loads and returns the next number and the file
// position just after its MSGNO/LISTNO line; the caller passes both back
// unchanged. A returned number of 0 means that there is none.
//
// Its errors are 0 when the number was found and check_settings() passed,
// otherwise the number of problems; a fault as with readcfg().
[[nodiscard]] ConfigRead reread_section(int kind, uint16_t& number, bool sequential, int32_t& position);

// The end-of-reading checks: paths, disk space of the temp base, dependent
// settings; resolves template and list file names. Returns the problem count.
[[nodiscard]] int check_settings();

#ifdef PELLOX_TEST_SEAMS
// Where check_settings() learns the free bytes of the temp base's file system:
// tests install their own, an empty function restores the real one. Only the
// test suite's build has it.
using FreeSpaceSource = std::function<bool(const std::string& path, uint64_t& bytes)>;
void set_free_space_source(FreeSpaceSource source);
#endif

}  // namespace pellox
