#include "base/record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace pellox;

namespace {

TEST(Record, NumbersAreLittleEndianAndZeroPastTheEnd) {
  const std::array<uint8_t, 6> b{0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(get8(b, 1), 0x12);
  EXPECT_EQ(get16(b, 0), 0x1234);
  EXPECT_EQ(get32(b, 2), 0x12345678u);
  // A field that runs past the end reads its missing bytes as 0.
  EXPECT_EQ(get16(b, 5), 0x0012);
  EXPECT_EQ(get32(b, 4), 0x1234u);
  EXPECT_EQ(get32(b, 6), 0u);
  EXPECT_EQ(get16(std::string_view("\xff\x01", 2), Field{0, 2}), 0x01FF);
}

TEST(Record, WritesStayInsideTheBuffer) {
  std::string b(5, '\0');
  put32(b, 0, 0xA1B2C3D4u);
  put16(b, 4, 0xBEEF);  // only the low byte fits
  EXPECT_EQ(b, std::string("\xD4\xC3\xB2\xA1\xEF", 5));
  put16(b, 9, 0xFFFF);  // wholly outside: nothing written
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(get32(b, 0), 0xA1B2C3D4u);
}

TEST(Record, TextFields) {
  // Zero-terminated: up to the NUL, or the whole field without one, never past the span.
  std::string z = std::string("ab\0cd", 5) + "efgh";
  EXPECT_EQ(get_text(z, 0, 5), "ab");
  EXPECT_EQ(get_text(z, 3, 4), "cdef");
  EXPECT_EQ(get_text(z, 7, 10), "gh");
  EXPECT_EQ(get_text(z, 20, 4), "");
  // Counted: the length byte, at most width - 1 characters, never past the span.
  std::string c = "\x05" "abcdef";
  EXPECT_EQ(get_counted(c, Field{0, 4}), "abc");
  EXPECT_EQ(get_counted(c, Field{0, 10}), "abcde");
  EXPECT_EQ(get_counted(std::string_view("\x09xy"), Field{0, 10}), "xy");
  EXPECT_EQ(get_counted(c, Field{9, 4}), "");

  std::string out(8, '\0');
  put_text(out, Field{0, 4}, "hello");
  put_counted(bytes_of(out), Field{4, 4}, "xyzzy");
  EXPECT_EQ(out, std::string("hel\0\x03xyz", 8));
}

TEST(Record, FieldsCoverChecksTheLayout) {
  constexpr Field whole[] = {{0, 2}, {2, 3}};
  constexpr Field gap[] = {{0, 2}, {3, 2}};
  static_assert(fields_cover(whole, 5));
  static_assert(!fields_cover(whole, 6));
  static_assert(!fields_cover(gap, 5));
}

}  // namespace
