#include "msgbase/hudson.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/output.h"
#include "log/paths.h"
#include "base/state.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox::hudson {

namespace {

constexpr const char* kNames[FILE_COUNT] = {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msginfo.bbs", "msgtxt.bbs"};

// The lock: the two bytes just past the information record.
constexpr int64_t kLockStart = kInfoSize;
constexpr int64_t kLockLength = 2;

std::string_view as_text(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

std::string format_tm(const char* pattern, const std::tm& when) {
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, pattern, &when);
  return std::string(buf, n);
}

void report_error(const char* form, const std::string& path, int err) {
  report(0, form, path.c_str(), err, platform::errno_text(err).c_str());
}

void report_check(Check c) {
  switch (c) {
    case Check::WrongSize: report(0, "Hudson base index files have wrong size. Run fix utility!"); break;
    case Check::PartialBlock: report(0, "MSGTXT.BBS does not end on a whole text block. Run fix utility!"); break;
    case Check::TooLarge: report(0, "MSGTXT.BBS is dangerously large. Skipped posting message!"); break;
    case Check::Ok: break;
  }
}

}  // namespace

const char* file_name(int index) { return index >= 0 && index < FILE_COUNT ? kNames[index] : ""; }

std::array<uint8_t, kInfoSize> encode_info(const Info& info) {
  std::array<uint8_t, kInfoSize> r{};
  put16(r, info::kLow.offset, info.low);
  put16(r, info::kHigh.offset, info.high);
  put16(r, info::kTotal.offset, info.total);
  for (unsigned b = 0; b < kBoards; ++b) put16(r, info::kBoards.offset + 2 * b, info.board[b]);
  return r;
}

Info decode_info(std::span<const uint8_t, kInfoSize> bytes) {
  Info info;
  info.low = get16(bytes, info::kLow);
  info.high = get16(bytes, info::kHigh);
  info.total = get16(bytes, info::kTotal);
  for (unsigned b = 0; b < kBoards; ++b) info.board[b] = get16(bytes, info::kBoards.offset + 2 * b);
  return info;
}

std::array<uint8_t, kHeaderSize> encode_header(const Header& h) {
  std::array<uint8_t, kHeaderSize> r{};
  put16(r, hdr::kNumber.offset, h.number);
  put16(r, hdr::kFirstBlock.offset, h.first_block);
  put16(r, hdr::kBlockCount.offset, h.block_count);
  put16(r, hdr::kDestNet.offset, h.dest_net);
  put16(r, hdr::kDestNode.offset, h.dest_node);
  put16(r, hdr::kOrigNet.offset, h.orig_net);
  put16(r, hdr::kOrigNode.offset, h.orig_node);
  put8(r, hdr::kDestZone.offset, h.dest_zone);
  put8(r, hdr::kOrigZone.offset, h.orig_zone);
  put8(r, hdr::kAttrib.offset, h.attrib);
  put8(r, hdr::kNetAttrib.offset, h.net_attrib);
  put8(r, hdr::kBoard.offset, h.board);
  put_counted(r, hdr::kTime, h.time);
  put_counted(r, hdr::kDate, h.date);
  put_counted(r, hdr::kTo, h.to);
  put_counted(r, hdr::kFrom, h.from);
  put_counted(r, hdr::kSubject, h.subject);
  return r;
}

std::array<uint8_t, kIndexSize> encode_index(uint16_t number, uint8_t board) {
  std::array<uint8_t, kIndexSize> r{};
  put16(r, idx::kNumber.offset, number);
  put8(r, idx::kBoard.offset, board);
  return r;
}

std::array<uint8_t, kToIndexSize> encode_to_index(std::string_view name) {
  std::array<uint8_t, kToIndexSize> r{};
  put_counted(r, toidx::kName, name);
  return r;
}

std::string post_time(const std::tm& when) { return format_tm("%H:%M", when); }
std::string post_date(const std::tm& when) { return format_tm("%m-%d-%y", when); }

Check check_sizes(const Sizes& s) {
  // A partial record left by a crashed writer or a full disk would shift every
  // later record, so it counts as a wrong size as unequal counts do.
  if (s.hdr % kHeaderSize || s.idx % kIndexSize || s.toidx % kToIndexSize) return Check::WrongSize;
  uint64_t messages = s.hdr / kHeaderSize;
  if (s.idx / kIndexSize != messages || s.toidx / kToIndexSize != messages) return Check::WrongSize;
  if (s.info != 0 && s.info != kInfoSize && s.info != 2 * kInfoSize) return Check::WrongSize;
  if (s.txt % kBlockSize) return Check::PartialBlock;
  if (s.txt / kBlockSize > kMaxTextBlocks) return Check::TooLarge;
  return Check::Ok;
}

void TextBlocks::append(std::string_view text) {
  size_t start = text_.size();
  text_.append(text);
  for (size_t i = start; i < text_.size(); ++i)
    if (text_[i] == '\n') text_[i] = '\r';
}

std::string TextBlocks::bytes() const {
  std::string out(count() * kBlockSize, '\0');
  for (size_t b = 0, pos = 0; pos < text_.size(); ++b, pos += kBlockText) {
    size_t n = std::min(kBlockText, text_.size() - pos);
    out[b * kBlockSize] = static_cast<char>(n);
    std::memcpy(&out[b * kBlockSize + 1], text_.data() + pos, n);
  }
  return out;
}

// ---- the open base ------------------------------------------------------------

Base::Base() = default;
Base::~Base() { close(); }

void Base::close() {
  for (auto& f : files_) {
    if (f) (void)f->close();  // every write was flushed and checked before
    f.reset();
  }
}

bool Base::sizes(Sizes& s) {
  uint64_t* out[FILE_COUNT] = {&s.hdr, &s.idx, &s.toidx, &s.info, &s.txt};
  for (int i = 0; i < FILE_COUNT; ++i) {
    if (files_[i]) {
      int64_t n = files_[i]->size();
      if (n < 0) return false;
      *out[i] = static_cast<uint64_t>(n);
      continue;
    }
    platform::DosEntry entry;
    errno = 0;
    if (platform::stat_entry(path(i), entry)) {
      *out[i] = entry.size;
    } else if (errno == ENOENT) {
      *out[i] = 0;
    } else {
      return false;
    }
  }
  return true;
}

bool Base::open(const std::string& dir, unsigned wait_ms) {
  close();
  dir_ = dir;
  const std::string info_path = path(INFO);
  if (!platform::is_file(info_path)) {
    // Only a base without messages may lack its information record; checked
    // before the lock file is created, so that a damaged base stays untouched.
    Sizes s;
    if (!sizes(s)) {
      report_error("Can't open \"%s\"! Error no.%i: %s", dir_, errno);
      return false;
    }
    Check c = check_sizes(s);
    if (c != Check::Ok) {
      report_check(c);
      return false;
    }
    if (s.hdr != 0) {
      report_error("Can't open \"%s\"! Error no.%i: %s", info_path, ENOENT);
      return false;
    }
    // A new base's information record appears whole, never empty.
    if (!msgapi::create_whole(dir_, info_path, as_text(encode_info(Info{}).data(), kInfoSize)) && errno != EEXIST) {
      report_error("Can't create \"%s\"! Error no.%i: %s", info_path, errno);
      return false;
    }
  }
  // Before the lock: a temporary file of ours may be a second name of
  // msginfo.bbs itself, which the lock would keep us from taking.
  msgapi::remove_stale_temps(dir_);
  auto info = std::make_unique<platform::File>();
  if (!info->open(info_path, platform::Access::Update, platform::Share::None, false)) {
    report_error("Can't open \"%s\"! Error no.%i: %s", info_path, errno);
    return false;
  }
  if (!info->lock_range(kLockStart, kLockLength, wait_ms)) {
    if (errno == EACCES)
      report(0, "Hudson message base in \"%s\" is locked by another program. Skipped posting message!", dir_.c_str());
    else
      report_error("Can't lock \"%s\"! Error no.%i: %s", info_path, errno);
    return false;
  }
  files_[INFO] = std::move(info);
  // Under the lock: what a killed run of ours left is undone, then the base
  // is checked again, before the caller does anything for the message (such
  // as handing out its MSGID numbers).
  Sizes s;
  if (!recover() || !sizes(s)) {
    report_error("Can't open \"%s\"! Error no.%i: %s", dir_, errno ? errno : EIO);
    close();
    return false;
  }
  if (Check c = check_sizes(s); c != Check::Ok) {
    report_check(c);
    close();
    return false;
  }
  if (!check_text(s)) {
    close();
    return false;
  }
  return true;
}

// ---- recovery ------------------------------------------------------------------

namespace {

// The first text block of every message we write: our MSGID line, then our
// PID line. A block the file ends in (cut) may show only the first part of
// them.
bool our_first_block(std::string_view block, bool cut) {
  if (block.empty()) return false;
  const size_t len = std::min<size_t>(static_cast<uint8_t>(block[0]), kBlockText);
  if (len == 0) return false;
  const std::string_view text = block.substr(1, len);
  cut = cut && text.size() < len;  // the file ends inside the text
  constexpr std::string_view kMsgid = "\x01MSGID: ";
  if (text.size() < kMsgid.size()) return cut && kMsgid.substr(0, text.size()) == text;
  if (text.substr(0, kMsgid.size()) != kMsgid) return false;
  const size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return cut;
  const std::string pid = std::string("\x01PID: ") + kProgramTitle;
  const std::string_view rest = text.substr(cr + 1);
  if (rest.size() < pid.size()) return cut && pid.compare(0, rest.size(), rest) == 0;
  return rest.substr(0, pid.size()) == pid;
}

}  // namespace

bool Base::read_whole(int index, uint64_t size, std::string& out) {
  out.clear();
  if (size == 0) return true;
  platform::File f;
  if (!f.open(path(index), platform::Access::Read, platform::Share::None, false)) return false;
  out.assign(static_cast<size_t>(size), '\0');
  out.resize(f.read(out.data(), out.size()));
  (void)f.close();  // read only
  return true;
}

std::string Base::read_block(uint64_t block) {
  platform::File f;
  std::string out(kBlockSize, '\0');
  if (!f.open(path(TXT), platform::Access::Read, platform::Share::None, false) ||
      !f.seek(static_cast<int64_t>(block * kBlockSize)))
    return {};
  out.resize(f.read(out.data(), out.size()));
  (void)f.close();  // read only
  return out;
}

// The states an append of ours leaves when it is cut short (a kill, or a
// failure whose undo was cut short in turn), on a base whose information
// record counts n messages with the highest number high:
//   a. text blocks after the text the headers own, starting with our first
//      block (partial, the last block even cut inside);
//   b. those blocks whole, and a header record (whole or partial) for message
//      no. high + 1 whose text they are (first block and count, as far as
//      the record holds them);
//   c. b, and a recipient index record, whole or partial;
//   d. c, and an index record for the message, whole or partial;
//   and, for a new base, c or d with an information record of 0 bytes (an
//   earlier version created it empty before the first message).
// Each is undone in the reverse order of the append (index records, header,
// text), which leaves the base as it was before; a new base gets its empty
// information record. Anything else is not ours and stays as it is (the
// checks after this refuse it).
bool Base::recover() {
  errno = 0;
  Sizes s;
  if (!sizes(s)) return false;
  std::string info_bytes, headers;
  if (!read_whole(INFO, std::min<uint64_t>(s.info, kInfoSize), info_bytes)) return false;
  // More headers than 16-bit numbers allow is no base of ours.
  if (s.hdr > (uint64_t{kHighestNumber} + 1) * kHeaderSize) return true;
  if (!read_whole(HDR, s.hdr, headers)) return false;
  if (headers.size() != s.hdr) return true;  // changed under the lock: not ours to mend

  const bool have_info = info_bytes.size() == kInfoSize;
  if (!have_info && s.info != 0) return true;
  const uint16_t high = have_info ? get16(info_bytes, info::kHigh) : 0;
  const uint64_t H = s.hdr / kHeaderSize, T = s.toidx / kToIndexSize, I = s.idx / kIndexSize;
  const bool whole = s.hdr % kHeaderSize == 0 && s.toidx % kToIndexSize == 0 && s.idx % kIndexSize == 0;
  const uint64_t blocks = s.txt / kBlockSize;

  // The record a cut append was writing, when the sizes are one of b to d.
  bool pending = false;
  uint64_t p = 0;
  if (whole && H == T && T == I) {
    p = H;  // all records whole: d with its index record whole, or none pending
    if (H > 0) {
      const std::string_view last = std::string_view(headers).substr((H - 1) * kHeaderSize, kHeaderSize);
      if (get16(last, hdr::kNumber) > high) {
        pending = true;
        p = H - 1;
      }
    }
  } else {
    // b to d: the header record p begun, each later record only once the one
    // before it is whole.
    p = I;
    const bool header_whole = s.hdr == (p + 1) * kHeaderSize;
    const bool shape = s.hdr > p * kHeaderSize && s.hdr <= (p + 1) * kHeaderSize &&
                       s.toidx >= p * kToIndexSize && s.toidx <= (p + 1) * kToIndexSize &&
                       (s.toidx == p * kToIndexSize || header_whole) &&
                       (s.idx == p * kIndexSize || (header_whole && s.toidx == (p + 1) * kToIndexSize));
    if (!shape) return true;  // record counts no append of ours leaves
    pending = true;
  }
  if (!have_info && p > 0) return true;

  // Where the text the committed headers own ends.
  uint64_t owned = 0;
  for (uint64_t i = 0; i < p; ++i) {
    const std::string_view h = std::string_view(headers).substr(i * kHeaderSize, kHeaderSize);
    if (get16(h, hdr::kBlockCount) > 0)
      owned = std::max<uint64_t>(owned, uint64_t{get16(h, hdr::kFirstBlock)} + get16(h, hdr::kBlockCount));
  }

  // Where our text starts: after the owned text, or where our header says.
  uint64_t text_from = owned;
  if (pending) {
    const std::string_view h = std::string_view(headers).substr(p * kHeaderSize);
    if (h.size() >= 2 && get16(h, hdr::kNumber) != high + 1) return true;
    if (h.size() > hdr::kAttrib.offset && (static_cast<uint8_t>(h[hdr::kAttrib.offset]) & 1)) return true;  // deleted
    if (s.idx >= (p + 1) * kIndexSize) {
      std::string index;
      if (!read_whole(IDX, s.idx, index)) return false;
      if (index.size() < (p + 1) * kIndexSize || get16(index, p * kIndexSize) != get16(h, hdr::kNumber)) return true;
    }
    if (h.size() >= hdr::kBlockCount.end()) {
      const uint64_t first = get16(h, hdr::kFirstBlock), count = get16(h, hdr::kBlockCount);
      // The header is written once its text is whole.
      if (s.txt % kBlockSize != 0 || first + count != blocks || first < owned) return true;
      text_from = first;
    }
  }
  const bool text_ours = text_from * kBlockSize < s.txt &&
                         our_first_block(read_block(text_from), s.txt < (text_from + 1) * kBlockSize);
  if (!text_ours) {
    // A new base left with its information record empty and nothing else.
    if (!pending && s.info == 0 && s.hdr == 0 && s.idx == 0 && s.toidx == 0 && s.txt == 0) return write_info(Info{});
    return true;
  }

  // A whole first message under an information record of 0 bytes: a killed
  // first append of an earlier version, or a base whose record was lost. The
  // message stays and the record counts it: undoing it could delete a message
  // that was posted (a run of ours then finds its MSGID and posts it no more).
  if (!have_info && whole && H == 1 && T == 1 && I == 1) {
    const std::string_view h = std::string_view(headers).substr(0, kHeaderSize);
    const uint8_t board = static_cast<uint8_t>(h[hdr::kBoard.offset]);
    if (board < 1 || board > kBoards) return true;  // not ours: the checks refuse it
    Info info;
    info.low = info.high = get16(h, hdr::kNumber);
    info.total = 1;
    info.board[board - 1] = 1;
    if (!write_info(info)) return false;
    report(1, "Hudson base in \"%s\": its empty information record now counts message no.%u.", dir_.c_str(),
           static_cast<unsigned>(info.high));
    return true;
  }

  // Undo, in the reverse order of the append.
  const std::pair<int, uint64_t> cuts[] = {
      {IDX, p * kIndexSize}, {TOIDX, p * kToIndexSize}, {HDR, p * kHeaderSize}, {TXT, text_from * kBlockSize}};
  const uint64_t now[] = {s.idx, s.toidx, s.hdr, s.txt};
  for (size_t k = 0; k < 4; ++k) {
    auto [index, size] = cuts[k];
    if (now[k] == size) continue;
    platform::File f;
    if (!f.open(path(index), platform::Access::ReadWrite, platform::Share::None, false) ||
        !f.truncate(static_cast<int64_t>(size)) || !f.sync()) {
      int err = errno;
      (void)f.close();  // reported below
      errno = err;
      return false;
    }
    (void)f.close();  // synced
  }
  report(1, "Hudson base in \"%s\": undid the unfinished message no.%u of a run that was killed.", dir_.c_str(),
         static_cast<unsigned>(high + 1));
  if (!have_info && p == 0) return write_info(Info{});
  return true;
}

bool Base::write_info(const Info& info) {
  const auto record = encode_info(info);
  platform::File& f = *files_[INFO];
  if (!f.seek(0) || !f.write(as_text(record.data(), record.size())) || !f.sync()) return false;
  return true;
}

// The text the headers own must lie within msgtxt.bbs: else the next message
// would be written into blocks an old header still owns.
bool Base::check_text(const Sizes& s) {
  std::string headers;
  if (!read_whole(HDR, s.hdr, headers)) {
    report_error("Can't read \"%s\"! Error no.%i: %s", path(HDR), errno);
    return false;
  }
  uint64_t owned = 0;
  for (size_t at = 0; at + kHeaderSize <= headers.size(); at += kHeaderSize) {
    const std::string_view h = std::string_view(headers).substr(at, kHeaderSize);
    if (get16(h, hdr::kBlockCount) > 0)
      owned = std::max<uint64_t>(owned, uint64_t{get16(h, hdr::kFirstBlock)} + get16(h, hdr::kBlockCount));
  }
  if (owned * kBlockSize > s.txt) {
    report(0, "MSGTXT.BBS holds %llu text blocks, its headers own %llu. Run fix utility!",
           static_cast<unsigned long long>(s.txt / kBlockSize), static_cast<unsigned long long>(owned));
    return false;
  }
  return true;
}

bool Base::open_files() {
  for (int i : {HDR, IDX, TOIDX, TXT}) {
    if (files_[i]) continue;
    auto f = std::make_unique<platform::File>();
    if (!f->open(path(i), platform::Access::Update, platform::Share::None, false)) {
      report_error("Can't open \"%s\"! Error no.%i: %s", path(i), errno);
      return false;
    }
    files_[i] = std::move(f);
  }
  return true;
}

bool Base::read_info(std::array<uint8_t, kInfoSize>& bytes, const Sizes& s) {
  platform::File& f = *files_[INFO];
  errno = 0;
  if (!f.seek(0) || f.read(bytes.data(), bytes.size()) != bytes.size()) {
    // A short read of a file the size check admitted: it is empty.
    report_error("Can't read \"%s\"! Error no.%i: %s", path(INFO), errno ? errno : (s.info ? EIO : ENODATA));
    return false;
  }
  return true;
}

bool Base::last_index_number(const Sizes& s, uint16_t& number) {
  if (s.idx < kIndexSize) return false;
  uint8_t rec[kIndexSize];
  platform::File own;
  platform::File* f = files_[IDX].get();
  if (!f) {
    if (!own.open(path(IDX), platform::Access::Read, platform::Share::None, false)) return false;
    f = &own;
  }
  if (!f->seek(static_cast<int64_t>(s.idx - kIndexSize)) || f->read(rec, sizeof rec) != sizeof rec) return false;
  number = get16(rec, idx::kNumber);
  return true;
}

bool Base::undo(const Sizes& before, const std::array<uint8_t, kInfoSize>* old_info) {
  // In the reverse order of the append, so that an undo cut short in turn
  // leaves a state the recovery step knows.
  bool ok = true;
  platform::File& info = *files_[INFO];
  // When the old information record cannot be put back (a full disk refuses
  // even this write), the record may count the new message: its records
  // stay, so that the base holds it whole, or the next open's recovery undoes
  // it as an interrupted append.
  if (old_info && !(info.seek(0) && info.write(as_text(old_info->data(), old_info->size())) && info.flush()))
    return false;
  if (info.size() != static_cast<int64_t>(before.info)) ok = info.truncate(static_cast<int64_t>(before.info)) && ok;
  const std::pair<int, uint64_t> cuts[] = {{IDX, before.idx}, {TOIDX, before.toidx}, {HDR, before.hdr}, {TXT, before.txt}};
  for (auto [i, size] : cuts)
    if (files_[i] && files_[i]->size() != static_cast<int64_t>(size))
      ok = files_[i]->truncate(static_cast<int64_t>(size)) && ok;
  if (!ok)
    report(0, "Hudson base in \"%s\" could not be put back after a failed write. Run fix utility!", dir_.c_str());
  return ok;
}

bool Base::append(const Message& m) {
  if (!files_[INFO]) {
    errno = EBADF;
    report_error("Can't write \"%s\"! Error no.%i: %s", path(INFO), errno);
    return false;
  }
  Sizes before;
  if (!sizes(before)) {
    report_error("Can't open \"%s\"! Error no.%i: %s", dir_, errno);
    return false;
  }
  Check c = check_sizes(before);
  if (c != Check::Ok) {
    report_check(c);
    return false;
  }
  if (m.board < 1 || m.board > kBoards) {
    report(0, "Hudson board no.%u is out of range (1 to %u). Skipped posting message!", m.board, kBoards);
    return false;
  }
  // A base without messages gets a new information record; the old one, if
  // any, is kept for undoing a failed write.
  const bool fresh = before.hdr == 0;
  const bool had_info = before.info >= kInfoSize;
  std::array<uint8_t, kInfoSize> old_info{};
  if ((had_info || !fresh) && !read_info(old_info, before)) return false;
  Info info = fresh ? Info{} : decode_info(old_info);
  if (!fresh) {
    uint16_t last = 0;
    if (last_index_number(before, last) && last != kDeletedNumber && last > info.high) {
      report(0, "Hudson base information record is behind its index (highest no.%u, last indexed no.%u). Run fix utility!",
             info.high, last);
      return false;
    }
    // Deleted messages keep their records, so the count may be below the
    // records, never above: the index would be shorter than the messages.
    const uint64_t records = before.hdr / kHeaderSize;
    if (info.total > records) {
      report(0, "Hudson base information record counts %u messages, its index holds %llu. Run fix utility!",
             info.total, static_cast<unsigned long long>(records));
      return false;
    }
    // Above is the index's deleted mark, then a wrap to 0 (never a valid number).
    if (info.high >= kHighestNumber) {
      report(0, "Hudson base message numbers used up (highest no.%u). Renumber the base! Skipped posting message!",
             info.high);
      return false;
    }
  }

  TextBlocks blocks;
  blocks.append(m.text);
  const uint64_t first_block = before.txt / kBlockSize;
  if (first_block + blocks.count() > 0xFFFF) {
    report_check(Check::TooLarge);
    return false;
  }
  if (!open_files()) return false;

  Header h;
  h.number = static_cast<uint16_t>(info.high + 1);
  h.first_block = static_cast<uint16_t>(first_block);
  h.block_count = static_cast<uint16_t>(blocks.count());
  h.dest_net = m.dest.net;
  h.dest_node = m.dest.node;
  h.orig_net = m.orig.net;
  h.orig_node = m.orig.node;
  h.dest_zone = static_cast<uint8_t>(m.dest.zone & 0xFF);
  h.orig_zone = static_cast<uint8_t>(m.orig.zone & 0xFF);
  h.attrib = m.attrib;
  h.board = static_cast<uint8_t>(m.board);
  h.time = post_time(m.when);
  h.date = post_date(m.when);
  h.to = m.to;
  h.from = m.from;
  h.subject = m.subject;

  info.high = h.number;
  ++info.total;
  ++info.board[m.board - 1];

  auto failed = [&](int index) {
    report_error("Can't write \"%s\"! Error no.%i: %s", path(index), errno);
    // The information record is put back only when its own write failed:
    // before that it still holds what it held.
    undo(before, index == INFO && had_info ? &old_info : nullptr);
    return false;
  };
  auto append_to = [&](int index, uint64_t at, std::string_view data) {
    platform::File& f = *files_[index];
    return f.seek(static_cast<int64_t>(at)) && f.write(data) && f.flush();
  };
  const auto header = encode_header(h);
  const auto to_index = encode_to_index(m.to);
  const auto index = encode_index(h.number, h.board);
  // The text is on disk before a header points to it, and the message
  // before the information record counts it.
  if (!append_to(TXT, before.txt, blocks.bytes())) return failed(TXT);
  if (!files_[TXT]->sync()) return failed(TXT);
  if (!append_to(HDR, before.hdr, as_text(header.data(), header.size()))) return failed(HDR);
  if (!append_to(TOIDX, before.toidx, as_text(to_index.data(), to_index.size()))) return failed(TOIDX);
  if (!append_to(IDX, before.idx, as_text(index.data(), index.size()))) return failed(IDX);
  for (int i : {HDR, TOIDX, IDX})
    if (!files_[i]->sync()) return failed(i);
  const auto record = encode_info(info);
  if (!append_to(INFO, 0, as_text(record.data(), record.size())) || !files_[INFO]->sync()) return failed(INFO);
  if (before.info > kInfoSize && !files_[INFO]->truncate(kInfoSize))
    report_error("Can't write \"%s\"! Error no.%i: %s", path(INFO), errno);  // 812 bytes stay readable
  if (fresh) {
    log_only(0, "Created new message base files in path \"%s\".", dir_.c_str());
    notify_note("Created new message base files in path \"%s\".", dir_.c_str());
  }
  return true;
}

}  // namespace pellox::hudson

