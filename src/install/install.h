// The installer: a dialogue in English or German that unpacks the
// distribution archive "pellox.dat" and its language archive into a directory
// the user chooses and installs one of the two builds of the main program.
//
// Programs are named as on Linux: the two builds "pellox" (the 80286 build)
// and "pel386" (the 80386 build); the chosen one ends up as "pellox". An
// existing installation is recognised by those names, "pellox.cfg" or
// "pellox.exe". Nothing of a user's is destroyed without the user's word:
// an upgrade and an install into a directory that holds other files keep
// every file the archives would replace under a backup name (an upgrade
// replaces program files and files in subdirectories); only "anew", after
// its confirmation, replaces files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "install/messages.h"
#include "platform/dir.h"

namespace pellox::install {

// 86, 286 or 386. Every processor Linux runs this program on is of the 386
// class or better.
int detect_cpu();

// The free backup name of an existing file: the path itself when it does not
// exist; otherwise ".000" is added to a name without an extension and a
// counter is written over its last characters until the name is free
// (pellox.cfg: pellox.cf0 ... pellox.cf9, pellox.c10 ... pellox.999;
// readme: readme.000, readme.001 ...). Empty when all are taken.
std::string backup_name(std::string_view path, const std::function<bool(const std::string&)>& exists);
std::string backup_name(std::string_view path);

// True for a program file, told by the file's own name.
bool is_program_file(std::string_view name);

enum class InstallMode {
  Anew,     // existing files are replaced
  Upgrade,  // existing files keep backup names, except program files; subdirectories anew
  Keep,     // a directory that held no installation: every replaced file keeps a backup name
};

// An abort of the installer: the message and the exit code.
struct InstallExit {
  int code;
  std::string message;
};

// Moves everything unpacked in from into to: files one by one (an existing
// file of the same name is replaced or given its backup name, by mode),
// directories created and filled recursively. shown is the DOS form of to
// used in messages. Throws InstallExit (code 3) when a file cannot be put
// in place.
void move_tree(const platform::Dir& from, const platform::Dir& to, const std::string& shown, InstallMode mode,
               Lang lang, const std::function<void(const std::string&)>& print);

// The whole dialogue; returns the exit code (0 installed, 2 refused by the
// user or a directory error after agreeing, 3 every other failure).
int run_install();

}  // namespace pellox::install
