// Hudson message base: the five shared files of a board's message base, read
// and checked, and messages appended to them.
//
// All numbers are little-endian and unsigned; a text field is a length byte
// followed by a fixed number of characters, zero after the text.
//
// "msginfo.bbs", one record of 406 bytes:
//   0   2  lowest message number
//   2   2  highest message number
//   4   2  total number of messages
//   6 400  messages per board, 200 words, board 1 first
// "msgidx.bbs", 3 bytes per message:     0 2 message number (0xFFFF: deleted), 2 1 board
// "msgtoidx.bbs", 36 bytes per message:  0 1 length, 1 35 recipient name
// "msghdr.bbs", 187 bytes per message:
//   0 2 number  2 2 previous reply  4 2 next reply  6 2 times read
//   8 2 first text block  10 2 number of text blocks
//   12 2 destination net  14 2 destination node  16 2 origin net  18 2 origin node
//   20 1 destination zone  21 1 origin zone  22 2 cost
//   24 1 message attributes  25 1 network attributes  26 1 board
//   27 6 time "HH:MM"  33 9 date "MM-DD-YY"
//   42 36 recipient  78 36 sender  114 73 subject (length byte + 35, 35, 72)
// "msgtxt.bbs", blocks of 256 bytes: a length byte (1 to 255) and 255 text
//   bytes; a message's text fills consecutive blocks, every one but the last
//   full; line ends are carriage returns.
//
// Sharing. Every node of the board, the tosser and the message editor write
// the same base. A writer holds an exclusive record lock on bytes 406 and 407
// of "msginfo.bbs" (just past the information record) for its whole append:
// Hudson software locks one of these two bytes while it updates the base, so
// the pair excludes all of it. Under a DOS emulator the DOS region locks of
// the board's programs arrive as the same host record locks.
//
// Order of an append, each step leaving a base that readers accept:
//   0. a new base first gets its empty information record, whole (written
//      aside, synced and linked to its name: never a msginfo.bbs of 0 bytes)
//   1. the text blocks to "msgtxt.bbs", synced (blocks nothing points to are
//      unused space)
//   2. the header to "msghdr.bbs"
//   3. the recipient index record to "msgtoidx.bbs"
//   4. the index record to "msgidx.bbs"
//   5. the information record, in place, once the files are synced; then it
//      is synced: the message counts from here on
// A write that fails is undone in the reverse order: the old information
// record put back, the four files cut back to their old sizes.
//
// Recovery. A run killed between steps (or in an undo) leaves one of the
// states Base::recover names: text blocks after the owned text that begin
// with our control lines (MSGID, then our PID), then a header for message
// no. highest + 1 that owns exactly them, its recipient index record, its
// index record, each whole or cut. Base::open undoes such a state under the
// lock before anything else, which leaves the base as before the message.
// Whatever else disagrees is not ours: it is refused with a level-0 line, as
// are headers owning text past the end of "msgtxt.bbs", and the base stays
// byte for byte as it is.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/address.h"
#include "base/record.h"
#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"

