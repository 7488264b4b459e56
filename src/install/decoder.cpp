#include "install/decoder.h"


namespace pellox::install {

std::unique_ptr<Decoder> make_stored_decoder(ByteSource& source, uint64_t compressed, uint64_t original);
std::unique_ptr<Decoder> make_huffman_decoder(ByteSource& source, uint64_t original);
std::unique_ptr<Decoder> make_fast_decoder(ByteSource& source, uint64_t original);

std::unique_ptr<Decoder> make_decoder(int method, ByteSource& source, uint64_t compressed, uint64_t original) {
  switch (method) {
    case 0: return make_stored_decoder(source, compressed, original);
    case 1:
    case 2:
    case 3: return make_huffman_decoder(source, original);
    case 4: return make_fast_decoder(source, original);
    default: return nullptr;
  }
}

void LzDecoder::literal(uint8_t byte, uint8_t* out, size_t& n) {
  ring_[pos_] = byte;
  pos_ = (pos_ + 1) & (kRing - 1);
  out[n++] = byte;
  ++produced_;
}

bool LzDecoder::start_match(uint32_t length, uint32_t distance) {
  // ARJ never refers to bytes before the start of the entry, and a match
  // never runs past its end: either means damaged data.
  if (distance > produced_ || distance > kRing || length > original_ - produced_) {
    error_ = DecodeError::Corrupt;
    return false;
  }
  pending_ = length;
  distance_ = distance;
  return true;
}

void LzDecoder::copy_pending(uint8_t* out, size_t& n, size_t max) {
  // Byte by byte: source and destination overlap when distance < length.
  while (pending_ > 0 && n < max) {
    const uint8_t byte = ring_[(pos_ - distance_) & (kRing - 1)];
    literal(byte, out, n);
    --pending_;
  }
}

}  // namespace pellox::install
