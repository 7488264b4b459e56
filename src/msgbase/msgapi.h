// Our message-base layer: FTS-0001 stored messages (*.MSG directories) and
// Squish areas (.sqd/.sqi), written in their published formats so that other
// FidoNet software reads what we write.
//
// Use: area_open (creating the area when asked), then per message
// create_message, write (the header with the control text, then the text),
// close; then close the area. A message is stored completely in close() or
// not at all; every call returns a KitResult: the code of what failed (2
// defective Squish base, 3 out of memory, 5 cannot create, others below) and
// the operating system's error.
//
// The control text is taken as the composer builds it: fields that each start
// with Ctrl-A, whatever line ends follow them. *.MSG stores each field as a
// line ended by a carriage return after the INTL/FMPT/TOPT lines this layer
// adds; Squish stores the fields back to back with no line ends.
//
// *.MSG, one file "N.msg" per message (all numbers little-endian):
//     0  36  from, NUL-terminated        36  36  to           72  72  subject
//   144  20  date text "DD Mon YY  HH:MM:SS"                 164   2  times read (0)
//   166   2  destination node   168   2  origin node   170   2  cost (0)
//   172   2  origin net         174   2  destination net
//   176   4  date written (DOS date word, DOS time word)
//   180   4  date arrived       184   2  reply to (0)   186   2  attributes
//   188   2  next reply (0)     190   -  text, ends with one NUL
// A message is written to a temporary file of ours in the directory, synced,
// and then linked to the next free number, which fails when another node took
// that number first (the next one is tried): a message file is complete or
// not there. A killed run leaves at most its temporary file, which the next
// area_open removes.
// Numbering starts at 2; 1.msg keeps the high-water mark of many tossers.
//
// Squish: see squish.h for the records and the order of an append.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


namespace pellox::msgapi {

enum class AreaType { Sdm = 1, Squish = 2 };

// Error codes of the layer (KitResult::code).
enum KitError : int {
  KIT_OK = 0,
  KIT_DEFECTIVE = 2,   // a Squish base whose structures do not hold
  KIT_NOMEM = 3,
  KIT_CANTCREATE = 5,  // the area could not be created
  KIT_CANTOPEN = 6,    // the area could not be opened (or is no area)
  KIT_LOCKED = 7,      // another program held the base's lock too long
  KIT_WRITE = 8,       // a write failed (the base is left as it was)
  KIT_BADARG = 9,      // a call out of order
  KIT_REPORTED = 10,   // failed, and the format reported why at level 0 itself
};

// What a call of the layer did: KIT_OK, or the code of what failed with the
// operating system's error (errno) it met.
struct [[nodiscard]] KitResult {
  int code = KIT_OK;
  int err = 0;
  bool ok() const { return code == KIT_OK; }
  explicit operator bool() const { return ok(); }
};

struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// DOS date and time words, as both formats store them (date word first).
struct DosStamp {
  uint16_t date = 0;  // day | month << 5 | (year - 1980) << 9
  uint16_t time = 0;  // seconds / 2 | minutes << 5 | hours << 11
};
DosStamp dos_stamp(const std::tm& local);
// "DD Mon YY  HH:MM:SS", 19 characters.
std::string fts_date_text(const std::tm& local);

// The header of one message; texts longer than their fields are cut
// (from and to 35 characters, subject 71).
struct MessageHeader {
  uint32_t attr = 0;
  std::string from;
  std::string to;
  std::string subject;
  NetAddress orig;
  NetAddress dest;
  std::tm written{};  // local time
  std::tm arrived{};
};

class Message {
 public:
  virtual ~Message() = default;
  // First call: the header and the control text (text usually empty); later
  // calls append text. total is the length announced for the text.
  KitResult write(const MessageHeader* header, std::string_view text, uint32_t total, std::string_view control);
  // Stores the message; on failure nothing is stored.
  virtual KitResult close() = 0;

