// JAM message bases: records, the CRC, the append, recovery and a reader.
//
// A base is four files named by its path without extension: "<base>.jhr"
// (a 1024-byte fixed header, then the message headers, each 76 bytes and its
// subfields), "<base>.jdt" (the texts, CR line ends, back to back), "<base>.jdx"
// (8 bytes per message number: the CRC of the recipient, lower-cased, and the
// header's offset) and "<base>.jlr" (lastread records, never written here).
// All numbers little-endian. Message number n is index record n - BaseMsgNum;
// a record {0xFFFFFFFF, 0xFFFFFFFF} is a deleted message.
//
// Fixed header: 0 4 "JAM\0"  4 4 date created  8 4 modification counter
//   12 4 active (not deleted) messages  16 4 password CRC (0xFFFFFFFF: none)
//   20 4 BaseMsgNum  24 1000 reserved (kept as found)
// Message header: 0 4 "JAM\0"  4 2 revision (1)  6 2 reserved  8 4 subfield length
//   12 4 times read  16 4 MSGID CRC  20 4 REPLY CRC  24 4 reply to  28 4 first reply
//   32 4 next reply  36 4 date written  40 4 date received  44 4 date processed
//   48 4 message number  52 4 attributes  56 4 attributes 2  60 4 text offset
//   64 4 text length  68 4 password CRC  72 4 cost
// Subfield: 0 2 type  2 2 (0)  4 4 data length, then the data.
// Dates are seconds since 1970 counted in local time.
//
// Sharing: a writer holds a record lock on byte 0 of the .jhr (the byte other
// JAM software locks) from opening the base to closing it, and re-reads the
// base under it.
//
// Order of an append, so that a kill at any point leaves a base readers take:
//   1. the text at the end of the .jdt;
//   2. the header with its subfields at the end of the .jhr;
//   3. the index record after the last one (both files synced before it:
//      from here on the message is reachable);
//   4. the fixed header: active count and modification counter one up.
// A failed write undoes what was done and leaves the base as it was.
//
// Recovery. Opening the base completes or undoes, under its lock, what a killed
// append left: a part of an index record is cut off; an index record whose
// message the active count misses by one (killed before step 4) is counted;
// a header (or its first part) after the last header, for the next message
// number, that no record points to is cut off, and so are text bytes after the
// last text any header points to. Any other damage is refused with what is
// wrong, and the base is left byte for byte.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"
#include "platform/file.h"

