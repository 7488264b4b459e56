/*
 * Keeps a process-wide list of atomic rewrites in progress, so that an output error can abort
 * their temporary files before the run ends, and reads and copies template files. A PendingOutput
 * adds its file on construction and removes it on destruction. output_failed examines the newest
 * entry: when that entry is local, it aborts only that file and throws OutputFailure; otherwise it
 * aborts them all and exits.
 */
#include "announce/template.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/fs.h"

namespace pellox {

namespace {

struct Pending {
  platform::AtomicFile* file;
  bool local;
};

std::vector<Pending>& pending_outputs() {
  static std::vector<Pending> list;
  return list;
}

}  // namespace

PendingOutput::PendingOutput(platform::AtomicFile& file, bool local) : file_(&file) {
  pending_outputs().push_back({file_, local});
}

PendingOutput::~PendingOutput() {
  auto& list = pending_outputs();
  // Removes every entry of this guard's file, wherever it stands in the list.
  list.erase(std::remove_if(list.begin(), list.end(), [this](const Pending& p) { return p.file == file_; }),
             list.end());
}

void drop_pending_outputs() {
  for (const Pending& p : pending_outputs()) p.file->abort();
  pending_outputs().clear();
}

void output_failed(const char* fmt, std::string_view path) {
  // errno is saved first because the calls below may change it, and it is restored before
  // fatal_exit.
  int err = errno;
  std::string name = lower_path(path);
  auto& list = pending_outputs();
  if (!list.empty() && list.back().local) {
    list.back().file->abort();
    list.pop_back();
    throw OutputFailure{strfmt(fmt, name.c_str(), err, platform::errno_text(err).c_str())};
  }
  drop_pending_outputs();
  errno = err;
  fatal_exit(2, fmt, name.c_str());
}

void put_text(platform::File& out, std::string_view out_path, std::string_view data) {
  if (!out.write(data)) output_failed(kCantWrite, out_path);
}

bool read_template_line(platform::File& in, std::string& line, std::string_view name, bool warn) {
  // Room for the longest line, its line feed and the terminator of a C buffer.
  if (!in.gets(line, TEMPLATE_LINE_MAX + 2)) return false;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    return true;
  }
  if (line.size() <= TEMPLATE_LINE_MAX) return true;  // last line without a line feed
  // The rest of a cut line is read in chunks, up to the chunk that ends in a line feed or the end
  // of the file.
  line.resize(TEMPLATE_LINE_MAX);
  std::string rest;
  while (in.gets(rest, 4096))
    if (!rest.empty() && rest.back() == '\n') break;
  if (warn) report_event("\"%s\": Line too long - truncated!", std::string(name).c_str());
  return true;
}

void copy_templates(platform::File& out, std::string_view out_path, std::string_view list) {
  size_t start = 0;
  // Using "<=" also visits the empty piece after a trailing comma; empty pieces, as in "a,,b", are
  // skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string name = trimmed(list.substr(start, comma - start));
    start = comma + 1;
    if (name.empty()) continue;
    platform::File in;
    if (!in.open(name, platform::Access::Read, platform::Share::DenyWrite, true))
      output_failed(kCantOpen, name);
    std::string line;
    while (read_template_line(in, line, name, true)) {
      trim_right(line);
      line += '\n';
      put_text(out, out_path, line);
    }
    (void)in.close();  // read only here: closing loses nothing
  }
}

}  // namespace pellox
