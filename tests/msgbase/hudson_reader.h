// A reader of Hudson message bases of the tests' own, written from the record
// tables of the format (not from the writer's code), that walks every message
// and lists what disagrees.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pellox::test {

// One 187-byte header record read field by field at fixed offsets, together with the text and
// recipient index found for it.
struct HudsonMessage {
  uint16_t number = 0;
  uint16_t prev_reply = 0, next_reply = 0, times_read = 0;
  uint16_t first_block = 0, block_count = 0;
  uint16_t dest_net = 0, dest_node = 0, orig_net = 0, orig_node = 0;
  uint8_t dest_zone = 0, orig_zone = 0;
  uint16_t cost = 0;
  uint8_t attrib = 0, net_attrib = 0, board = 0;
  std::string time, date, to, from, subject;
  std::string text;       // the blocks joined by their length bytes
  std::string to_index;   // the recipient in msgtoidx.bbs
};

// The information record as read, the messages in header order, and every disagreement found while
// comparing the files.
struct HudsonBase {
  bool has_info = false;
  // Stay zero unless has_info, which needs msginfo.bbs to hold at least 406 bytes.
  uint16_t low = 0, high = 0, total = 0;
  // Message count per board, index 0 standing for board 1.
  std::array<uint16_t, 200> boards{};
  std::vector<HudsonMessage> messages;
  // Size of msgtxt.bbs in whole 256-byte blocks.
  size_t text_blocks = 0;
  size_t unused_blocks = 0;           // blocks no header points to
  std::vector<std::string> problems;  // empty for a sound base
};

// Expected bytes for tests: a 16-bit number, and a length byte with its text
// and zeros up to the field's width.
inline std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Gives 1 + width bytes: field("ALL", 35) is the byte 3, then "ALL", then 32 zeros.
inline std::string field(const std::string& text, size_t width) {
  return static_cast<char>(text.size()) + text + std::string(width - text.size(), '\0');
}

// A missing or unreadable file reads as an empty string, which the size checks then treat as zero
// records.
inline std::string hudson_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Low byte first, so the bytes 0x0a 0x00 read as 10; the caller must keep off + 1 inside b.
inline uint16_t hudson_le16(const std::string& b, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8));
}

// A length byte and a field of width characters; the bytes after the text
// must be zero (a writer of ours leaves nothing behind).
inline std::string hudson_text(const std::string& b, size_t off, size_t width, std::vector<std::string>& problems) {
  // A length byte larger than width is reported and clamped, so the substr below never reads past
  // the field.
  size_t n = static_cast<uint8_t>(b[off]);
  if (n > width) {
    problems.push_back("text field at " + std::to_string(off) + " longer than its field");
    n = width;
  }
  // Only the first nonzero byte after the text is reported for each field.
  for (size_t i = off + 1 + n; i < off + 1 + width; ++i)
    if (b[i] != '\0') {
      problems.push_back("garbage after the text of the field at " + std::to_string(off));
      break;
    }
  return b.substr(off + 1, n);
}

