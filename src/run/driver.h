// The program's entry: one run from start-up to the exit routine.
#pragma once

namespace pellox {

// variant is "/286" or "/386"; it shows in the banner and the log header.
// Never returns: every run ends through the exit routine.
[[noreturn]] void run_main(int argc, char** argv, const char* variant);

}  // namespace pellox
