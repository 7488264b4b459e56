// Methods 1, 2 and 3: LZ77 with static Huffman codes sent per block.
//
// A block opens with a 16-bit count of literal/length codes (0 means 65536)
// and three code tables: T (19 code-length codes, for reading C), C (256
// literals and 254 match lengths) and P (17 position classes). A block header
// is read only when another code is needed, so an empty entry reads nothing.
#include <array>

#include "install/decoder.h"
#include "install/huffman.h"

namespace pellox::install {

namespace {

constexpr int kNC = 510;   // literal/length alphabet
constexpr int kNP = 17;    // position classes
constexpr int kNT = 19;    // code-length codes
constexpr int kCBits = 9, kPBits = 5, kTBits = 5;

class HuffmanDecoder : public LzDecoder {
 public:
  HuffmanDecoder(ByteSource& source, uint64_t original) : LzDecoder(source, original) {}

  size_t read(uint8_t* out, size_t max) override {
    size_t n = 0;
    if (error_ != DecodeError::None) return 0;
    while (n < max) {
      if (pending()) {
        copy_pending(out, n, max);
        continue;
      }
      if (produced_ == original_) break;
      if (block_left_ == 0 && !read_block_header()) return 0;
      --block_left_;
      const uint16_t c = c_table_.decode(in_);
      if (c < 256) {
        literal(static_cast<uint8_t>(c), out, n);
      } else {
        const uint32_t length = c - 253u;
        const uint16_t p = p_table_.decode(in_);
        uint32_t value = 0;
        if (p > 0) value = (uint32_t{1} << (p - 1)) + in_.get(p - 1);
        if (in_.overrun()) return fail(DecodeError::PastEnd);
        if (!start_match(length, value + 1)) return 0;
      }
      if (in_.overrun()) return fail(DecodeError::PastEnd);
    }
    return n;
  }

 private:
  size_t fail(DecodeError e) {
    error_ = e;
    return 0;
  }

  // The T or P table: a count, then 3-bit lengths with a unary extension;
  // for T a 2-bit run of zero lengths follows the third entry.
  bool read_small_table(HuffmanTable& table, int size, int count_bits, bool zero_run) {
    const int n = static_cast<int>(in_.get(count_bits));
    if (n == 0) {
      const uint32_t symbol = in_.get(count_bits);
      if (symbol >= static_cast<uint32_t>(size)) return false;
      table.set_single(static_cast<uint16_t>(symbol));
      return true;
    }
    if (n > size) return false;
    std::array<uint8_t, kNT> lengths{};
    int i = 0;
    while (i < n) {
      uint32_t len = in_.get(3);
      if (len == 7) {
        while (in_.get(1)) {
          if (++len > 16) return false;
          if (in_.overrun()) return false;
        }
      }
      lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(len);
      if (zero_run && i == 3) {
        const int zeros = static_cast<int>(in_.get(2));
        if (i + zeros > size) return false;
        i += zeros;  // the lengths are zero already
      }
    }
    return table.build(std::span<const uint8_t>(lengths.data(), static_cast<size_t>(size)));
  }

  bool read_c_table() {
    const int n = static_cast<int>(in_.get(kCBits));
    if (n == 0) {
      const uint32_t symbol = in_.get(kCBits);
      if (symbol >= static_cast<uint32_t>(kNC)) return false;
      c_table_.set_single(static_cast<uint16_t>(symbol));
      return true;
    }
    if (n > kNC) return false;
    std::array<uint8_t, kNC> lengths{};
    int i = 0;
    while (i < n) {
      const uint16_t t = t_table_.decode(in_);
      if (in_.overrun()) return false;
      if (t <= 2) {
        int zeros = 1;
        if (t == 1) zeros = static_cast<int>(in_.get(4)) + 3;
        else if (t == 2) zeros = static_cast<int>(in_.get(9)) + 20;
        if (i + zeros > kNC) return false;
        i += zeros;
      } else {
        lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(t - 2);
      }
    }
    return c_table_.build(lengths);
  }

  bool read_block_header() {
    block_left_ = in_.get(16);
    if (block_left_ == 0) block_left_ = 65536;
    bool ok = read_small_table(t_table_, kNT, kTBits, true) && read_c_table() &&
              read_small_table(p_table_, kNP, kPBits, false);
    if (in_.overrun()) {
      error_ = DecodeError::PastEnd;
      return false;
    }
    if (!ok) error_ = DecodeError::BadTable;
    return ok;
  }

  uint32_t block_left_ = 0;
  HuffmanTable t_table_, c_table_, p_table_;
};

}  // namespace

std::unique_ptr<Decoder> make_huffman_decoder(ByteSource& source, uint64_t original) {
  return std::make_unique<HuffmanDecoder>(source, original);
}

}  // namespace pellox::install
