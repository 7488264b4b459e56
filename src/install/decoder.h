// The decoders of the ARJ methods 0 to 4, one per method behind one small
// interface: made for one entry, asked for output a buffer at a time, done
// when the entry's original size has been produced.
//
// A decoder never produces more than the original size and never reads more
// than the source gives. Damaged data ends it with an error: a code table
// that is no complete code (BadTable), codes that need more bits than the
// compressed data holds (PastEnd), or a match that reaches before the start
// of the entry or beyond its end (Corrupt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "install/bitreader.h"

namespace pellox::install {

enum class DecodeError { None, BadTable, PastEnd, Corrupt };

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Produces up to max bytes; returns the count. 0 means done or failed.
  virtual size_t read(uint8_t* out, size_t max) = 0;
  bool done() const { return produced_ == original_ && error_ == DecodeError::None; }
  DecodeError error() const { return error_; }
  uint64_t produced() const { return produced_; }

 protected:
  explicit Decoder(uint64_t original) : original_(original) {}
  uint64_t original_;
  uint64_t produced_ = 0;
  DecodeError error_ = DecodeError::None;
};

// Methods: 0 stored (compressed must equal original size), 1-3 LZ77 with
// static Huffman blocks, 4 LZ77 with fixed prefix codes. nullptr for others.
std::unique_ptr<Decoder> make_decoder(int method, ByteSource& source, uint64_t compressed, uint64_t original);

// LZ77 history shared by the compressing methods: a ring of 64 KiB, enough
// for every distance the codes can express, with the copy of a match that is
// still pending when the caller's buffer fills.
class LzDecoder : public Decoder {
 protected:
  LzDecoder(ByteSource& source, uint64_t original) : Decoder(original), in_(source), ring_(new uint8_t[kRing]) {}
  // Emits a byte into out and the history; the caller makes room for it.
  void literal(uint8_t byte, uint8_t* out, size_t& n);
  // Starts a match after checking it stays inside the entry.
  bool start_match(uint32_t length, uint32_t distance);
  // Continues a pending match into out.
  void copy_pending(uint8_t* out, size_t& n, size_t max);
  bool pending() const { return pending_ > 0; }

  static constexpr uint32_t kRing = 65536;
  BitReader in_;
  std::unique_ptr<uint8_t[]> ring_;
  uint32_t pos_ = 0;
  uint32_t pending_ = 0;
  uint32_t distance_ = 0;
};

}  // namespace pellox::install
