/*
 * SpanSource hands out a span's bytes in order. BitReader pulls 4096-byte chunks from its source
 * and keeps up to 64 bits in buf_, serving peek and skip from the top of those bits.
 */
#include "install/bitreader.h"

#include <algorithm>
#include <cstring>

namespace pellox::install {

size_t SpanSource::pull(uint8_t* buf, size_t max) {
  size_t n = std::min(max, data_.size() - pos_);
  if (n) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void BitReader::fill() {
  // Refilling while count_ is at most 56 leaves room for one more byte, and afterwards at least 57
  // bits are held, enough for any n up to 24.
  while (count_ <= 56) {
    uint8_t byte = 0;
    if (!ended_) {
      if (chunk_pos_ == chunk_len_) {
        chunk_len_ = source_.pull(chunk_, sizeof chunk_);
        chunk_pos_ = 0;
      }
      if (chunk_pos_ < chunk_len_) {
        byte = chunk_[chunk_pos_++];
        real_bits_ += 8;
      } else {
        // After the data ends, zero bytes still raise count_ but not real_bits_.
        ended_ = true;
      }
    }
    buf_ = (buf_ << 8) | byte;
    count_ += 8;
  }
}

uint32_t BitReader::peek(int n) {
  if (n <= 0) return 0;
  if (count_ < n) fill();
  return static_cast<uint32_t>((buf_ >> (count_ - n)) & ((uint64_t{1} << n) - 1));
}

void BitReader::skip(int n) {
  if (n <= 0) return;
  if (count_ < n) fill();
  count_ -= n;
  used_ += static_cast<uint64_t>(n);
  if (used_ > real_bits_) overrun_ = true;
}

}  // namespace pellox::install
