// Squish message bases: records, the recipient hash, the append and a reader.
//
// "<base>.sqd" begins with the base header; frames follow, each a frame header
// and a payload (message header, control information, text). "<base>.sqi"
// holds one index record per message. All numbers little-endian.
//
// Base header (256 bytes):
//     0  2 len (256)     2  2 reserved     4  4 num_msg    8  4 high_msg (= num_msg)
//    12  4 skip_msg     16  4 high_water  20  4 uid (UMSGID of the next message)
//    24 80 base name    104 4 begin_frame 108 4 last_frame 112 4 free_frame
//   116  4 last_free_frame                120 4 end_frame  124 4 max_msg
//   128  2 keep_days   130  2 sz_sqhdr (28)  132 124 reserved
// Frame header (28 bytes):
//     0  4 id 0xAFAE4453   4 4 next_frame   8 4 prev_frame  12 4 frame_length
//    16  4 msg_length     20 4 ctrl_len    24 2 frame_type (0 message, 1 free)  26 2 reserved
// Message header (238 bytes, at frame + 28):
//     0  4 attr   4 36 from   40 36 to   76 72 subject   148 8 orig (zone, net, node, point)
//   156  8 dest   164 4 date written   168 4 date arrived   172 2 utc offset
//   174  4 reply to   178 36 replies   214 4 umsgid   218 20 FTS date text
// Index record (12 bytes): 0 4 frame offset, 4 4 umsgid, 8 4 recipient hash
//   (bit 31 set when the message has been read).
//
// Sharing: a writer holds a record lock on byte 0 of the .sqd (the byte other
// Squish software locks while it changes a base) for its whole append.
//
// A new base appears whole: its empty index first, then the data file with
// its 256-byte header, written aside, synced and linked to its name.
//
// Order of an append, so that a run killed at any point leaves a base that
// readers accept, the worst outcome being unused space after end_frame:
//   1. the complete new frame (header, message header, control, text) at end_frame;
//   2. the index record at num_msg * 12;
//   3. the old last frame's next_frame;
//   4. the base header (counts, uid, last_frame, end_frame), after a sync of
//      both files, then synced itself: the message counts from here on.
// Before step 4 readers still see the old base: the header's counts and
// end_frame do not reach the new frame. A failed write undoes what was done
// and leaves the base as it was.
//
// Recovery. Opening the base undoes, under its lock, what a killed append of
// ours left before step 4 (see SquishArea::recover: a frame or its first part
// after end_frame with our link back and the next UMSGID, its index record,
// the link to it), so that the data file ends at end_frame again. Bytes after
// end_frame that are not ours stay; a header that does not hold is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"

namespace pellox::msgapi {

inline constexpr size_t SQ_BASE_HEADER = 256;
inline constexpr size_t SQ_FRAME_HEADER = 28;
inline constexpr size_t SQ_MSG_HEADER = 238;
inline constexpr size_t SQ_INDEX_RECORD = 12;
inline constexpr uint32_t SQ_FRAME_ID = 0xAFAE4453u;
inline constexpr uint32_t SQ_ATTR_UID = 0x20000u;

// The recipient hash of the index (without the read bit).
uint32_t squish_hash(std::string_view to);

struct SquishBaseHeader {
  uint32_t num_msg = 0, high_msg = 0, skip_msg = 0, high_water = 0, uid = 1;
  uint32_t begin_frame = 0, last_frame = 0, free_frame = 0, last_free_frame = 0;
  uint32_t end_frame = SQ_BASE_HEADER, max_msg = 0;
  uint16_t len = SQ_BASE_HEADER, keep_days = 0, sz_sqhdr = SQ_FRAME_HEADER;
};
std::string encode_base_header(const SquishBaseHeader& h);
// Reads a base header; false when fewer than 256 bytes are given.
bool decode_base_header(std::string_view bytes, SquishBaseHeader& h);
// Empty when the header holds, else what is wrong with it.
std::string check_base_header(const SquishBaseHeader& h, uint64_t file_size);

// One message as our reader finds it.
struct SquishMessage {
  uint32_t offset = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;   // from the index
  MessageHeader header;
  uint32_t msg_umsgid = 0;
  std::string control;  // the control information as stored
  std::string text;     // the text as stored (up to msg_length)
};

// Reads a whole base (the .sqd and .sqi bytes): the header, then the message
// list from begin_frame (num_msg frames, each checked: inside the data,
// frame id, type, links both ways, lengths) against the index records in
// order. Empty error when all holds; else the first problem with its offset.
struct SquishBase {
  SquishBaseHeader header;
  std::vector<SquishMessage> messages;
  std::string error;
};
SquishBase read_squish_base(std::string_view sqd, std::string_view sqi);

// The MSGIDs carried by the messages the header counts, found through the
// index, under the base's lock.
KitResult find_squish_msgids(const std::string& path, MsgidScan& scan, unsigned lock_wait_ms);

// The writer behind the message-base interface.
std::unique_ptr<MessageBase> make_squish_base();

}  // namespace pellox::msgapi
