#include "msgbase/squish.h"

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "log/paths.h"
#include "base/record.h"
#include "msgbase/control.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "log/output.h"

namespace pellox::msgapi {

uint32_t squish_hash(std::string_view to) {
  uint32_t h = 0;
  for (char ch : to) {
    if (ch == '\0') break;
    uint32_t c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c += 0x20;
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
  return h & 0x7FFFFFFFu;
}

std::string encode_base_header(const SquishBaseHeader& h) {
  std::string b(SQ_BASE_HEADER, '\0');
  put16(b, 0, h.len);
  put32(b, 4, h.num_msg);
  put32(b, 8, h.high_msg);
  put32(b, 12, h.skip_msg);
  put32(b, 16, h.high_water);
  put32(b, 20, h.uid);
  put32(b, 104, h.begin_frame);
  put32(b, 108, h.last_frame);
  put32(b, 112, h.free_frame);
  put32(b, 116, h.last_free_frame);
  put32(b, 120, h.end_frame);
  put32(b, 124, h.max_msg);
  put16(b, 128, h.keep_days);
  put16(b, 130, h.sz_sqhdr);
  return b;
}

bool decode_base_header(std::string_view b, SquishBaseHeader& h) {
  if (b.size() < SQ_BASE_HEADER) return false;
  h.len = get16(b, 0);
  h.num_msg = get32(b, 4);
  h.high_msg = get32(b, 8);
  h.skip_msg = get32(b, 12);
  h.high_water = get32(b, 16);
  h.uid = get32(b, 20);
  h.begin_frame = get32(b, 104);
  h.last_frame = get32(b, 108);
  h.free_frame = get32(b, 112);
  h.last_free_frame = get32(b, 116);
  h.end_frame = get32(b, 120);
  h.max_msg = get32(b, 124);
  h.keep_days = get16(b, 128);
  h.sz_sqhdr = get16(b, 130);
  return true;
}

std::string check_base_header(const SquishBaseHeader& h, uint64_t file_size) {
  if (h.len < SQ_BASE_HEADER || h.len >= 1024) return strfmt("header length %u", h.len);
  if (h.sz_sqhdr != SQ_FRAME_HEADER) return strfmt("frame header size %u", h.sz_sqhdr);
  if (h.num_msg != h.high_msg) return strfmt("%lu messages but highest %lu", (unsigned long)h.num_msg, (unsigned long)h.high_msg);
  if (h.num_msg > 1000000u || static_cast<uint64_t>(h.num_msg) > static_cast<uint64_t>(h.uid) + 1)
    return strfmt("%lu messages with next UMSGID %lu", (unsigned long)h.num_msg, (unsigned long)h.uid);
  if (h.end_frame < h.len || h.end_frame > file_size)
    return strfmt("end of frames %lu outside the data file", (unsigned long)h.end_frame);
  for (uint32_t p : {h.begin_frame, h.last_frame, h.free_frame, h.last_free_frame})
    if (p > h.end_frame) return strfmt("frame pointer %lu beyond the end of frames", (unsigned long)p);
  if ((h.num_msg == 0) != (h.begin_frame == 0) || (h.num_msg == 0) != (h.last_frame == 0))
    return "message list does not match the message count";
  return {};
}

namespace {

// The width of the message header's "to" field (a NUL ends the name in it).
constexpr size_t kToWidth = 36;

std::string encode_message_header(const MessageHeader& m, uint32_t umsgid) {
  std::string b(SQ_MSG_HEADER, '\0');
  put32(b, 0, m.attr | SQ_ATTR_UID);
  put_text(b, 4, 36, m.from);
  put_text(b, 40, kToWidth, m.to);
  put_text(b, 76, 72, m.subject);
  const NetAddress* addrs[] = {&m.orig, &m.dest};
  for (size_t i = 0; i < 2; ++i) {
    put16(b, 148 + i * 8, addrs[i]->zone);
    put16(b, 150 + i * 8, addrs[i]->net);
    put16(b, 152 + i * 8, addrs[i]->node);
    put16(b, 154 + i * 8, addrs[i]->point);
  }
  DosStamp w = dos_stamp(m.written), a = dos_stamp(m.arrived);
  put16(b, 164, w.date);
  put16(b, 166, w.time);
  put16(b, 168, a.date);
  put16(b, 170, a.time);
  put32(b, 214, umsgid);
  put_text(b, 218, 20, fts_date_text(m.written));
  return b;
}

void decode_message_header(std::string_view b, MessageHeader& m, uint32_t& umsgid) {
  m.attr = get32(b, 0);
  m.from = get_text(b, 4, 36);
  m.to = get_text(b, 40, 36);
  m.subject = get_text(b, 76, 72);
  NetAddress* addrs[] = {&m.orig, &m.dest};
  for (size_t i = 0; i < 2; ++i) {
    addrs[i]->zone = get16(b, 148 + i * 8);
    addrs[i]->net = get16(b, 150 + i * 8);
    addrs[i]->node = get16(b, 152 + i * 8);
    addrs[i]->point = get16(b, 154 + i * 8);
  }
  umsgid = get32(b, 214);
}

// What is wrong with the frame header at off (28 bytes in frame) for a base
// with header h, "" when nothing is. The last frame's next link is 0, or
// where an interrupted append was going to put its frame (end_frame or
// beyond); a link back into the frames would make a reader walk in a circle.
std::string check_frame_header(std::string_view frame, uint64_t off, const SquishBaseHeader& h, bool last) {
  if (off < h.len || off + SQ_FRAME_HEADER > h.end_frame || frame.size() < SQ_FRAME_HEADER) return "outside the frames";
  if (get32(frame, 0) != SQ_FRAME_ID) return "no frame id";
  const uint64_t next = get32(frame, 4);
  const uint64_t frame_len = get32(frame, 12), msg_len = get32(frame, 16), ctrl_len = get32(frame, 20);
  if (get16(frame, 24) != 0) return "not a message frame";
  if (msg_len > frame_len || msg_len < SQ_MSG_HEADER + ctrl_len) return "lengths do not fit";
  if (off + SQ_FRAME_HEADER + frame_len > h.end_frame) return "frame runs past the end of frames";
  if (last && next != 0 && next < h.end_frame) return "next frame link broken";
  return {};
}

// What is wrong with index record number i (12 bytes in rec) of a message
// whose frame is at off, "" when nothing is.
std::string check_index_record(std::string_view rec, uint64_t off, const SquishBaseHeader& h) {
  const uint32_t idx_ofs = get32(rec, 0), umsgid = get32(rec, 4);
  if (idx_ofs != off) return strfmt("index points to %lu", (unsigned long)idx_ofs);
  if (umsgid >= h.uid) return strfmt("UMSGID %lu not below the next UMSGID %lu", (unsigned long)umsgid, (unsigned long)h.uid);
  return {};
}

}  // namespace

SquishBase read_squish_base(std::string_view sqd, std::string_view sqi) {
  SquishBase base;
  if (!decode_base_header(sqd, base.header)) {
    base.error = strfmt("data file of %zu bytes has no base header", sqd.size());
    return base;
  }
  const SquishBaseHeader& h = base.header;
  base.error = check_base_header(h, sqd.size());
  if (!base.error.empty()) return base;
  if (sqi.size() / SQ_INDEX_RECORD < h.num_msg) {
    base.error = strfmt("index holds %zu records for %lu messages", sqi.size() / SQ_INDEX_RECORD, (unsigned long)h.num_msg);
    return base;
  }
  uint64_t off = h.begin_frame;
  uint32_t prev = 0;
  for (uint32_t i = 0; i < h.num_msg; ++i) {
    auto fail = [&](const std::string& what) {
      base.error = strfmt("message %lu, frame at offset %llu: ", (unsigned long)(i + 1), (unsigned long long)off) + what;
      return base;
    };
    const bool last = i + 1 == h.num_msg;
    if (off > sqd.size()) return fail("outside the frames");
    if (std::string e = check_frame_header(sqd.substr(off, SQ_FRAME_HEADER), off, h, last); !e.empty()) return fail(e);
    uint32_t next = get32(sqd, off + 4), back = get32(sqd, off + 8);
    uint64_t msg_len = get32(sqd, off + 16), ctrl_len = get32(sqd, off + 20);
    if (back != prev) return fail("previous frame link broken");
    if (std::string e = check_index_record(sqi.substr(i * SQ_INDEX_RECORD, SQ_INDEX_RECORD), off, h); !e.empty())
      return fail(e);
    SquishMessage m;
    m.offset = static_cast<uint32_t>(off);
    m.umsgid = get32(sqi, i * SQ_INDEX_RECORD + 4);
    m.hash = get32(sqi, i * SQ_INDEX_RECORD + 8);
    if (!base.messages.empty() && m.umsgid <= base.messages.back().umsgid) return fail("UMSGIDs out of order");
    std::string_view payload = sqd.substr(off + SQ_FRAME_HEADER, msg_len);
    decode_message_header(payload, m.header, m.msg_umsgid);
    m.control.assign(payload.substr(SQ_MSG_HEADER, ctrl_len));
    m.text.assign(payload.substr(SQ_MSG_HEADER + ctrl_len));
    base.messages.push_back(std::move(m));
    if (last) {
      if (off != h.last_frame) return fail("last frame is not the base's last frame");
      break;
    }
    if (next == 0 || next <= off) return fail("next frame link broken");
    prev = static_cast<uint32_t>(off);
    off = next;
  }
  return base;
}

// ---- writing ----------------------------------------------------------------------------

namespace {

class SquishArea;

class SquishPart final : public Message {
 public:
  explicit SquishPart(SquishArea* area) : area_(area) {}
  KitResult close() override;

 private:
  SquishArea* area_;
  bool closed_ = false;
};

class SquishArea final : public Area {
 public:
  ~SquishArea() override { (void)close(); }
  KitResult open(const std::string& path, bool create, unsigned wait_ms);
  std::unique_ptr<Message> create_message() override { return std::make_unique<SquishPart>(this); }
  KitResult close() override {
    KitResult result;
    if (sqi_.is_open() && !sqi_.close()) result = {KIT_WRITE, errno};
    if (sqd_.is_open() && !sqd_.close() && result.ok()) result = {KIT_WRITE, errno};  // releases the lock
    return result;
  }
  KitResult append(const MessageHeader& header, std::string_view control, std::string_view text);

 private:
  bool recover(uint64_t sqd_size);
  static KitResult fail(int code, int err) { return {code, err}; }
  bool write_at(platform::File& f, int64_t pos, std::string_view bytes) {
    return f.seek(pos) && f.write(bytes) && f.flush();
  }
  bool read_at(platform::File& f, int64_t pos, size_t n, std::string& out) {
    out.assign(n, '\0');
    return f.seek(pos) && f.read(out.data(), n) == n;
  }

  platform::File sqd_, sqi_;
  SquishBaseHeader h_;
};

KitResult SquishArea::open(const std::string& path, bool create, unsigned wait_ms) {
  std::string base = path;
  strip_backslashes(base);
  const std::string sqd = base + ".sqd", sqi = base + ".sqi";
  if (base.empty()) return fail(KIT_CANTOPEN, ENOENT);
  const size_t cut = base.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
  // Before the lock: a temporary file of ours may be a second name of the
  // data file itself, which the lock would keep us from taking.
  remove_stale_temps(dir.empty() ? std::string("./") : dir);
  if (!sqd_.open(sqd, platform::Access::ReadWrite, platform::Share::None, false)) {
    if (errno != ENOENT) return fail(KIT_CANTOPEN, errno);
    if (!create) return fail(KIT_CANTOPEN, ENOENT);
    // A new base appears whole: its empty index first (one left from before
    // stays), then the data file with its header, written aside and linked
    // to its name; another writer creating it meanwhile wins.
    platform::File index;
    if (!index.open(sqi, platform::Access::Create, platform::Share::None, false) && errno != EEXIST)
      return fail(KIT_CANTCREATE, errno);
    if (index.is_open() && !index.close()) return fail(KIT_CANTCREATE, errno);
    if (!create_whole(dir, sqd, encode_base_header(SquishBaseHeader{})) && errno != EEXIST)
      return fail(KIT_CANTCREATE, errno);
    if (!sqd_.open(sqd, platform::Access::ReadWrite, platform::Share::None, false)) return fail(KIT_CANTOPEN, errno);
  }
  if (!sqd_.lock_range(0, 1, wait_ms)) return fail(errno == EACCES ? KIT_LOCKED : KIT_CANTOPEN, errno);

  int64_t size = sqd_.size();
  if (size == 0) {
    // A new base (or one whose creator died before its header was written):
    // the empty header, and an empty index.
    h_ = SquishBaseHeader{};
    if (!write_at(sqd_, 0, encode_base_header(h_)) || !sqd_.sync()) {
      int err = errno;
      (void)sqd_.truncate(0);  // undo of a failed write, which is reported; the next open checks what stays
      return fail(KIT_CANTCREATE, err);
    }
    if (!sqi_.open(sqi, platform::Access::Write, platform::Share::None, false)) return fail(KIT_CANTCREATE, errno);
    return {};
  }
  std::string head;
  if (!read_at(sqd_, 0, SQ_BASE_HEADER, head) || !decode_base_header(head, h_) ||
      !check_base_header(h_, static_cast<uint64_t>(size)).empty())
    return fail(KIT_DEFECTIVE, EINVAL);
  if (!sqi_.open(sqi, platform::Access::ReadWrite, platform::Share::None, false)) {
    if (errno != ENOENT || h_.num_msg != 0) return fail(errno == ENOENT ? KIT_DEFECTIVE : KIT_CANTOPEN, errno);
    if (!sqi_.open(sqi, platform::Access::Write, platform::Share::None, false)) return fail(KIT_CANTCREATE, errno);
  }
  if (sqi_.size() < static_cast<int64_t>(h_.num_msg) * static_cast<int64_t>(SQ_INDEX_RECORD))
    return fail(KIT_DEFECTIVE, EINVAL);
  if (!recover(static_cast<uint64_t>(size))) return fail(KIT_WRITE, errno);
  // What an append builds on: the last frame (its link and where the frames
  // end) and the last index record (its frame and UMSGID).
  if (h_.last_frame != 0) {
    std::string frame, rec;
    if (!read_at(sqd_, h_.last_frame, SQ_FRAME_HEADER, frame) ||
        !check_frame_header(frame, h_.last_frame, h_, true).empty())
      return fail(KIT_DEFECTIVE, EINVAL);
    if (!read_at(sqi_, static_cast<int64_t>(h_.num_msg - 1) * SQ_INDEX_RECORD, SQ_INDEX_RECORD, rec) ||
        !check_index_record(rec, h_.last_frame, h_).empty())
      return fail(KIT_DEFECTIVE, EINVAL);
  }
  return {};
}

// The states an append of ours leaves when it is cut short before the base
// header counts its message (a kill, or an undo cut short in turn):
//   1. after end_frame, the new frame or the first part of it: frame id, no
//      next frame, the last frame as the previous one, a message frame whose
//      message header (as far as it is there) carries the next UMSGID, and
//      nothing after the frame;
//   2. 1 whole, and the index record {end_frame, next UMSGID, hash} (or its
//      first part) just past the num_msg records, nothing after it;
//   3. 2, and the old last frame's next link to end_frame.
// Each is undone in the reverse order (link, index record, frame), which
// leaves the base as the header describes it. Bytes after end_frame that are
// not ours stay (readers pass over them; the next append writes over them).
bool SquishArea::recover(uint64_t sqd_size) {
  const uint64_t end = h_.end_frame;
  if (sqd_size <= end) return true;
  std::string tail;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(sqd_size - end, SQ_FRAME_HEADER + SQ_MSG_HEADER));
  if (!read_at(sqd_, static_cast<int64_t>(end), want, tail)) return false;
  std::string expect(12, '\0');
  put32(expect, 0, SQ_FRAME_ID);
  put32(expect, 8, h_.last_frame);
  if (tail.compare(0, std::min<size_t>(tail.size(), 12), expect, 0, std::min<size_t>(tail.size(), 12)) != 0) return true;
  if (tail.size() >= SQ_FRAME_HEADER) {
    const uint64_t frame_len = get32(tail, 12), msg_len = get32(tail, 16), ctrl_len = get32(tail, 20);
    if (frame_len != msg_len || msg_len < SQ_MSG_HEADER + ctrl_len || get16(tail, 24) != 0 ||
        sqd_size > end + SQ_FRAME_HEADER + frame_len)
      return true;
  }
  if (tail.size() >= SQ_FRAME_HEADER + 218 &&
      (get32(tail, SQ_FRAME_HEADER + 214) != h_.uid || !(get32(tail, SQ_FRAME_HEADER) & SQ_ATTR_UID)))
    return true;

  const int64_t records = static_cast<int64_t>(h_.num_msg) * static_cast<int64_t>(SQ_INDEX_RECORD);
  const int64_t sqi_size = sqi_.size();
  bool index_ours = false;
  if (sqi_size > records && sqi_size <= records + static_cast<int64_t>(SQ_INDEX_RECORD)) {
    std::string rec, mine(8, '\0');
    put32(mine, 0, static_cast<uint32_t>(end));
    put32(mine, 4, h_.uid);
    const size_t n = static_cast<size_t>(sqi_size - records);
    if (!read_at(sqi_, records, n, rec)) return false;
    index_ours = rec.compare(0, std::min<size_t>(n, 8), mine, 0, std::min<size_t>(n, 8)) == 0;
  }
  if (h_.last_frame != 0) {
    std::string link;
    if (!read_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, 4, link)) return false;
    if (get32(link, 0) == end && !(write_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, std::string(4, '\0')) && sqd_.sync()))
      return false;
  }
  if (index_ours && !(sqi_.truncate(records) && sqi_.sync())) return false;
  if (!(sqd_.truncate(static_cast<int64_t>(end)) && sqd_.sync())) return false;
  log_only(1, "Squish base \"%s\": undid the unfinished message of a run that was killed.", sqd_.host_name().c_str());
  return true;
}