// ---- finding messages by their MSGID -------------------------------------------

namespace pellox::hudson {

namespace {

// The control lines stand at the top of a message's text: its first blocks.
constexpr size_t kControlBlocks = 4;

// Bytes of a file the size check admitted; what is missing reads short.
std::string read_span(platform::File& f, uint64_t at, size_t n) {
  std::string out(n, '\0');
  if (!f.seek(static_cast<int64_t>(at))) return {};
  out.resize(f.read(out.data(), n));
  return out;
}

}  // namespace

msgapi::KitResult find_msgids(const std::string& path, msgapi::MsgidScan& scan, unsigned wait_ms) {
  using msgapi::KIT_CANTOPEN;
  using msgapi::KIT_LOCKED;
  std::string dir = path;
  strip_backslashes(dir);
  dir += sep_of(path);
  auto name = [&](int i) { return dir + file_name(i); };
  platform::File info;
  if (!info.open(name(INFO), platform::Access::ReadWrite, platform::Share::None, false))
    return errno == ENOENT ? msgapi::KitResult{} : msgapi::KitResult{KIT_CANTOPEN, errno};
  if (!info.lock_range(kLockStart, kLockLength, wait_ms)) return {errno == EACCES ? KIT_LOCKED : KIT_CANTOPEN, errno};
  const std::string record = read_span(info, 0, kInfoSize);
  if (record.size() < kInfoSize) return {};  // a base being created counts no message
  const uint16_t high = get16(record, info::kHigh);

  uint64_t counts[3] = {0, 0, 0};
  const int files[3] = {HDR, IDX, TOIDX};
  const size_t sizes[3] = {kHeaderSize, kIndexSize, kToIndexSize};
  for (int k = 0; k < 3; ++k) {
    platform::DosEntry entry;
    errno = 0;
    if (platform::stat_entry(name(files[k]), entry, false))
      counts[k] = entry.size / sizes[k];
    else if (errno != ENOENT)
      return {KIT_CANTOPEN, errno};
  }
  const uint64_t records = std::min({counts[0], counts[1], counts[2]});
  if (records == 0) return {};
  platform::File hdr, txt;
  if (!hdr.open(name(HDR), platform::Access::Read, platform::Share::None, false) ||
      !txt.open(name(TXT), platform::Access::Read, platform::Share::None, false))
    return {KIT_CANTOPEN, errno};
  const std::string headers = read_span(hdr, 0, static_cast<size_t>(records) * kHeaderSize);
  std::string text;
  for (size_t i = 0; i < headers.size() / kHeaderSize && !scan.all_found(); ++i) {
    const std::string_view h = std::string_view(headers).substr(i * kHeaderSize, kHeaderSize);
    const uint16_t number = get16(h, hdr::kNumber);
    if (number == 0 || number > high) continue;
    const size_t blocks = std::min<size_t>(get16(h, hdr::kBlockCount), kControlBlocks);
    const std::string raw = read_span(txt, uint64_t{get16(h, hdr::kFirstBlock)} * kBlockSize, blocks * kBlockSize);
    text.clear();
    for (size_t at = 0; at < raw.size(); at += kBlockSize) {
      const size_t len = std::min<size_t>(static_cast<uint8_t>(raw[at]), kBlockText);
      text.append(std::string_view(raw).substr(at + 1, len));
    }
    scan.scan(text);
  }
  return {};
}

// ---- the message-base interface ----------------------------------------------------------

namespace {

using msgapi::KitResult;

FidoAddress fido_address(const msgapi::NetAddress& a) {
  FidoAddress f;
  f.zone = a.zone;
  f.net = a.net;
  f.node = a.node;
  f.point = a.point;
  return f;
}

// The base's directory ending in a separator.
std::string base_dir(const std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path;
  std::string dir = path;
  strip_backslashes(dir);
  return dir + sep_of(path);
}

// Base reports what fails at level 0 itself, in the words sysops know.
class HudsonBase final : public msgapi::MessageBase {
 public:
  ~HudsonBase() override { (void)close(); }

