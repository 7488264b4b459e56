// Benchmark: descriptions of an area of N files (default 1000) looked up in a
// descript.ion of N lines, as getactdir does when the listing gives none.
//
//   pellox_descript_bench [files] [rounds]
//
// Compares the module (one read of descript.ion per area, then indexed
// look-ups) with the literal reading (descript.ion read from its start for
// every file), alternating the two, and prints the medians, the ratio and how
// often descript.ion was read. It refuses to report when a look-up failed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/descript.h"
#include "log/output.h"
#include "model/filearea.h"

using namespace pellox;
using Clock = std::chrono::steady_clock;

namespace {

std::string name_of(int i) { return "F" + std::to_string(10000 + i) + ".ZIP"; }

// The literal reading: for every file, read the file from its start until the line.
bool rescan_all(const std::string& path, int files) {
  for (int i = 0; i < files; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::string line, want = name_of(i), found;
    while (std::getline(in, line)) {
      std::string name = line.substr(0, line.find(' '));
      if (name.size() == want.size() && std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
          })) {
        found = line;
        break;
      }
    }
    if (found.empty()) return false;
  }
  return true;
}

bool indexed_all(const AreaContext& ctx, AreaWork& work, int files) {
  if (open_area_descriptions(ctx, work.descriptions).failed()) return false;
  for (int i = 0; i < files; ++i) {
    std::string text;
    if (!find_description(work.descriptions, work.table, DescrSource::DescriptIon, name_of(i), text)) return false;
  }
  close_area_descriptions(work.descriptions);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  char tmpl[] = "/tmp/pellox-descript-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = std::string(tmpl) + "/";
  {
    std::ofstream out(dir + "descript.ion", std::ios::binary);
    for (int i = 0; i < files; ++i)
      out << "f" << 10000 + i << ".zip Synthetic description of file " << i << " with some words\r\n";
  }
  mutable_cfg() = Config{};
  mutable_cfg().maint.use_4dos_descr = true;
  mutable_cfg().lists.comment_lst.clear();
  AreaContext ctx;
  ctx.area.number = 1;
  ctx.area.path = dir;
  ctx.area.listing = dir + "files.bbs";
  AreaWork work;
  set_silent(true);

  std::vector<double> module_ms, literal_ms;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto t0 = Clock::now();
    ok = indexed_all(ctx, work, files);
    auto t1 = Clock::now();
    ok = ok && rescan_all(dir + "descript.ion", files);
    auto t2 = Clock::now();
    module_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    literal_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a look-up failed; no figures reported\n");
    return 1;
  }
  std::printf("files per area:             %d\n", files);
  std::printf("descript.ion reads per area: %.1f (literal reading: %d)\n",
              static_cast<double>(work.descriptions.stats.reads) / rounds, files);
  std::printf("median, indexed look-ups:    %.2f ms\n", median(module_ms));
  std::printf("median, literal reading:     %.2f ms\n", median(literal_ms));
  std::printf("ratio literal / indexed:     %.1f\n", median(literal_ms) / median(module_ms));
  return 0;
}
