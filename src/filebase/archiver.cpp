/*
 * Picks the configured unpack command for an archive name, turns a command template into an
 * argument vector, and prepares the scratch directory and start options for one archiver run.
 * split_command cuts the template into words before expand_command puts in macro values, so a
 * value adds arguments only where a word is a macro alone. archiver_options takes a created
 * ScratchDir: its path becomes the working directory and its host path the one writable place of
 * the sandbox. ScratchDir::remove empties and deletes the directory and forgets its path, and
 * create calls it first.
 */
#include "filebase/archiver.h"

#include <cerrno>

#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

const UnpackCommand* find_unpack_command(std::string_view file_name) {
  // A name without a dot has no command. A name ending in a dot gives an empty extension, and
  // entries with an empty extension are skipped. Otherwise the first configured entry that matches
  // wins.
  size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view ext = file_name.substr(dot + 1);
  for (const UnpackCommand& u : cfg().maint.unpack_cmd)
    if (!u.extension.empty() && equal_nocase(u.extension, ext)) return &u;
  return nullptr;
}

std::vector<std::string> split_command(std::string_view templ) {
  std::vector<std::string> words;
  size_t i = 0;
  // Only blanks and tabs separate words, and quotes mean nothing: "unzip  -o\t%archive%" gives
  // unzip, -o and %archive%.
  while (i < templ.size()) {
    while (i < templ.size() && (templ[i] == ' ' || templ[i] == '\t')) ++i;
    size_t start = i;
    while (i < templ.size() && templ[i] != ' ' && templ[i] != '\t') ++i;
    if (i > start) words.emplace_back(templ.substr(start, i - start));
  }
  return words;
}

namespace {

// The macro that starts at position pos of word, or nullptr.
const CommandMacro* macro_at(std::string_view word, size_t pos, const std::vector<CommandMacro>& macros) {
  // Takes the first macro in list order, not the longest. Empty names are skipped because one
  // would match at every position, and expand_command's index would never advance.
  for (const CommandMacro& m : macros)
    if (!m.name.empty() && word.size() - pos >= m.name.size() && equal_nocase(word.substr(pos, m.name.size()), m.name))
      return &m;
  return nullptr;
}

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " ") + v;
  return out;
}

}  // namespace

std::vector<std::string> expand_command(std::string_view templ, const std::vector<CommandMacro>& macros) {
  std::vector<std::string> args;
  for (const std::string& word : split_command(templ)) {
    const CommandMacro* whole = macro_at(word, 0, macros);
    if (whole && whole->name.size() == word.size()) {
      args.insert(args.end(), whole->values.begin(), whole->values.end());
      continue;
    }
    std::string arg;
    for (size_t i = 0; i < word.size();) {
      // Inside a longer word, each macro's values are joined by blanks and appended without being
      // searched again, so -d%temppath% stays one argument even when its value holds a blank.
      if (const CommandMacro* m = macro_at(word, i, macros)) {
        arg += joined(m->values);
        i += m->name.size();
      } else {
        arg += word[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

unsigned archiver_timeout() { return cfg().maint.unpack_timeout; }

namespace {

// Processes and threads an archiver may have at once: enough for a
// multi-threaded packer and the shell of a wrapper script, too few for a bomb.
constexpr unsigned kArchiverProcesses = 128;

}  // namespace

platform::ChildOptions archiver_options(const ScratchDir& scratch, const std::string& archive_host) {
  platform::ChildOptions options;
  options.cwd = scratch.path();
  options.timeout_seconds = archiver_timeout();
  options.changes = {scratch.path()};  // the commands write into %temppath% alone
  const MaintenanceSettings& m = cfg().maint;
  if (m.sandbox == SANDBOX_OFF) return options;
  const std::string& problem = platform::sandbox_problem();
  if (!problem.empty()) {
    // Logged once per process; later runs without a sandbox say nothing.
    static bool told = false;
    if (!told) log_only(1, "Archivers run without a sandbox: %s.", problem.c_str());
    told = true;
    return options;
  }
  platform::ChildSandbox box;
  if (!archive_host.empty()) box.read_only.push_back(archive_host);
  box.writable.push_back(scratch.host_path());
  box.cpu_seconds = options.timeout_seconds;
  // The setting counts mebibytes: 8 becomes 8 << 20 = 8388608 bytes.
  box.file_size = static_cast<uint64_t>(m.sandbox_file_size) << 20;
  box.processes = kArchiverProcesses;
  options.sandbox = std::move(box);
  return options;
}

std::string sandbox_requirement_failure() {
  if (cfg().maint.sandbox != SANDBOX_REQUIRE) return {};
  const std::string& problem = platform::sandbox_problem();
  if (problem.empty()) return {};
  return "SANDBOX REQUIRE: no sandbox for archivers can be made here: " + problem + ".";
}

bool ScratchDir::create() {
  remove();
  // Inside the run's own scratch directory, which the run's lock already
  // guards; make_scratch_dir would move that lock here.
  const std::string& base = run_state().temp_dir();
  // Tries temp.000 up to temp.999 and keeps the first name make_dir creates. After 1000 failures
  // it returns false with no path set.
  for (int i = 0; i < 1000; ++i) {
    std::string dir = base + strfmt("temp.%03i", i);
    if (platform::make_dir(dir)) {
      path_ = dir + sep_of(base);
      return true;
    }
  }
  return false;
}

std::string ScratchDir::host_path() const {
  std::optional<std::string> host = platform::host_path(path_);
  std::string out = host ? *host : path_;
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

void ScratchDir::clear() {
  if (!path_.empty()) clear_dir(path_, true);
}

void ScratchDir::remove() {
  if (path_.empty()) return;
  clear();
  std::string dir = path_;
  strip_backslashes(dir);
  // A directory that is already gone is not reported. The path is forgotten even when removal
  // fails, so the destructor does not try again.
  if (!platform::remove_dir(dir) && errno != ENOENT) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", dir.c_str(), err, platform::errno_text(err).c_str());
  }
  path_.clear();
}

bool ScratchDir::read_file(std::string_view name, size_t max_bytes, std::string& out) const {
  out.clear();
  // Empty names, "." and "..", and names holding a slash, backslash or colon are refused with
  // ENOENT before the file system is asked; out is already emptied.
  if (path_.empty() || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos || name.find(':') != std::string_view::npos) {
    errno = ENOENT;
    return false;
  }
  return platform::read_regular_file(path_ + std::string(name), max_bytes, out);
}

}  // namespace pellox