KitResult SquishArea::append(const MessageHeader& header, std::string_view control, std::string_view text) {
  if (!sqd_.is_open()) return fail(KIT_BADARG, EBADF);
  std::string ctrl;
  for (const std::string& f : control_fields(control)) ctrl += "\x01" + f;
  const uint64_t payload = SQ_MSG_HEADER + ctrl.size() + text.size();
  const uint64_t frame_at = h_.end_frame;
  if (frame_at + SQ_FRAME_HEADER + payload > 0xFFFFFFFFull) return fail(KIT_WRITE, EFBIG);
  const uint32_t length = static_cast<uint32_t>(payload);
  const uint32_t at = static_cast<uint32_t>(frame_at);
  const int64_t old_sqd_size = sqd_.size(), old_sqi_size = sqi_.size();

  // 1. The complete frame where the frames end.
  std::string frame(SQ_FRAME_HEADER, '\0');
  put32(frame, 0, SQ_FRAME_ID);
  put32(frame, 8, h_.last_frame);
  put32(frame, 12, length);
  put32(frame, 16, length);
  put32(frame, 20, static_cast<uint32_t>(ctrl.size()));
  frame += encode_message_header(header, h_.uid);
  frame += ctrl;
  frame.append(text);
  if (!write_at(sqd_, at, frame)) {
    int err = errno;
    // undo of a failed write, which is reported; the next open checks what stays
    (void)sqd_.truncate(old_sqd_size);
    return fail(KIT_WRITE, err);
  }
  // 2. Its index record.
  std::string rec(SQ_INDEX_RECORD, '\0');
  put32(rec, 0, at);
  put32(rec, 4, h_.uid);
  // The hash of the name as the header stores it (cut to its field), which
  // is what readers hash to find a recipient's mail.
  const std::string_view stored_to = std::string_view(header.to).substr(0, kToWidth - 1);
  put32(rec, 8, squish_hash(stored_to) | ((header.attr & 0x0004u) ? 0x80000000u : 0u));
  if (!write_at(sqi_, static_cast<int64_t>(h_.num_msg) * SQ_INDEX_RECORD, rec)) {
    int err = errno;
    // undo of a failed write, which is reported; the next open checks what stays
    (void)sqi_.truncate(old_sqi_size);
    (void)sqd_.truncate(old_sqd_size);
    return fail(KIT_WRITE, err);
  }
  // 3. The link from the old last frame. What it held (0, or what an
  // interrupted append left) is put back by an undo: a failed write may have
  // landed all the same.
  std::string old_link;
  if (h_.last_frame != 0) {
    std::string link(4, '\0');
    put32(link, 0, at);
    const bool have_old = read_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, 4, old_link);
    if (!have_old || !write_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, link)) {
      int err = have_old ? errno : EIO;
      // undo of a failed write, which is reported; the next open checks what stays
      if (have_old) (void)write_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, old_link);
      (void)sqi_.truncate(old_sqi_size);
      (void)sqd_.truncate(old_sqd_size);
      return fail(KIT_WRITE, err);
    }
  }
  // 4. The base header, once everything it points to is on disk.
  SquishBaseHeader next = h_;
  next.num_msg = h_.num_msg + 1;
  next.high_msg = next.num_msg;
  next.uid = h_.uid + 1;
  next.last_frame = at;
  if (next.begin_frame == 0) next.begin_frame = at;
  next.end_frame = at + SQ_FRAME_HEADER + length;
  const bool synced = sqi_.sync() && sqd_.sync();
  if (!synced || !write_at(sqd_, 0, encode_base_header(next)) || !sqd_.sync()) {
    int err = errno;
    // Once the header was written, the old one first: only once it is back
    // may the rest go. When even that write fails (a full disk), the header
    // may count the new message, so the frame, its index record and the link
    // stay: the base then holds the message whole, or the next open undoes it
    // as an interrupted append.
    if (synced && !write_at(sqd_, 0, encode_base_header(h_))) return fail(KIT_WRITE, err);
    if (h_.last_frame != 0) (void)write_at(sqd_, static_cast<int64_t>(h_.last_frame) + 4, old_link);
    // undo of a failed write, which is reported; the next open checks what stays
    (void)sqi_.truncate(old_sqi_size);
    (void)sqd_.truncate(old_sqd_size);
    return fail(KIT_WRITE, err);
  }
  h_ = next;
  return {};
}

