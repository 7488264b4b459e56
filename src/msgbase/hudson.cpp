#include "msgbase/hudson.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/output.h"
#include "log/paths.h"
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
  }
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
  // Checked again under the lock, before the caller does anything for the
  // message (such as handing out its MSGID numbers).
  Sizes s;
  if (!sizes(s)) {
    report_error("Can't open \"%s\"! Error no.%i: %s", dir_, errno);
    close();
    return false;
  }
  if (Check c = check_sizes(s); c != Check::Ok) {
    report_check(c);
    close();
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
  bool ok = true;
  const std::pair<int, uint64_t> cuts[] = {{TXT, before.txt}, {HDR, before.hdr}, {TOIDX, before.toidx}, {IDX, before.idx}};
  for (auto [i, size] : cuts)
    if (files_[i] && files_[i]->size() != static_cast<int64_t>(size))
      ok = files_[i]->truncate(static_cast<int64_t>(size)) && ok;
  platform::File& info = *files_[INFO];
  if (old_info) ok = info.seek(0) && info.write(as_text(old_info->data(), old_info->size())) && info.flush() && ok;
  if (info.size() != static_cast<int64_t>(before.info)) ok = info.truncate(static_cast<int64_t>(before.info)) && ok;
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
    undo(before, had_info ? &old_info : nullptr);
    return false;
  };
  auto append_to = [&](int index, uint64_t at, std::string_view data) {
    platform::File& f = *files_[index];
    return f.seek(static_cast<int64_t>(at)) && f.write(data) && f.flush();
  };
  const auto header = encode_header(h);
  const auto to_index = encode_to_index(m.to);
  const auto index = encode_index(h.number, h.board);
  if (!append_to(TXT, before.txt, blocks.bytes())) return failed(TXT);
  if (!append_to(HDR, before.hdr, as_text(header.data(), header.size()))) return failed(HDR);
  if (!append_to(TOIDX, before.toidx, as_text(to_index.data(), to_index.size()))) return failed(TOIDX);
  if (!append_to(IDX, before.idx, as_text(index.data(), index.size()))) return failed(IDX);
  // The message is on disk before the information record counts it.
  for (int i : {TXT, HDR, TOIDX, IDX})
    if (!files_[i]->sync()) return failed(i);
  const auto record = encode_info(info);
  if (!append_to(INFO, 0, as_text(record.data(), record.size()))) return failed(INFO);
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

}  // namespace pellox::hudson
