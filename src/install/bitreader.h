// Input of the ARJ decoders: the compressed bytes of one entry, and the
// most-significant-bit-first bit stream over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pellox::install {

// Where compressed bytes come from: a byte span, or the archive file bounded
// by the entry's compressed size.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to max bytes into buf; 0 when the data has ended (or could not be read).
  virtual size_t pull(uint8_t* buf, size_t max) = 0;
};

class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> data) : data_(data) {}
  size_t pull(uint8_t* buf, size_t max) override;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Bits in stream order: bit 7 of each byte first, a field's first bit is its
// most significant. Past the end of the data the stream reads as zero bits, so
// a short last code can be peeked; using up any of those bits marks the
// stream overrun (the data was shorter than the codes need).
class BitReader {
 public:
  explicit BitReader(ByteSource& source) : source_(source) {}
  // The next n bits (0 <= n <= 24) without using them up.
  uint32_t peek(int n);
  // Uses up n bits (0 <= n <= 24).
  void skip(int n);
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool overrun() const { return overrun_; }
  uint64_t bits_used() const { return used_; }

 private:
  void fill();
  ByteSource& source_;
  uint64_t buf_ = 0;   // the next count_ bits, in the low bits
  int count_ = 0;
  uint64_t real_bits_ = 0;  // bits that came from data (not zero fill)
  uint64_t used_ = 0;
  bool ended_ = false;
  bool overrun_ = false;
  uint8_t chunk_[4096];
  size_t chunk_pos_ = 0, chunk_len_ = 0;
};

}  // namespace pellox::install
