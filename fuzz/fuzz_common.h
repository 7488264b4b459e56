// Shared by the fuzz targets: the run ends by exception instead of ending the
// process, and readers that want a path get the input through a scratch file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "log/fatal.h"
#include "log/output.h"

namespace pellox::fuzz {

// Thrown by the fuzzing exit routine: a reader that ends the run is a clean
// result, not a finding.
struct RunEnded {
  int cls;
};

[[noreturn]] inline void end_by_exception(int cls, const std::string&, const std::string&) { throw RunEnded{cls}; }

// Quiet output and the throwing exit routine; call once per input.
inline void prepare() {
  install_exit_routine(end_by_exception);
  set_silent(true);
  set_log_level(-1);
}

// A file in a per-process scratch directory holding the input bytes.
inline std::string input_file(const char* name, const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/pellox-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp") + "/";
  }();
  std::string path = dir + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace pellox::fuzz