KitResult SquishPart::close() {
  if (closed_) return {};
  closed_ = true;
  if (!have_header_) return {KIT_BADARG, EINVAL};
  return area_->append(header_, control_, text_);
}

}  // namespace

OpenedArea open_squish_area(const std::string& path, bool create, unsigned lock_wait_ms) {
  auto area = std::make_unique<SquishArea>();
  KitResult result = area->open(path, create, lock_wait_ms);
  if (!result) {
    (void)area->close();
    return {nullptr, result};
  }
  return {std::move(area), {}};
}

}  // namespace pellox::msgapi

// ---- finding messages by their MSGID ------------------------------------------------------

namespace pellox::msgapi {

namespace {

// Control information beyond this is no message of ours.
constexpr uint32_t kMaxControl = 65536;

bool read_exact(platform::File& f, uint64_t pos, size_t n, std::string& out) {
  out.assign(n, '\0');
  return f.seek(static_cast<int64_t>(pos)) && f.read(out.data(), n) == n;
}

}  // namespace

// The control information of every message the header counts, found through
// the index; a record or frame that does not hold is passed over (the writer's
// own checks refuse such a base).
KitResult find_squish_msgids(const std::string& path, MsgidScan& scan, unsigned lock_wait_ms) {
  std::string base = path;
  strip_backslashes(base);
  if (base.empty()) return {KIT_CANTOPEN, ENOENT};
  platform::File sqd, sqi;
  if (!sqd.open(base + ".sqd", platform::Access::ReadWrite, platform::Share::None, false))
    return errno == ENOENT ? KitResult{} : KitResult{KIT_CANTOPEN, errno};
  if (!sqd.lock_range(0, 1, lock_wait_ms)) return {errno == EACCES ? KIT_LOCKED : KIT_CANTOPEN, errno};
  const int64_t size = sqd.size();
  if (size < 0) return {KIT_CANTOPEN, errno};
  if (size == 0) return {};  // a base being created holds no message
  std::string bytes;
  SquishBaseHeader h;
  if (!read_exact(sqd, 0, SQ_BASE_HEADER, bytes) || !decode_base_header(bytes, h) ||
      !check_base_header(h, static_cast<uint64_t>(size)).empty())
    return {KIT_DEFECTIVE, EINVAL};
  if (h.num_msg == 0) return {};
  if (!sqi.open(base + ".sqi", platform::Access::Read, platform::Share::None, false))
    return {errno == ENOENT ? KIT_DEFECTIVE : KIT_CANTOPEN, errno};
  std::string index;
  if (!read_exact(sqi, 0, static_cast<size_t>(h.num_msg) * SQ_INDEX_RECORD, index)) return {KIT_DEFECTIVE, EINVAL};
  std::string frame, control;
  for (uint32_t i = 0; i < h.num_msg && !scan.all_found(); ++i) {
    const uint64_t at = get32(index, static_cast<size_t>(i) * SQ_INDEX_RECORD);
    if (at < h.len || at + SQ_FRAME_HEADER > h.end_frame) continue;
    if (!read_exact(sqd, at, SQ_FRAME_HEADER, frame) || get32(frame, 0) != SQ_FRAME_ID) continue;
    const uint64_t msg_len = get32(frame, 16), ctrl_len = get32(frame, 20);
    if (ctrl_len == 0 || ctrl_len > kMaxControl || SQ_MSG_HEADER + ctrl_len > msg_len) continue;
    const uint64_t ctrl_at = at + SQ_FRAME_HEADER + SQ_MSG_HEADER;
    if (ctrl_at + ctrl_len > h.end_frame) continue;
    if (!read_exact(sqd, ctrl_at, static_cast<size_t>(ctrl_len), control)) continue;
    scan.scan(control);
  }
  return {};
}

// ---- the message-base interface ----------------------------------------------------------

namespace {

class SquishMessageBase final : public AreaBase {
 public:
  SquishMessageBase() : AreaBase(AreaType::Squish) {}

  KitResult recover(const std::string& path, unsigned lock_wait_ms) override {
    std::string base = path;
    strip_backslashes(base);
    if (!platform::is_file(base + ".sqd")) {
      // A new base not yet linked to its name: only our temporary file.
      const size_t cut = base.find_last_of("\\/");
      const std::string dir = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
      if (dir.empty() || platform::is_dir(dir)) remove_stale_temps(dir.empty() ? "./" : dir);
      return {};
    }
    OpenedArea opened = area_open(path, false, AreaType::Squish, lock_wait_ms);
    if (!opened.area) return opened.result;
    return opened.area->close();
  }

  KitResult find_msgids(const std::string& path, MsgidScan& scan, unsigned lock_wait_ms) override {
    return find_squish_msgids(path, scan, lock_wait_ms);
  }
};

}  // namespace

std::unique_ptr<MessageBase> make_squish_base() { return std::make_unique<SquishMessageBase>(); }

}  // namespace pellox::msgapi
