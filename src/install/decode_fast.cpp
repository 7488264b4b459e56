// Method 4 ("fastest"): LZ77 with fixed prefix codes and no tables.
//
// Each step is a length code: up to seven 1 bits ended by a 0 (no 0 after the
// seventh). No 1 bits: a literal of 8 bits follows. n 1 bits: the length is
// 2^n - 1 + the next n bits + 2. A position code follows a length: up to four
// 1 bits (no 0 after the fourth), then 9 + m bits; the distance is
// 2^(9+m) - 512 + those bits + 1.
#include "install/decoder.h"

namespace pellox::install {

namespace {

class FastDecoder : public LzDecoder {
 public:
  FastDecoder(ByteSource& source, uint64_t original) : LzDecoder(source, original) {}

  size_t read(uint8_t* out, size_t max) override {
    size_t n = 0;
    if (error_ != DecodeError::None) return 0;
    while (n < max) {
      if (pending()) {
        copy_pending(out, n, max);
        continue;
      }
      if (produced_ == original_) break;
      const int ones = unary(7);
      if (ones == 0) {
        const uint8_t byte = static_cast<uint8_t>(in_.get(8));
        if (in_.overrun()) return fail();
        literal(byte, out, n);
        continue;
      }
      const uint32_t length = (uint32_t{1} << ones) - 1 + in_.get(ones) + 2;
      const int m = unary(4);
      const uint32_t distance = (uint32_t{1} << (9 + m)) - 512 + in_.get(9 + m) + 1;
      if (in_.overrun()) return fail();
      if (!start_match(length, distance)) return 0;
    }
    return n;
  }

 private:
  // Counts 1 bits up to limit, using up the 0 that ends a shorter run.
  int unary(int limit) {
    int count = 0;
    while (count < limit && in_.get(1)) ++count;
    return count;
  }
  size_t fail() {
    error_ = DecodeError::PastEnd;
    return 0;
  }
};

}  // namespace

std::unique_ptr<Decoder> make_fast_decoder(ByteSource& source, uint64_t original) {
  return std::make_unique<FastDecoder>(source, original);
}

}  // namespace pellox::install