 protected:
  bool have_header_ = false;
  MessageHeader header_;
  std::string control_;
  std::string text_;
};

class Area {
 public:
  virtual ~Area() = default;
  virtual std::unique_ptr<Message> create_message() = 0;
  // Closes the area (a Squish base's lock is released).
  virtual KitResult close() = 0;
};

// An opened area, or nothing with what failed.
struct [[nodiscard]] OpenedArea {
  std::unique_ptr<Area> area;
  KitResult result;
};

// Opens the area at path (a *.MSG directory, or a Squish base's path without
// extension); with create it is created when missing. A Squish base is locked
// until the area is closed: other writers wait up to lock_wait_ms, then get
// KIT_LOCKED. Opening first undoes what a killed run of ours left (see
// recover_base).
OpenedArea area_open(const std::string& path, bool create, AreaType type, unsigned lock_wait_ms = 30000);

// ---- *.MSG helpers (also for readers and tests) ------------------------------------

inline constexpr size_t SDM_HEADER_SIZE = 190;

// The stored form of one message: header, the layer's routing lines, the
// control fields as CR-ended lines, the text, one NUL. Netmail only gets the
// INTL/FMPT/TOPT lines when intl is set.
std::string sdm_message_bytes(const MessageHeader& header, std::string_view control, std::string_view text,
                              bool intl);

// A stored message as read back; false for fewer than 190 bytes.
struct StoredMessage {
  std::string from, to, subject, date_text;
  NetAddress orig, dest;  // zones and points from INTL, FMPT and TOPT
  uint16_t attr = 0;
  DosStamp written, arrived;
  std::vector<std::string> control;  // the control lines without Ctrl-A
  std::string text;                  // the rest, up to the first NUL
};
bool parse_stored_message(std::string_view bytes, StoredMessage& out);

// The number of a message file "N.msg" (any case), 1 to 65535; 0 for other names.
unsigned msg_file_number(std::string_view name);
// Highest message number of the *.MSG files among names (any case).
unsigned highest_msg_number(const std::vector<std::string>& names);

// ---- the writers' temporary files and recovery -----------------------------------

// A writer's temporary file in a base's directory: "pellox-RRRRR-N.tmp" (run
// number, then a count), held under an exclusive lock while its writer lives.
// It holds a whole message (*.MSG) or the first record of a new base (Squish,
// Hudson) before that is linked to its name, so that no reader ever sees a
// part of it.
bool is_writer_temp_name(std::string_view name);
// Removes the writer's temporary files in dir (ending in a separator) that no
// live writer holds: what a killed run of ours left. Returns how many.
unsigned remove_stale_temps(const std::string& dir);
// Creates target (in dir, ending in a separator) holding bytes, appearing
// whole: written to a temporary file, synced, then linked to its name. false
// with errno set; EEXIST when target exists (another writer created it).
// Where the file system has no links, target is created and written directly.
bool create_whole(const std::string& dir, const std::string& target, std::string_view bytes);

// ---- finding messages by their MSGID ---------------------------------------------

// What find_msgids() (msgbase/msgbase.h) gives: which of msgids a message of
// the base carries. A MSGID is the text of its
// control line after "MSGID: " (such as "2:5020/1042.0 0badcafe"), compared
// exactly; the line may stand anywhere among the message's control lines.
//
// Only messages the base counts are seen: a *.MSG file under its number, a
// Squish message within num_msg, a Hudson message up to the information
// record's highest number. What a killed append of ours left (that the
// recovery step of the writers undoes) is not a message. The base is read
// under the lock its writers take (waiting up to lock_wait_ms), every record
// bounds-checked; a missing base holds none. Cost: one small read per message
// (its control lines).
struct [[nodiscard]] MsgidLookup {
  KitResult result;         // KIT_OK, else why the base could not be read (found all false)
  std::vector<bool> found;  // found[i] for msgids[i]
};
// The wanted MSGIDs and what a scan found of them.
class MsgidScan {
 public:
  explicit MsgidScan(const std::vector<std::string>& msgids);
  // Marks the MSGIDs that the control lines in text carry: fields starting
  // with Ctrl-A at its start or after a CR, LF, NUL or another field. The
  // text ends at its first NUL.
  void scan(std::string_view text);
  bool all_found() const { return left_ == 0; }
  const std::vector<bool>& found() const { return found_; }

 private:
  std::unordered_multimap<std::string, size_t> wanted_;  // MSGID -> its places in found_
  std::vector<bool> found_;
  size_t left_ = 0;
};

}  // namespace pellox::msgapi
