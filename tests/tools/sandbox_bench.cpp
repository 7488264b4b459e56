// Benchmark: the cost of the archiver sandbox per unpack. Extracts FILE_ID.DIZ
// from a small ZIP archive with the sample configuration's unzip command,
// alternating runs in the sandbox (as an archiver run of the program makes
// it) and plain runs, and prints the medians, the difference per unpack and
// the machine's load. It refuses to report when an unpack failed.
//
//   pellox_sandbox_bench [rounds]     (default 50 of each)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"

using namespace pellox;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (const std::string& problem = platform::sandbox_problem(); !problem.empty()) {
    std::fprintf(stderr, "no sandbox here: %s\n", problem.c_str());
    return 1;
  }
  char dir_template[] = "/tmp/pellox-sandbox-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  // A run of root starts the sandbox as nobody, who must reach the archive.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
  const std::string archive = dir + "/tool.zip", scratch = dir + "/scratch";
  std::filesystem::create_directory(scratch);
  std::ofstream(dir + "/FILE_ID.DIZ") << "A tool for the benchmark\r\n";
  platform::ChildOptions pack;
  pack.cwd = dir;
  platform::ChildResult made = platform::run_child({"zip", "-q", archive, "FILE_ID.DIZ"}, pack);
  if (made.status != platform::ChildResult::Exited || made.code != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }

  const std::vector<std::string> unpack = {"unzip", "-C", "-o", "-qq", archive, "file_id.diz", "-d", scratch};
  platform::ChildOptions plain;
  plain.cwd = scratch;
  plain.timeout_seconds = 60;
  platform::ChildOptions boxed = plain;
  platform::ChildSandbox box;
  box.read_only = {archive};
  box.writable = {scratch};
  box.cpu_seconds = 60;
  box.file_size = 1024ull << 20;
  box.processes = 128;
  boxed.sandbox = box;

  std::vector<double> with, without;
  const std::string load_before = load_average();
  for (int i = 0; i < rounds * 2; ++i) {
    const bool sandboxed = i % 2 == 0;
    std::filesystem::remove(scratch + "/FILE_ID.DIZ");
    const double start = platform::monotonic_seconds();
    platform::ChildResult r = platform::run_child(unpack, sandboxed ? boxed : plain);
    const double took = platform::monotonic_seconds() - start;
    if (r.status != platform::ChildResult::Exited || r.code != 0 ||
        !std::filesystem::exists(scratch + "/FILE_ID.DIZ")) {
      std::fprintf(stderr, "unpack %d (%s) failed\n", i, sandboxed ? "sandbox" : "plain");
      return 1;
    }
    (sandboxed ? with : without).push_back(took * 1000.0);
  }
  std::filesystem::remove_all(dir);
  const double a = median(with), b = median(without);
  std::printf("unpacks: %d in the sandbox, %d plain, alternating\n", rounds, rounds);
  std::printf("median per unpack: sandbox %.2f ms, plain %.2f ms, cost of the sandbox %.2f ms (x%.1f)\n", a, b,
              a - b, b > 0 ? a / b : 0.0);
  std::printf("load average before: %s, after: %s; %s\n", load_before.c_str(), load_average().c_str(),
              geteuid() == 0 ? "run as root (children as nobody)" : "run unprivileged");
  return 0;
}
