// The ARJ decoders on hand-checked streams, and on damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/bitreader.h"
#include "install/crc32.h"
#include "install/decoder.h"
#include "install/huffman.h"

namespace pellox::install {
namespace {

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes fields most significant bit first, as the decoders read them.
class BitWriter {
 public:
  BitWriter& add(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

struct Decoded {
  std::string output;
  DecodeError error = DecodeError::None;
  uint64_t produced = 0;
};

Decoded decode(int method, const std::vector<uint8_t>& data, uint64_t original) {
  SpanSource source(data);
  auto decoder = make_decoder(method, source, data.size(), original);
  Decoded d;
  std::vector<uint8_t> buf(1000);  // small, so that matches continue across calls
  while (!decoder->done()) {
    const size_t n = decoder->read(buf.data(), buf.size());
    if (n == 0) break;
    d.output.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  d.error = decoder->error();
  d.produced = decoder->produced();
  return d;
}

uint32_t crc_of(const std::string& s) { return crc32_of(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string hello6() {
  std::string s;
  for (int i = 0; i < 6; ++i) s += "Hello, ARJ world!\n";
  return s;
}

struct GoodStream {
  const char* what;
  int method;
  std::string bytes;
  std::string output;
  uint32_t crc;
};

TEST(ArjDecoder, HandCheckedStreams) {
  const GoodStream cases[] = {
      // A: single-symbol T, C and P tables; five codes of 0 bits.
      {"A", 1, "00 05 00 00 06 10 00", "aaaaa", 0xEEAC93B9},
      // B: literal, then length 3 at distance 1 (overlapping copy).
      {"B", 4, "30 c0 00", "aaaa", 0xAD98E545},
      // C: seven 1 bits without a terminating 0: length 256.
      {"C", 4, "3c 7f fe 00 00", std::string(257, 'x'), 0x9118E8FD},
      // D: block size 0 means 65536 codes; the second block header starts mid-byte.
      {"D", 1, "00 00 00 00 06 10 00 45 c0 00 00 18 80 00", std::string(65536, 'a') + std::string(4464, 'b'),
       0xA3AF9919},
      // Real arj 3.10 output, method 1: all three C run codes, a T zero run of 2, P single symbol 5.
      {"hello m1", 1,
       "00 13 43 4e 69 d6 07 f4 03 91 fd 00 21 b1 11 39 43 d2 69 10 7d 65 f0 16 30 95 d0 f5 23 cb 4d b7 3e 20",
       hello6(), 0x0FEF6D65},
      // Real arj 3.10 output, method 4.
      {"hello m4", 4, "24 19 4d 86 c3 78 b0 40 41 29 12 84 07 73 79 c8 d8 64 10 82 bf 32 08 80", hello6(), 0x0FEF6D65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> data = hex(c.bytes + " ");
    SpanSource source(data);
    auto decoder = make_decoder(c.method, source, data.size(), c.output.size());
    std::string out;
    std::vector<uint8_t> buf(777);
    while (!decoder->done()) {
      const size_t n = decoder->read(buf.data(), buf.size());
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    EXPECT_EQ(decoder->error(), DecodeError::None);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(crc_of(out), c.crc);
  }
}

TEST(ArjDecoder, EmptyEntryReadsNothing) {
  for (int method : {0, 1, 4}) {
    Decoded d = decode(method, {}, 0);
    EXPECT_EQ(d.error, DecodeError::None) << method;
    EXPECT_EQ(d.output, "");
  }
}

struct BadStream {
  const char* what;
  int method;
  std::vector<uint8_t> bytes;
  uint64_t original;
  DecodeError expected;
};

TEST(ArjDecoder, DamagedStreamsEndWithAnError) {
  const std::vector<uint8_t> hello1 =
      hex("00 13 43 4e 69 d6 07 f4 03 91 fd 00 21 b1 11 39 43 d2 69 10 7d 65 f0 16 30 95 d0 f5 23 cb 4d b7 3e 20 ");
  const std::vector<uint8_t> hello4 = hex("24 19 4d 86 c3 78 b0 40 41 29 12 84 07 73 79 c8 d8 64 10 82 bf 32 08 80 ");
  const BadStream cases[] = {
      {"method 1 cut short", 1, std::vector<uint8_t>(hello1.begin(), hello1.end() - 10), 108, DecodeError::PastEnd},
      {"method 4 cut short", 4, std::vector<uint8_t>(hello4.begin(), hello4.end() - 8), 108, DecodeError::PastEnd},
      {"block count beyond the data", 1, [&] { auto b = hello1; b[0] = 0xFF; b[1] = 0xFF; return b; }(), 5000,
       DecodeError::PastEnd},
      {"T count 31", 1, BitWriter().add(5, 16).add(31, 5).bytes(), 5, DecodeError::BadTable},
      {"T single symbol 19", 1, BitWriter().add(5, 16).add(0, 5).add(19, 5).bytes(), 5, DecodeError::BadTable},
      {"C count 511", 1, BitWriter().add(5, 16).add(0, 5).add(0, 5).add(511, 9).bytes(), 5, DecodeError::BadTable},
      {"C single symbol 510", 1, BitWriter().add(5, 16).add(0, 5).add(0, 5).add(0, 9).add(510, 9).bytes(), 5,
       DecodeError::BadTable},
      {"P count 18", 1, BitWriter().add(5, 16).add(0, 5).add(0, 5).add(0, 9).add(0x61, 9).add(18, 5).bytes(), 5,
       DecodeError::BadTable},
      // T lengths {1, 2, 2} (complete), then a C run of 9-bit 511 + 20 zeros.
      {"C zero run past 510", 1,
       BitWriter().add(5, 16).add(3, 5).add(1, 3).add(2, 3).add(2, 3).add(0, 2).add(510, 9).add(3, 2).add(511, 9).bytes(),
       5, DecodeError::BadTable},
      {"incomplete T code {1}", 1, BitWriter().add(5, 16).add(1, 5).add(1, 3).bytes(), 5, DecodeError::BadTable},
      {"over-full T code {1, 1, 1}", 1, BitWriter().add(5, 16).add(3, 5).add(1, 3).add(1, 3).add(1, 3).add(0, 2).bytes(), 5,
       DecodeError::BadTable},
      {"unary length 17", 1, BitWriter().add(5, 16).add(1, 5).add(7, 3).add(0x3FF, 10).add(0, 1).bytes(), 5,
       DecodeError::BadTable},
      // "10" "0": length 3; "0" + 9 zero bits: distance 1, before anything was produced.
      {"method 4 match first", 4, BitWriter().add(2, 2).add(0, 1).add(0, 1).add(0, 9).bytes(), 3, DecodeError::Corrupt},
      {"vector B with original size 3", 4, hex("30 c0 00 "), 3, DecodeError::Corrupt},
      // Single-symbol C 256 (length 3) with single-symbol P 0 (distance 1) at the start.
      {"method 1 match first", 1, BitWriter().add(5, 16).add(0, 5).add(0, 5).add(0, 9).add(256, 9).add(0, 5).add(0, 5).bytes(),
       5, DecodeError::Corrupt},
      {"stored sizes differ", 0, hex("61 62 63 "), 4, DecodeError::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = decode(c.method, c.bytes, c.original);
    EXPECT_EQ(d.error, c.expected);
    EXPECT_LE(d.produced, c.original);
  }
}

// A flipped bit anywhere: a clean error or exactly the original size (the
// CRC check above the decoder catches the rest; a flip in the block count or
// in the padding changes nothing).
TEST(ArjDecoder, FlippedBitsStayBounded) {
  const std::vector<uint8_t> hello1 =
      hex("00 13 43 4e 69 d6 07 f4 03 91 fd 00 21 b1 11 39 43 d2 69 10 7d 65 f0 16 30 95 d0 f5 23 cb 4d b7 3e 20 ");
  for (size_t bit = 0; bit < hello1.size() * 8; ++bit) {
    auto bytes = hello1;
    bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    Decoded d = decode(1, bytes, 108);
    EXPECT_LE(d.produced, 108u) << bit;
    if (d.error == DecodeError::None) {
      EXPECT_EQ(d.output.size(), 108u) << bit;
    }
  }
}

TEST(BitReader, MostSignificantBitFirstZeroFilledAndOverrun) {
  const std::vector<uint8_t> data = {0xA5, 0x0F};
  SpanSource source(data);
  BitReader in(source);
  EXPECT_EQ(in.peek(0), 0u);
  EXPECT_EQ(in.get(3), 0b101u);
  EXPECT_EQ(in.get(9), 0b001010000u);
  EXPECT_EQ(in.peek(16), 0xF000u);  // the last 4 bits, then zero fill
  EXPECT_FALSE(in.overrun());
  in.skip(4);
  EXPECT_FALSE(in.overrun());
  in.skip(1);
  EXPECT_TRUE(in.overrun());
}

TEST(HuffmanTable, CanonicalCodesAndCompleteness) {
  // Lengths {2, 1, 3, 3}: symbol 1 "0", symbol 0 "10", symbol 2 "110", symbol 3 "111".
  const uint8_t lengths[] = {2, 1, 3, 3};
  HuffmanTable t;
  ASSERT_TRUE(t.build(lengths));
  const std::vector<uint8_t> data = {0b01011011, 0b10000000};
  SpanSource source(data);
  BitReader in(source);
  EXPECT_EQ(t.decode(in), 1);
  EXPECT_EQ(t.decode(in), 0);
  EXPECT_EQ(t.decode(in), 2);
  EXPECT_EQ(t.decode(in), 3);
  EXPECT_EQ(in.bits_used(), 9u);

  const uint8_t incomplete[] = {1, 0, 2};
  EXPECT_FALSE(t.build(incomplete));
  const uint8_t overfull[] = {1, 1, 1};
  EXPECT_FALSE(t.build(overfull));
  const uint8_t too_long[] = {1, 17};
  EXPECT_FALSE(t.build(too_long));
}

TEST(HuffmanTable, CodesLongerThanTheLookup) {
  // Lengths 1, 2, ..., 15, 16, 16: complete, with codes up to 16 bits.
  std::vector<uint8_t> lengths;
  for (uint8_t l = 1; l <= 16; ++l) lengths.push_back(l);
  lengths.push_back(16);
  HuffmanTable t;
  ASSERT_TRUE(t.build(lengths));
  // Symbol 15 (length 16) is 1111111111111110, symbol 16 is all ones, symbol 11 is 12 bits 111111111110.
  BitWriter w;
  w.add(0xFFFE, 16).add(0xFFFF, 16).add(0xFFE, 12).add(0, 1);
  const std::vector<uint8_t> data = w.bytes();
  SpanSource source(data);
  BitReader in(source);
  EXPECT_EQ(t.decode(in), 15);
  EXPECT_EQ(t.decode(in), 16);
  EXPECT_EQ(t.decode(in), 11);
  EXPECT_EQ(t.decode(in), 0);
}

}  // namespace
}  // namespace pellox::install
