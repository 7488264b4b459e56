// Process-wide run state: paths and numbers fixed at start-up.
#pragma once

#include <string>

namespace pellox {

struct RunState {
  std::string workpath;     // program home, lower case, ends in a separator
  std::string temp_base;    // TMP / TEMP / TMPDIR / "/tmp/", ends in a separator
  std::string scratch_dir;  // "<temp_base>temp.NNN\" once created, else empty
  unsigned run_number = 0;  // process id reduced to 16 bits
  std::string variant = "/286";
};

RunState& run_state();

}  // namespace pellox
