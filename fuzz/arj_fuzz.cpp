// The ARJ reader on arbitrary bytes: the archive as a file, extracted into a
// scratch directory that is emptied after each input; and the same bytes as
// the compressed data of one entry for every method.
//
// Seeds (fuzz/corpus/arj/) were made with Debian's arj 3.10.22: "arj a -mN
// -y -i mN.arj hello.txt words.txt run.dat sub/inner.txt" for N = 0..4 (text,
// a 3000-byte run, a path) and "arj a -t1 -2d" for a DOS text entry.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz_common.h"
#include "install/decoder.h"
#include "install/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox::install;
  static const std::string out = [] {
    std::string d = pellox::fuzz::input_file("out", nullptr, 0);
    std::filesystem::remove(d);
    mkdir(d.c_str(), 0700);
    return d;
  }();
  const std::string archive = pellox::fuzz::input_file("input.arj", data, size);
  ExtractOptions options;
  options.size_limit = 1 << 16;  // keeps the scratch files small and the runs fast
  extract_archive(archive, out, options);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(out, ec)) std::filesystem::remove_all(e.path(), ec);

  // The decoders directly; the first two bytes give an original size below 4096.
  if (size >= 3) {
    const size_t original = static_cast<size_t>(data[0]) << 4 | (data[1] & 15);
    std::vector<uint8_t> buf(4096);
    for (int method = 0; method <= 4; ++method) {
      SpanSource source({data + 2, size - 2});
      auto decoder = make_decoder(method, source, size - 2, original);
      while (!decoder->done() && decoder->read(buf.data(), buf.size()) > 0) {
      }
      if (decoder->produced() > original) std::abort();
    }
  }
  return 0;
}