  KitResult open(const std::string& path, bool create, unsigned lock_wait_ms) override {
    if (open_) return {msgapi::KIT_BADARG, EINVAL};
    const std::string dir = base_dir(path);
    if (!create && !platform::is_file(dir + file_name(INFO))) return {msgapi::KIT_CANTOPEN, ENOENT};
    if (!base_.open(dir, lock_wait_ms)) return {msgapi::KIT_REPORTED, 0};
    open_ = true;
    return {};
  }

  // The control lines stand at the top of the text.
  KitResult append(const msgapi::BaseMessage& m) override {
    if (!open_) return {msgapi::KIT_BADARG, EINVAL};
    Message hm;
    hm.board = m.board;
    hm.attrib = static_cast<uint8_t>(m.header.attr & 0xFF);
    hm.dest = fido_address(m.header.dest);
    hm.orig = fido_address(m.header.orig);
    hm.to = m.header.to;
    hm.from = m.header.from;
    hm.subject = m.header.subject;
    hm.text = m.control + m.text;
    hm.when = m.header.written;
    if (!base_.append(hm)) return {msgapi::KIT_REPORTED, 0};
    return {};
  }

  KitResult close() override {
    if (open_) base_.close();
    open_ = false;
    return {};
  }

  KitResult recover(const std::string& path, unsigned lock_wait_ms) override {
    const std::string dir = base_dir(path);
    if (!platform::is_file(dir + file_name(INFO))) {
      if (platform::is_dir(dir)) msgapi::remove_stale_temps(dir);
      return {};
    }
    Base base;
    if (!base.open(dir, lock_wait_ms)) return {msgapi::KIT_DEFECTIVE, EINVAL};
    base.close();
    return {};
  }

  KitResult find_msgids(const std::string& path, msgapi::MsgidScan& scan, unsigned lock_wait_ms) override {
    return hudson::find_msgids(path, scan, lock_wait_ms);
  }

 private:
  Base base_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<msgapi::MessageBase> make_hudson_base() { return std::make_unique<HudsonBase>(); }

}  // namespace pellox::hudson
