// Method 0: the data is stored as it is.
#include <algorithm>

#include "install/decoder.h"

namespace pellox::install {

namespace {

class StoredDecoder : public Decoder {
 public:
  StoredDecoder(ByteSource& source, uint64_t compressed, uint64_t original) : Decoder(original), source_(source) {
    // A stored entry whose two sizes differ is damaged.
    if (compressed != original) error_ = DecodeError::Corrupt;
  }
  size_t read(uint8_t* out, size_t max) override {
    // Once failed or finished, every call returns 0.
    if (error_ != DecodeError::None || produced_ == original_) return 0;
    // Bounded by the bytes still owed, so the output never passes the original size.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, original_ - produced_));
    size_t n = 0;
    while (n < want) {
      const size_t got = source_.pull(out + n, want - n);
      // A source that gives nothing before want is met means the data ended early.
      if (got == 0) {
        error_ = DecodeError::PastEnd;
        break;
      }
      n += got;
    }
    // Bytes copied before such a failure still count in produced_, but the call then returns 0, so
    // the caller must check error().
    produced_ += n;
    return error_ == DecodeError::None ? n : 0;
  }

 private:
  ByteSource& source_;
};

}  // namespace

std::unique_ptr<Decoder> make_stored_decoder(ByteSource& source, uint64_t compressed, uint64_t original) {
  return std::make_unique<StoredDecoder>(source, compressed, original);
}

}  // namespace pellox::install