// Checks each file size against its record size, reads the information record, then walks the
// headers side by side with both index files, reading each message's text blocks and marking them
// used. Problems are collected rather than stopping the walk, so one call lists every
// disagreement.
inline HudsonBase read_hudson(const std::string& dir) {
  HudsonBase base;
  auto& problems = base.problems;
  const std::string hdr = hudson_file(dir + "/msghdr.bbs"), idx = hudson_file(dir + "/msgidx.bbs"),
                    toidx = hudson_file(dir + "/msgtoidx.bbs"), info = hudson_file(dir + "/msginfo.bbs"),
                    txt = hudson_file(dir + "/msgtxt.bbs");
  if (hdr.size() % 187) problems.push_back("msghdr.bbs holds a partial record");
  if (idx.size() % 3) problems.push_back("msgidx.bbs holds a partial record");
  if (toidx.size() % 36) problems.push_back("msgtoidx.bbs holds a partial record");
  if (txt.size() % 256) problems.push_back("msgtxt.bbs holds a partial block");
  const size_t count = hdr.size() / 187;
  if (idx.size() / 3 != count || toidx.size() / 36 != count)
    problems.push_back("record counts disagree: " + std::to_string(count) + " headers, " +
                       std::to_string(idx.size() / 3) + " index, " + std::to_string(toidx.size() / 36) +
                       " recipient index records");
  // 406 bytes are 6 bytes of low, high and total plus 200 board counts of 2 bytes; an empty file
  // passes only while there are no headers.
  if (info.size() != 406 && !(info.empty() && count == 0)) problems.push_back("msginfo.bbs is not 406 bytes");
  if (info.size() >= 406) {
    base.has_info = true;
    base.low = hudson_le16(info, 0);
    base.high = hudson_le16(info, 2);
    base.total = hudson_le16(info, 4);
    for (size_t b = 0; b < 200; ++b) base.boards[b] = hudson_le16(info, 6 + 2 * b);
  }
  base.text_blocks = txt.size() / 256;

  std::vector<bool> used(base.text_blocks, false);
  std::array<uint16_t, 200> per_board{};
  unsigned live = 0, highest = 0, previous = 0;
  // Walks only as many records as all three files hold, so files of differing sizes never index
  // past the shorter ones.
  const size_t n = std::min({count, idx.size() / 3, toidx.size() / 36});
  for (size_t i = 0; i < n; ++i) {
    const std::string h = hdr.substr(i * 187, 187);
    HudsonMessage m;
    m.number = hudson_le16(h, 0);
    m.prev_reply = hudson_le16(h, 2);
    m.next_reply = hudson_le16(h, 4);
    m.times_read = hudson_le16(h, 6);
    m.first_block = hudson_le16(h, 8);
    m.block_count = hudson_le16(h, 10);
    m.dest_net = hudson_le16(h, 12);
    m.dest_node = hudson_le16(h, 14);
    m.orig_net = hudson_le16(h, 16);
    m.orig_node = hudson_le16(h, 18);
    m.dest_zone = static_cast<uint8_t>(h[20]);
    m.orig_zone = static_cast<uint8_t>(h[21]);
    m.cost = hudson_le16(h, 22);
    m.attrib = static_cast<uint8_t>(h[24]);
    m.net_attrib = static_cast<uint8_t>(h[25]);
    m.board = static_cast<uint8_t>(h[26]);
    // Each text field takes 1 + width bytes: time 27 to 32, date 33 to 41, to 42 to 77, from 78 to
    // 113, subject 114 to 186, the last byte of the record.
    m.time = hudson_text(h, 27, 5, problems);
    m.date = hudson_text(h, 33, 8, problems);
    m.to = hudson_text(h, 42, 35, problems);
    m.from = hudson_text(h, 78, 35, problems);
    m.subject = hudson_text(h, 114, 72, problems);
    m.to_index = hudson_text(toidx, i * 36, 35, problems);
    const std::string at = "message no." + std::to_string(m.number) + ": ";

    const uint16_t index_number = hudson_le16(idx, i * 3);
    const uint8_t index_board = static_cast<uint8_t>(idx[i * 3 + 2]);
    if (index_number != m.number) problems.push_back(at + "index holds no." + std::to_string(index_number));
    if (index_board != m.board) problems.push_back(at + "index holds another board");
    if (m.to_index != m.to) problems.push_back(at + "recipient index holds \"" + m.to_index + "\"");
    if (m.number == 0 || m.number == 0xFFFF) problems.push_back(at + "invalid number");
    // previous starts at 0, so numbers must rise strictly from the first record on.
    if (m.number <= previous) problems.push_back(at + "numbers not ascending");
    previous = m.number;
    if (m.board < 1 || m.board > 200) problems.push_back(at + "board out of range");
    if (m.time.size() != 5 || m.time[2] != ':') problems.push_back(at + "time \"" + m.time + "\"");
    if (m.date.size() != 8 || m.date[2] != '-' || m.date[5] != '-') problems.push_back(at + "date \"" + m.date + "\"");

    // The sum is taken in size_t, so a range running past the file is caught before any block is
    // looked up in used or txt.
    if (static_cast<size_t>(m.first_block) + m.block_count > base.text_blocks) {
      problems.push_back(at + "text blocks past the end of msgtxt.bbs");
    } else {
      for (size_t b = 0; b < m.block_count; ++b) {
        const size_t block = m.first_block + b;
        // used covers the whole file, so every block here is in range; a block already marked was
        // reached from another header.
        if (used[block]) problems.push_back(at + "text block shared with another message");
        used[block] = true;
        const size_t len = static_cast<uint8_t>(txt[block * 256]);
        const bool last = b + 1 == m.block_count;
        // Every block but the last must be full at 255 characters and none may be empty; 300
        // characters, for instance, take blocks of 255 and 45.
        if (len == 0 || (!last && len != 255)) problems.push_back(at + "block of " + std::to_string(len) + " characters");
        m.text += hudson_text(txt, block * 256, 255, problems);
      }
    }
    // Text keeps CR line ends only, so any LF is a problem.
    if (m.text.find('\n') != std::string::npos) problems.push_back(at + "line feed in the text");

    // Only messages numbered other than 0xFFFF with attribute bit 0 clear count toward the total,
    // the board counts and the highest number.
    if (m.number != 0xFFFF && !(m.attrib & 1)) {
      ++live;
      if (m.board >= 1 && m.board <= 200) ++per_board[m.board - 1];
      highest = std::max<unsigned>(highest, m.number);
    }
    base.messages.push_back(std::move(m));
  }
  // Blocks no header reached are counted, not reported as problems.
  for (bool u : used)
    if (!u) ++base.unused_blocks;
  if (base.has_info) {
    if (base.total != live) problems.push_back("information record counts " + std::to_string(base.total) +
                                               " messages, the base holds " + std::to_string(live));
    // The highest number is compared only when some message counts, so a base with none may hold
    // any high value.
    if (live > 0 && base.high != highest)
      problems.push_back("information record's highest no." + std::to_string(base.high) + ", the base's no." +
                         std::to_string(highest));
    if (base.boards != per_board) problems.push_back("board counts of the information record disagree");
  }
  return base;
}

}  // namespace pellox::test