namespace pellox::jam {

inline constexpr size_t FIXED_HEADER = 1024;
inline constexpr size_t MSG_HEADER = 76;
inline constexpr size_t INDEX_RECORD = 8;
inline constexpr uint32_t NONE = 0xFFFFFFFFu;  // no CRC, no password, a deleted index record

// Attribute bits (not those of *.MSG).
enum : uint32_t {
  ATTR_LOCAL = 0x1,
  ATTR_INTRANSIT = 0x2,
  ATTR_PRIVATE = 0x4,
  ATTR_READ = 0x8,
  ATTR_SENT = 0x10,
  ATTR_KILLSENT = 0x20,
  ATTR_HOLD = 0x80,
  ATTR_CRASH = 0x100,
  ATTR_IMMEDIATE = 0x200,
  ATTR_DIRECT = 0x400,
  ATTR_FILEATTACH = 0x2000,
  ATTR_FILEREQUEST = 0x1000,
  ATTR_RECEIPTREQ = 0x10000,
  ATTR_TYPEECHO = 0x01000000,
  ATTR_TYPENET = 0x02000000,
  ATTR_DELETED = 0x80000000,
};

// Subfield types.
enum : uint16_t {
  SF_OADDRESS = 0,
  SF_DADDRESS = 1,
  SF_SENDERNAME = 2,
  SF_RECEIVERNAME = 3,
  SF_MSGID = 4,
  SF_REPLYID = 5,
  SF_SUBJECT = 6,
  SF_PID = 7,
  SF_TRACE = 8,
  SF_FTSKLUDGE = 2000,
  SF_SEENBY2D = 2001,
  SF_PATH2D = 2002,
  SF_FLAGS = 2003,
  SF_TZUTCINFO = 2004,
};

// The CRC of a string: lower-cased (A-Z only), reflected CRC-32 from
// 0xFFFFFFFF, not inverted at the end.
uint32_t jam_crc(std::string_view s);
// A local time as the base stores dates: its wall-clock reading counted as UTC.
uint32_t jam_date(const std::tm& local);

struct FixedHeader {
  uint32_t date_created = 0;
  uint32_t mod_counter = 1;
  uint32_t active = 0;
  uint32_t password_crc = NONE;
  uint32_t base_msg_num = 1;
  std::string reserved = std::string(1000, '\0');
};
std::string encode_fixed_header(const FixedHeader& h);
// false when fewer than 1024 bytes or no signature.
bool decode_fixed_header(std::string_view bytes, FixedHeader& h);

struct Subfield {
  uint16_t id = 0;
  std::string data;
  bool operator==(const Subfield&) const = default;
};

struct MessageHeader {
  uint32_t times_read = 0;
  uint32_t msgid_crc = NONE, reply_crc = NONE;
  uint32_t reply_to = 0, reply_1st = 0, reply_next = 0;
  uint32_t date_written = 0, date_received = 0, date_processed = 0;
  uint32_t message_number = 0;
  uint32_t attr = 0, attr2 = 0;
  uint32_t txt_offset = 0, txt_len = 0;
  uint32_t password_crc = NONE;
  uint32_t cost = 0;
  std::vector<Subfield> subfields;
  // The data of the first subfield of type id, "" when none.
  std::string field(uint16_t id) const;
};
// The 76 bytes and the subfields (the subfield length counted from them).
std::string encode_message_header(const MessageHeader& h);

// A message to append.
struct NewMessage {
  bool netmail = false;
  uint32_t attr = 0;  // further bits; LOCAL and the type bit are always set, SENT never
  std::string from, to, subject;
  std::string orig;   // our address as text ("2:5020/1042.5")
  std::string dest;   // netmail: the recipient's address
  std::tm written{};  // local time
  std::tm processed{};
  // Control fields each starting with Ctrl-A, whatever line ends follow them.
  std::string control;
  // The body. LF or CR LF line ends become CR; lines starting with Ctrl-A and
  // SEEN-BY lines are taken out into subfields; a final CR is added.
  std::string text;
};

// The header (number and text place not yet set) and text an append writes.
struct Encoded {
  MessageHeader header;
  std::string text;
};
Encoded encode_message(const NewMessage& m);

// ---- reading ----------------------------------------------------------------

struct Message {
  uint32_t number = 0;
  uint32_t offset = 0;     // of the header in the .jhr
  uint32_t index_crc = 0;  // from the index
  MessageHeader header;
  std::string text;
};

// What the reader found. Deleted index records are counted, not listed.
struct Base {
  FixedHeader header;
  std::vector<Message> messages;
  uint32_t deleted = 0;
  std::string error;  // empty when all holds, else the first problem found
};

// Reads a base from the bytes of its files. Always checked: signatures,
// BaseMsgNum, index size, each record's header inside the .jhr with its
// message number, subfields that fill their length, texts inside the .jdt,
// the active count, the .jlr size. strict adds what our writer guarantees:
// no password, index and MSGID/REPLY CRCs, one sender, recipient and subject,
// exactly one type bit, netmail with one origin and destination address,
// CR-only texts without Ctrl-A or SEEN-BY lines, and headers and texts that
// tile their files.
Base read_base(std::string_view jhr, std::string_view jdt, std::string_view jdx, std::string_view jlr,
               bool strict);

// ---- writing ----------------------------------------------------------------

// An open base, locked until close(). open() creates a missing base when asked
// (the four files; the .jhr, which makes it a base, appearing whole last),
// takes the lock waiting up to wait_ms (KIT_LOCKED after), recovers what a
// killed append left and checks the base (KIT_DEFECTIVE with problem() saying
// what is wrong; the files are then left as they were).
class Area {
 public:
  Area() = default;
  ~Area() { (void)close(); }
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  msgapi::KitResult open(const std::string& path, bool create, unsigned wait_ms, const std::tm& now);
  // Appends one message; number receives its message number.
  msgapi::KitResult append(const NewMessage& m, uint32_t* number = nullptr);
  msgapi::KitResult close();
  const std::string& problem() const { return problem_; }

 private:
  msgapi::KitResult load();
  msgapi::KitResult refuse(std::string why);

  platform::File jhr_, jdt_, jdx_;
  FixedHeader h_;
  std::string problem_;
  uint64_t jhr_size_ = 0, jdt_size_ = 0;
  uint32_t records_ = 0;
};

// Which of msgids (the text after "MSGID: ") a message of the base at path
// carries, read under the base's lock. A missing base holds none.
msgapi::MsgidLookup find_msgids(const std::string& path, const std::vector<std::string>& msgids,
                                unsigned wait_ms);
// The same, marking what it finds in scan.
msgapi::KitResult scan_msgids(const std::string& path, msgapi::MsgidScan& scan, unsigned wait_ms);

// The JAM writer behind the message-base interface: the header's *.MSG
// attribute bits become JAM bits, the message's echomail flag chooses
// echomail (the origin address only) or netmail (origin and destination);
// a damaged base is reported at level 0 with what is wrong (KIT_REPORTED).
std::unique_ptr<msgapi::MessageBase> make_jam_base();

}  // namespace pellox::jam