namespace pellox {

namespace platform {
class File;
}

namespace hudson {

inline constexpr size_t kInfoSize = 406;
inline constexpr size_t kIndexSize = 3;
inline constexpr size_t kToIndexSize = 36;
inline constexpr size_t kHeaderSize = 187;
inline constexpr size_t kBlockSize = 256;
inline constexpr size_t kBlockText = 255;
inline constexpr unsigned kBoards = 200;
// The fields of "msginfo.bbs".
namespace info {
inline constexpr Field kLow{0, 2};
inline constexpr Field kHigh{2, 2};
inline constexpr Field kTotal{4, 2};
inline constexpr Field kBoards{6, 400};  // 200 words, board 1 first
inline constexpr Field kFields[] = {kLow, kHigh, kTotal, kBoards};
static_assert(fields_cover(kFields, kInfoSize));
}  // namespace info

// The fields of a "msgidx.bbs" record.
namespace idx {
inline constexpr Field kNumber{0, 2};  // kDeletedNumber: deleted
inline constexpr Field kBoard{2, 1};
inline constexpr Field kFields[] = {kNumber, kBoard};
static_assert(fields_cover(kFields, kIndexSize));
}  // namespace idx

// The field of a "msgtoidx.bbs" record: the recipient, a counted text.
namespace toidx {
inline constexpr Field kName{0, 36};
inline constexpr Field kFields[] = {kName};
static_assert(fields_cover(kFields, kToIndexSize));
}  // namespace toidx

// The fields of a "msghdr.bbs" record; texts are counted.
namespace hdr {
inline constexpr Field kNumber{0, 2};
inline constexpr Field kPrevReply{2, 2};
inline constexpr Field kNextReply{4, 2};
inline constexpr Field kTimesRead{6, 2};
inline constexpr Field kFirstBlock{8, 2};
inline constexpr Field kBlockCount{10, 2};
inline constexpr Field kDestNet{12, 2};
inline constexpr Field kDestNode{14, 2};
inline constexpr Field kOrigNet{16, 2};
inline constexpr Field kOrigNode{18, 2};
inline constexpr Field kDestZone{20, 1};
inline constexpr Field kOrigZone{21, 1};
inline constexpr Field kCost{22, 2};
inline constexpr Field kAttrib{24, 1};
inline constexpr Field kNetAttrib{25, 1};
inline constexpr Field kBoard{26, 1};
inline constexpr Field kTime{27, 6};      // "HH:MM"
inline constexpr Field kDate{33, 9};      // "MM-DD-YY"
inline constexpr Field kTo{42, 36};
inline constexpr Field kFrom{78, 36};
inline constexpr Field kSubject{114, 73};
inline constexpr Field kFields[] = {kNumber,   kPrevReply, kNextReply, kTimesRead, kFirstBlock, kBlockCount,
                                    kDestNet,  kDestNode,  kOrigNet,   kOrigNode,  kDestZone,   kOrigZone,
                                    kCost,     kAttrib,    kNetAttrib, kBoard,     kTime,       kDate,
                                    kTo,       kFrom,      kSubject};
static_assert(fields_cover(kFields, kHeaderSize));
}  // namespace hdr

// Above this many text blocks the base is too close to the 16-bit block numbers.
inline constexpr uint64_t kMaxTextBlocks = 65400;
// The index's mark of a deleted message; numbers stay below it.
inline constexpr uint16_t kDeletedNumber = 0xFFFF;
inline constexpr uint16_t kHighestNumber = 0xFFFE;

// The five files, in the order of their indexes.
enum FileIndex : int { HDR = 0, IDX = 1, TOIDX = 2, INFO = 3, TXT = 4, FILE_COUNT = 5 };
// "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msginfo.bbs" or "msgtxt.bbs".
const char* file_name(int index);

struct Info {
  uint16_t low = 1;
  uint16_t high = 0;
  uint16_t total = 0;
  std::array<uint16_t, kBoards> board{};  // board 1 at index 0
};
std::array<uint8_t, kInfoSize> encode_info(const Info& info);
Info decode_info(std::span<const uint8_t, kInfoSize> bytes);

struct Header {
  uint16_t number = 0;
  uint16_t first_block = 0;
  uint16_t block_count = 0;
  uint16_t dest_net = 0, dest_node = 0, orig_net = 0, orig_node = 0;
  uint8_t dest_zone = 0, orig_zone = 0;
  uint8_t attrib = 0;
  uint8_t net_attrib = 0;
  uint8_t board = 0;
  std::string time;     // "HH:MM"
  std::string date;     // "MM-DD-YY"
  std::string to, from, subject;  // cut to 35, 35 and 72 characters
};
// Reply links, times read and cost are written as 0.
std::array<uint8_t, kHeaderSize> encode_header(const Header& h);
std::array<uint8_t, kIndexSize> encode_index(uint16_t number, uint8_t board);
std::array<uint8_t, kToIndexSize> encode_to_index(std::string_view name);

// "HH:MM" and "MM-DD-YY" of a local time.
std::string post_time(const std::tm& when);
std::string post_date(const std::tm& when);

// Record counts from the file sizes (a missing file has size 0).
struct Sizes {
  uint64_t hdr = 0, idx = 0, toidx = 0, info = 0, txt = 0;
};
enum class Check {
  Ok,
  WrongSize,      // record counts disagree, a partial record, or msginfo.bbs not 0, 406 or 812 bytes
  PartialBlock,   // msgtxt.bbs does not end on a whole block
  TooLarge,       // more than kMaxTextBlocks text blocks
};
Check check_sizes(const Sizes& s);

// Text blocks of one message: characters are appended, a line feed stored as
// a carriage return; bytes() holds every block, the last zero-filled.
class TextBlocks {
 public:
  void append(std::string_view text);
  // The blocks as written to msgtxt.bbs (a multiple of 256 bytes).
  std::string bytes() const;
  size_t count() const { return (text_.size() + kBlockText - 1) / kBlockText; }

 private:
  std::string text_;
};

// One message as it goes into the base.
struct Message {
  unsigned board = 0;        // 1 to 200
  uint8_t attrib = 0;        // message attributes (96: local, outgoing echomail)
  FidoAddress dest, orig;    // zones are stored in 8 bits
  std::string to, from, subject;
  std::string text;          // control lines, lines and origin block; "\n" is stored as "\r"
  std::tm when{};            // local time of writing
};

// Marks in scan the MSGIDs carried by the messages of the base in dir that
// the information record counts (numbers up to its highest; records all three
// indexes hold), reading the control lines at the top of their text under the
// base's lock. A base without an information record holds none.
msgapi::KitResult find_msgids(const std::string& dir, msgapi::MsgidScan& scan, unsigned wait_ms);

// The writer behind the message-base interface (a BaseMessage's control text
// goes at the top of its text; Base reports its failures: KIT_REPORTED).
std::unique_ptr<msgapi::MessageBase> make_hudson_base();

// A base opened for appending, under its lock while open.
class Base {
 public:
  Base();
  ~Base();
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  // Opens the base in dir (ending in a separator), takes its lock, waiting
  // up to wait_ms for another writer, undoes what a killed append of ours
  // left, and checks the record counts and the text the headers own. A
  // missing base gets its empty information record; its other files are
  // created by the first append. Reports at level 0 and returns false when
  // the base cannot be used.
  bool open(const std::string& dir, unsigned wait_ms);
  // Appends one message and updates the information record. Reports at level
  // 0 and returns false when it was not written; the base is then as it was
  // (or a level-0 line says that it could not be put back).
  bool append(const Message& m);
  void close();

  // dir followed by the file's name.
  std::string path(int index) const { return dir_ + file_name(index); }

 private:
  bool open_files();
  bool sizes(Sizes& s);
  bool read_info(std::array<uint8_t, kInfoSize>& bytes, const Sizes& s);
  bool last_index_number(const Sizes& s, uint16_t& number);
  bool undo(const Sizes& before, const std::array<uint8_t, kInfoSize>* old_info);
  bool recover();
  bool write_info(const Info& info);
  bool check_text(const Sizes& s);
  bool read_whole(int index, uint64_t size, std::string& out);
  std::string read_block(uint64_t block);

  std::string dir_;
  std::array<std::unique_ptr<platform::File>, FILE_COUNT> files_;
};

}  // namespace hudson
}  // namespace pellox
