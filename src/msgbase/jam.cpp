/*
 * Reads, checks, writes and repairs JAM message bases. A base is a .jhr holding a fixed header and
 * then message headers with their subfields, a .jdt of message texts, a .jdx of index records that
 * point at headers, and a .jlr lastread file. encode_message turns a message into a header and a
 * CR-ended text, and Area appends them in the order text, header, index record, fixed header,
 * syncing the files as it goes. On open, load runs plan_recovery to cut or count what an
 * interrupted append left, and check_loose vets that result before anything is written.
 * scan_msgids reads the same recovered view without writing, read_base adds a strict check of
 * everything the writer produces, and JamBase adapts Area to msgapi::MessageBase.
 */
#include "msgbase/jam.h"

#include <algorithm>
#include <cerrno>

#include "base/record.h"
#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "msgbase/control.h"
#include "platform/fs.h"

namespace pellox::jam {

using msgapi::KIT_CANTCREATE;
using msgapi::KIT_CANTOPEN;
using msgapi::KIT_DEFECTIVE;
using msgapi::KIT_LOCKED;
using msgapi::KIT_WRITE;
using msgapi::KitResult;

namespace {

// The signature starts both the fixed header and every message header; its fourth byte is NUL.
constexpr char kSignature[4] = {'J', 'A', 'M', '\0'};

// Limits of the subfields a writer keeps to.
constexpr size_t kNameLimit = 100;
constexpr size_t kPidLimit = 40;
constexpr size_t kKludgeLimit = 255;

// True only when four bytes exist at at and equal the signature, so a buffer that is too short
// never matches.
bool has_signature(std::string_view b, size_t at) {
  return b.size() >= at + 4 && b.compare(at, 4, std::string_view(kSignature, 4)) == 0;
}

}  // namespace

// CRC-32 over the bytes with ASCII A-Z folded to lowercase and no final inversion, so "Sysop" and
// "SYSOP" give the same value. The index record and the MSGID and REPLY CRCs use it. The table is
// a function-local static, built on the first call.
uint32_t jam_crc(std::string_view s) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : s) {
    uint32_t c = static_cast<unsigned char>(ch);
    // Only ASCII capitals are folded; bytes of 0x80 and above pass unchanged.
    if (c >= 'A' && c <= 'Z') c += 0x20;
    crc = (crc >> 8) ^ table[(crc ^ c) & 0xFF];
  }
  return crc;
}

// Seconds since 1970-01-01 00:00:00 of the broken-down time taken as it stands, with no time zone
// applied. tm_wday, tm_yday and tm_isdst are ignored, and times before 1970 give 0.
uint32_t jam_date(const std::tm& t) {
  // Days since 1970-01-01 of the civil date (proleptic Gregorian calendar).
  int64_t y = static_cast<int64_t>(t.tm_year) + 1900;
  const int64_t m = t.tm_mon + 1;
  // January and February count as months 13 and 14 of the year before, which puts any leap day
  // last. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and days =
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the shifted year, counted from March 1st. For 2000-03-01, m is 3 and doy = (0 + 2) / 5
  // + 0 = 0; with yoe 0 and era 5, days = 730485 - 719468 = 11017.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  const int64_t secs = days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  return secs < 0 ? 0 : static_cast<uint32_t>(secs);
}

// Lays out the signature, then the five 32-bit fields at offsets 4 to 20, then the reserved bytes
// from 24, zero-filled to FIXED_HEADER bytes.
std::string encode_fixed_header(const FixedHeader& h) {
  std::string b(FIXED_HEADER, '\0');
  b.replace(0, 4, kSignature, 4);
  put32(b, 4, h.date_created);
  put32(b, 8, h.mod_counter);
  put32(b, 12, h.active);
  put32(b, 16, h.password_crc);
  put32(b, 20, h.base_msg_num);
  // A short reserved string shrinks b here, and a long one is cut at 1000 bytes; the resize brings
  // b back to exactly FIXED_HEADER bytes either way.
  b.replace(24, 1000, h.reserved.substr(0, 1000));
  b.resize(FIXED_HEADER, '\0');
  return b;
}

// Fails, leaving h untouched, on a buffer shorter than FIXED_HEADER or one without the signature;
// otherwise it fills every field.
bool decode_fixed_header(std::string_view b, FixedHeader& h) {
  if (b.size() < FIXED_HEADER || !has_signature(b, 0)) return false;
  h.date_created = get32(b, 4);
  h.mod_counter = get32(b, 8);
  h.active = get32(b, 12);
  h.password_crc = get32(b, 16);
  h.base_msg_num = get32(b, 20);
  h.reserved.assign(b.substr(24, 1000));
  return true;
}

// Returns the data of the first subfield with this id. An absent field and an empty one both give
// "".
std::string MessageHeader::field(uint16_t id) const {
  for (const Subfield& s : subfields)
    if (s.id == id) return s.data;
  return {};
}

// Writes the fixed MSG_HEADER part, then each subfield in the order of h.subfields as an 8-byte
// head (id at 0, zeros at 2, length at 4) followed by its data. The length stored at 8 counts only
// the subfield bytes, so a header takes MSG_HEADER bytes plus 8 plus the data size of each
// subfield.
std::string encode_message_header(const MessageHeader& h) {
  std::string subs;
  for (const Subfield& s : h.subfields) {
    std::string head(8, '\0');
    put16(head, 0, s.id);
    put32(head, 4, static_cast<uint32_t>(s.data.size()));
    subs += head;
    subs += s.data;
  }
  std::string b(MSG_HEADER, '\0');
  b.replace(0, 4, kSignature, 4);
  // Revision 1 at offset 4; plan_recovery recognises this writer's headers by it.
  put16(b, 4, 1);
  put32(b, 8, static_cast<uint32_t>(subs.size()));
  put32(b, 12, h.times_read);
  put32(b, 16, h.msgid_crc);
  put32(b, 20, h.reply_crc);
  put32(b, 24, h.reply_to);
  put32(b, 28, h.reply_1st);
  put32(b, 32, h.reply_next);
  put32(b, 36, h.date_written);
  put32(b, 40, h.date_received);
  put32(b, 44, h.date_processed);
  put32(b, 48, h.message_number);
  put32(b, 52, h.attr);
  put32(b, 56, h.attr2);
  put32(b, 60, h.txt_offset);
  put32(b, 64, h.txt_len);
  put32(b, 68, h.password_crc);
  put32(b, 72, h.cost);
  return b + subs;
}

namespace {

// The value after "KEY:" or "KEY " when field starts with it (any case).
bool take_key(std::string_view field, std::string_view key, std::string& value) {
  // The prefix match ignores case, and the value is the trimmed rest. Each key carries its own
  // separator, so "MSGID:" does not match "MSGIDX".
  if (field.size() < key.size() || !equal_nocase(field.substr(0, key.size()), key)) return false;
  value = trimmed(field.substr(key.size()));
  return true;
}

// Puts one control field (without Ctrl-A) where the format keeps it.
void add_control(MessageHeader& h, std::vector<Subfield>& kludges, std::vector<Subfield>& paths, std::string_view raw) {
  // The field is trimmed first, so a field of blanks only adds nothing.
  const std::string field = trimmed(raw);
  if (field.empty()) return;
  std::string v;
  // These three are dropped: no subfield and no attribute comes from them.
  if (take_key(field, "INTL ", v) || take_key(field, "FMPT ", v) || take_key(field, "TOPT ", v)) return;
  if (take_key(field, "MSGID:", v)) {
    // The value is cut to 100 bytes before its CRC is taken, so msgid_crc is that of the stored
    // subfield, as check_strict requires.
    v = v.substr(0, kNameLimit);
    h.msgid_crc = jam_crc(v);
    kludges.push_back({SF_MSGID, v});
  } else if (take_key(field, "REPLY:", v)) {
    v = v.substr(0, kNameLimit);
    h.reply_crc = jam_crc(v);
    kludges.push_back({SF_REPLYID, v});
  } else if (take_key(field, "PID:", v)) {
    kludges.push_back({SF_PID, v.substr(0, kPidLimit)});
  } else if (take_key(field, "TZUTC:", v)) {
    kludges.push_back({SF_TZUTCINFO, v});
  } else if (take_key(field, "FLAGS", v)) {
    // The key is matched without its colon, so both "FLAGS DIR" and "FLAGS: DIR" reach here; a
    // leading colon is dropped.
    if (!v.empty() && v[0] == ':') v = trimmed(std::string_view(v).substr(1));
    // Flags that have an attribute bit become the bit; the rest stay flags.
    std::string rest;
    std::string_view words = v;
    // Splits on spaces: each pass trims, takes the word up to the next space and removes it. For
    // example, "DIR K/S CRA" sets ATTR_DIRECT and ATTR_CRASH and stores "K/S" as SF_FLAGS.
    while (!(words = trimmed_view(words)).empty()) {
      const std::string_view flag = words.substr(0, words.find(' '));
      words.remove_prefix(flag.size());
      if (equal_nocase(flag, "DIR")) h.attr |= ATTR_DIRECT;
      else if (equal_nocase(flag, "IMM")) h.attr |= ATTR_IMMEDIATE;
      else if (equal_nocase(flag, "CRA")) h.attr |= ATTR_CRASH;
      else if (equal_nocase(flag, "HLD")) h.attr |= ATTR_HOLD;
      else rest.append(rest.empty() ? "" : " ").append(flag);
    }
    // When every flag became a bit, no SF_FLAGS subfield is stored.
    if (!rest.empty()) kludges.push_back({SF_FLAGS, rest});
  } else if (take_key(field, "Via ", v)) {
    kludges.push_back({SF_TRACE, v});
  } else if (take_key(field, "PATH:", v)) {
    // PATH values go to their own list, so they land after the SEEN-BY subfields.
    paths.push_back({SF_PATH2D, v});
  } else {
    // Any other control field is kept whole, cut to 255 bytes, as a generic kludge.
    kludges.push_back({SF_FTSKLUDGE, field.substr(0, kKludgeLimit)});
  }
}

}  // namespace

// Builds the header subfields and the CR-ended text of a new message. message_number and
// txt_offset are left for Area::append to set.
Encoded encode_message(const NewMessage& m) {
  Encoded out;
  MessageHeader& h = out.header;
  // Sets ATTR_LOCAL and the type bit of the message's kind, and clears ATTR_SENT, ATTR_DELETED and
  // the other type bit, so exactly one type bit remains, as check_strict demands.
  h.attr = (m.attr | ATTR_LOCAL | (m.netmail ? ATTR_TYPENET : ATTR_TYPEECHO)) &
           ~(ATTR_SENT | ATTR_DELETED | (m.netmail ? ATTR_TYPEECHO : ATTR_TYPENET));
  h.date_written = jam_date(m.written);
  h.date_processed = jam_date(m.processed);
  // Sender, recipient and subject always come first, even when empty, each cut to 100 bytes.
  h.subfields = {{SF_SENDERNAME, m.from.substr(0, kNameLimit)},
                 {SF_RECEIVERNAME, m.to.substr(0, kNameLimit)},
                 {SF_SUBJECT, m.subject.substr(0, kNameLimit)}};
  // The origin address is stored only when given, and the destination only for netmail.
  if (!m.orig.empty()) h.subfields.push_back({SF_OADDRESS, m.orig.substr(0, kNameLimit)});
  if (m.netmail && !m.dest.empty()) h.subfields.push_back({SF_DADDRESS, m.dest.substr(0, kNameLimit)});
  std::vector<Subfield> kludges, seenby, paths;
  // The control fields, then the text's lines: Ctrl-A lines and SEEN-BY lines
  // leave the text.
  for (const std::string& field : control_fields(m.control)) add_control(h, kludges, paths, field);
  // Routing belongs to netmail: echomail keeps none of it.
  if (!m.netmail) h.attr &= ~(ATTR_DIRECT | ATTR_IMMEDIATE | ATTR_CRASH | ATTR_HOLD);
  // The text ends at its first NUL (the stored form of other kinds ends with one).
  std::string_view text = m.text;
  // With no NUL, find gives npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  size_t pos = 0;
  // A line ends at CR, LF or CRLF, and each kept line is stored with a single CR. For example,
  // "a\r\nb\nc" becomes "a\rb\rc\r", and an empty line stays as a lone CR.
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // CRLF counts as one line end; a lone CR or LF advances by one byte.
    if (end == std::string_view::npos) end = text.size();
    else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') end += 2;
    else ++end;
    pos = end;
    std::string v;
    // Ctrl-A lines go through add_control just like the separate control fields, so they can also
    // set the header CRCs and the flag bits.
    if (!line.empty() && line[0] == '\x01') {
      add_control(h, kludges, paths, line.substr(1));
    } else if (take_key(line, "SEEN-BY:", v)) {
      seenby.push_back({SF_SEENBY2D, v});
    } else {
      out.text.append(line);
      out.text += '\r';
    }
  }
  // A text with no kept lines is stored as one CR, so txt_len is never 0.
  if (out.text.empty()) out.text = "\r";
  // The remaining subfields follow in this order: kludges, SEEN-BY, then PATH, each in the order
  // met.
  for (auto* list : {&kludges, &seenby, &paths}) h.subfields.insert(h.subfields.end(), list->begin(), list->end());
  h.txt_len = static_cast<uint32_t>(out.text.size());
  return out;
}

// ---- reading ------------------------------------------------------------------

namespace {

// A header at off of the .jhr bytes: what is wrong with it, "" when it holds.
std::string parse_header(std::string_view jhr, uint64_t off, MessageHeader& h, uint64_t& end) {
  // A header must start after the fixed header, and its fixed part must fit in the file. Offsets
  // come from the .jdx on disk, so they are checked before any read.
  if (off < FIXED_HEADER || off + MSG_HEADER > jhr.size()) return "header outside the .jhr";
  if (!has_signature(jhr, off)) return "header without signature";
  std::string_view b = jhr.substr(off, MSG_HEADER);
  const uint64_t sublen = get32(b, 8);
  // The sums are 64-bit, so a length near 2^32 cannot wrap past this check.
  if (off + MSG_HEADER + sublen > jhr.size()) return "subfields run past the end of the .jhr";
  h.times_read = get32(b, 12);
  h.msgid_crc = get32(b, 16);
  h.reply_crc = get32(b, 20);
  h.reply_to = get32(b, 24);
  h.reply_1st = get32(b, 28);
  h.reply_next = get32(b, 32);
  h.date_written = get32(b, 36);
  h.date_received = get32(b, 40);
  h.date_processed = get32(b, 44);
  h.message_number = get32(b, 48);
  h.attr = get32(b, 52);
  h.attr2 = get32(b, 56);
  h.txt_offset = get32(b, 60);
  h.txt_len = get32(b, 64);
  h.password_crc = get32(b, 68);
  h.cost = get32(b, 72);
  // The list is cleared before parsing, so after a failure h may hold the fields read so far.
  h.subfields.clear();
  std::string_view subs = jhr.substr(off + MSG_HEADER, sublen);
  size_t at = 0;
  while (at < subs.size()) {
    // Each subfield needs its 8-byte head and then len data bytes within the declared total, and
    // the total must be used up exactly.
    if (subs.size() - at < 8) return "subfields do not fill their length";
    const uint64_t len = get32(subs, at + 4);
    if (len > subs.size() - at - 8) return "subfields do not fill their length";
    h.subfields.push_back({get16(subs, at), std::string(subs.substr(at + 8, len))});
    at += 8 + len;
  }
  // end is set only when the header parses.
  end = off + MSG_HEADER + sublen;
  return {};
}

// A record is deleted when both its CRC and its header offset are NONE.
bool is_deleted_record(std::string_view jdx, size_t i) {
  return get32(jdx, i * INDEX_RECORD) == NONE && get32(jdx, i * INDEX_RECORD + 4) == NONE;
}

// The loose check: what every reader depends on. Fills base (messages without
// their texts) unless the base does not hold.
void check_loose(std::string_view jhr, std::string_view jdx, uint64_t jdt_size, Base& base) {
  // Checks run in order and the first failure stops: fixed header, first number, .jdx size, number
  // range, then each record.
  if (!decode_fixed_header(jhr, base.header)) {
    base.error = jhr.size() < FIXED_HEADER ? strfmt(".jhr of %zu bytes has no fixed header", jhr.size())
                                           : std::string(".jhr has no JAM signature");
    return;
  }
  const FixedHeader& fh = base.header;
  if (fh.base_msg_num == 0) {
    base.error = "first message number 0";
    return;
  }
  if (jdx.size() % INDEX_RECORD != 0) {
    base.error = strfmt(".jdx of %zu bytes is no whole number of records", jdx.size());
    return;
  }
  const size_t records = jdx.size() / INDEX_RECORD;
  // Example: base 1 with 10 records gives numbers up to 10; this keeps base_msg_num + records
  // within 32 bits.
  if (static_cast<uint64_t>(fh.base_msg_num) + records > 0xFFFFFFFFull) {
    base.error = "message numbers run past 4294967295";
    return;
  }
  uint32_t live = 0;
  for (size_t i = 0; i < records; ++i) {
    // Deleted records are counted but make no Message, so the numbers in base.messages can have
    // gaps.
    if (is_deleted_record(jdx, i)) {
      ++base.deleted;
      continue;
    }
    Message m;
    m.number = fh.base_msg_num + static_cast<uint32_t>(i);
    m.index_crc = get32(jdx, i * INDEX_RECORD);
    m.offset = get32(jdx, i * INDEX_RECORD + 4);
    auto fail = [&](const std::string& what) {
      base.error = strfmt("message %lu, header at %lu: ", (unsigned long)m.number, (unsigned long)m.offset) + what;
    };
    uint64_t end = 0;
    if (std::string e = parse_header(jhr, m.offset, m.header, end); !e.empty()) return fail(e);
    // The header must carry the number its index position gives, so a record that points at
    // another message's header fails here.
    if (m.header.message_number != m.number) return fail(strfmt("number %lu in the header", (unsigned long)m.header.message_number));
    // Headers marked ATTR_DELETED stay in messages, but their text is not checked and they are not
    // counted as active.
    if (!(m.header.attr & ATTR_DELETED)) {
      if (static_cast<uint64_t>(m.header.txt_offset) + m.header.txt_len > jdt_size)
        return fail(strfmt("text of %lu bytes at %lu past the end of the .jdt", (unsigned long)m.header.txt_len,
                           (unsigned long)m.header.txt_offset));
      ++live;
    }
    base.messages.push_back(std::move(m));
  }
  // On this mismatch, messages are already filled; plan_recovery spots a count that is one short
  // by this exact message.
  if (fh.active != live)
    base.error = strfmt("active count %lu, but %lu messages are not deleted", (unsigned long)fh.active, (unsigned long)live);
}

// Any byte below 0x20 counts, including CR, LF, Ctrl-A and tab.
bool has_control_bytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// What our writer guarantees of each message, "" when it holds.
std::string check_strict(const Message& m) {
  const MessageHeader& h = m.header;
  // Sender, recipient and subject must each occur exactly once.
  for (uint16_t id : {SF_SENDERNAME, SF_RECEIVERNAME, SF_SUBJECT}) {
    auto n = std::count_if(h.subfields.begin(), h.subfields.end(), [&](const Subfield& s) { return s.id == id; });
    if (n != 1) return strfmt("%ld subfields of type %u", static_cast<long>(n), id);
  }
  for (const Subfield& s : h.subfields) {
    // Size limits by type: 40 for PID, 255 for generic kludges, 100 for ids up to SF_SUBJECT, and
    // 65535 for the rest.
    const size_t limit = s.id == SF_PID ? kPidLimit : s.id == SF_FTSKLUDGE ? kKludgeLimit : s.id <= SF_SUBJECT ? kNameLimit : 65535;
    if (s.data.size() > limit) return strfmt("subfield of type %u longer than %zu", s.id, limit);
    if (has_control_bytes(s.data)) return strfmt("control byte in subfield of type %u", s.id);
    // A generic kludge must not start with a key that add_control stores elsewhere or drops.
    if (s.id == SF_FTSKLUDGE) {
      for (std::string_view k : {"INTL", "FMPT", "TOPT", "MSGID:", "REPLY:", "PID:", "TZUTC", "PATH:", "SEEN-BY"})
        if (s.data.size() >= k.size() && equal_nocase(std::string_view(s.data).substr(0, k.size()), k))
          return "kludge " + s.data + " stored as another kludge";
    }
  }
  // The index CRC must be that of the recipient subfield, as Area::append writes it.
  if (m.index_crc != jam_crc(h.field(SF_RECEIVERNAME))) return "index CRC is not that of the recipient";
  bool has_msgid = false, has_reply = false;
  for (const Subfield& s : h.subfields) has_msgid |= s.id == SF_MSGID, has_reply |= s.id == SF_REPLYID;
  // With no MSGID the CRC must be NONE; with one, it must be the CRC of the first MSGID subfield.
  if (h.msgid_crc != (has_msgid ? jam_crc(h.field(SF_MSGID)) : NONE)) return "MSGID CRC does not match";
  if (h.reply_crc != (has_reply ? jam_crc(h.field(SF_REPLYID)) : NONE)) return "REPLY CRC does not match";
  const bool net = h.attr & ATTR_TYPENET, echo = h.attr & ATTR_TYPEECHO;
  // Exactly one of the netmail and echomail bits must be set.
  if (net == echo) return strfmt("attributes 0x%08lx carry not exactly one type bit", (unsigned long)h.attr);
  if (net) {
    for (uint16_t id : {SF_OADDRESS, SF_DADDRESS}) {
      auto n = std::count_if(h.subfields.begin(), h.subfields.end(), [&](const Subfield& s) { return s.id == id; });
      if (n != 1) return "netmail without one origin and one destination address";
    }
  }
  // The text must end with CR; then each CR-ended line is checked. The "SEEN-BY:" test here is
  // case-sensitive, unlike the writer's.
  if (m.text.empty() || m.text.back() != '\r') return "text does not end with CR";
  size_t pos = 0;
  while (pos < m.text.size()) {
    const size_t cr = m.text.find('\r', pos);
    std::string_view line = std::string_view(m.text).substr(pos, cr - pos);
    if (line.find('\n') != std::string_view::npos) return "line feed in the text";
    if (!line.empty() && line[0] == '\x01') return "control line in the text";
    if (line.substr(0, 8) == "SEEN-BY:") return "SEEN-BY line in the text";
    pos = cr + 1;
  }
  return {};
}

}  // namespace

// Validates a whole base from the bytes of its four files. The non-strict check is check_loose,
// plus a .jlr whose size is a multiple of 16, plus loading the texts of messages without
// ATTR_DELETED. Strict mode also requires no password, check_strict on every message, headers
// packed from FIXED_HEADER and texts from 0 in message order, and no bytes after either.
Base read_base(std::string_view jhr, std::string_view jdt, std::string_view jdx, std::string_view jlr, bool strict) {
  Base base;
  check_loose(jhr, jdx, jdt.size(), base);
  if (!base.error.empty()) return base;
  if (jlr.size() % 16 != 0) {
    base.error = strfmt(".jlr of %zu bytes is no whole number of records", jlr.size());
    return base;
  }
  for (Message& m : base.messages)
    if (!(m.header.attr & ATTR_DELETED)) m.text.assign(jdt.substr(m.header.txt_offset, m.header.txt_len));
  if (!strict) return base;
  if (base.header.password_crc != NONE) {
    base.error = "base has a password";
    return base;
  }
  // Headers and texts tile their files in message order.
  uint64_t hdr_at = FIXED_HEADER, txt_at = 0;
  for (const Message& m : base.messages) {
    auto fail = [&](const std::string& what) {
      base.error = strfmt("message %lu: ", (unsigned long)m.number) + what;
      return base;
    };
    if (std::string e = check_strict(m); !e.empty()) return fail(e);
    if (m.offset != hdr_at) return fail(strfmt("header at %lu, not at %llu", (unsigned long)m.offset, (unsigned long long)hdr_at));
    if (m.header.txt_offset != txt_at) return fail(strfmt("text at %lu, not at %llu", (unsigned long)m.header.txt_offset, (unsigned long long)txt_at));
    // The re-encoded header has the same size as the stored one, since both are MSG_HEADER plus 8
    // plus the data of each subfield. So this advances by the stored header's size.
    hdr_at += MSG_HEADER + encode_message_header(m.header).size() - MSG_HEADER;
    txt_at += m.header.txt_len;
  }
  // Reached only when every message passed, since any earlier failure has already returned.
  if (hdr_at != jhr.size()) base.error = strfmt("%llu bytes after the last header", (unsigned long long)(jhr.size() - hdr_at));
  else if (txt_at != jdt.size()) base.error = strfmt("%llu bytes after the last text", (unsigned long long)(jdt.size() - txt_at));
  return base;
}

// ---- recovery -------------------------------------------------------------------

namespace {

// What recovery makes of a base: the sizes to cut the files to and the fixed
// header to write (changed only when a killed append's message is counted).
struct Plan {
  // The sizes to cut each file to; header is the fixed header, with active and mod_counter raised
  // when count_last is set.
  uint64_t jhr_size = 0, jdt_size = 0, jdx_size = 0;
  FixedHeader header;
  bool count_last = false;
  // True when any file must be cut or the fixed header rewritten; otherwise load writes nothing.
  bool changes(uint64_t jhr, uint64_t jdt, uint64_t jdx) const {
    return count_last || jhr_size != jhr || jdt_size != jdt || jdx_size != jdx;
  }
};

// Works out what a killed append of ours left (see the file's header). Leaves
// the plan at the present sizes when the .jhr does not decode or its headers
// do not follow one another: such a base is not ours to repair.
Plan plan_recovery(std::string_view jhr, std::string_view jdx, uint64_t jdt_size) {
  // The sizes start at the present ones, and each later step can only lower them.
  Plan p;
  p.jhr_size = jhr.size();
  p.jdt_size = jdt_size;
  p.jdx_size = jdx.size();
  if (!decode_fixed_header(jhr, p.header)) return p;
  // A part of a record: the index write of step 3, cut short.
  p.jdx_size -= p.jdx_size % INDEX_RECORD;
  const uint64_t records = p.jdx_size / INDEX_RECORD;
  // The number an unfinished append would have given its message.
  const uint64_t next_number = static_cast<uint64_t>(p.header.base_msg_num) + records;
  // True when a live index record points at off; deleted records do not count.
  auto referenced = [&](uint64_t off) {
    for (uint64_t i = 0; i < records; ++i)
      if (!is_deleted_record(jdx, i) && get32(jdx, i * INDEX_RECORD + 4) == off) return true;
    return false;
  };
  // The headers one after another; where their walk ends, and the last one.
  uint64_t off = FIXED_HEADER, last = 0, text_end = 0, text_end_before_last = 0;
  MessageHeader h;
  // Walks the headers from the fixed header on, each starting where the previous one's subfields
  // end, until one fails to parse or the file ends. text_end is the highest text end of any walked
  // header, deleted or not.
  while (off < jhr.size()) {
    uint64_t end = 0;
    if (!parse_header(jhr, off, h, end).empty()) break;
    last = off;
    text_end_before_last = text_end;
    text_end = std::max<uint64_t>(text_end, static_cast<uint64_t>(h.txt_offset) + h.txt_len);
    off = end;
  }
  uint64_t hdr_end = off;
  // The 8 bytes this writer's headers start with: signature, revision 1, then zeros.
  std::string expect(MSG_HEADER, '\0');
  expect.replace(0, 4, kSignature, 4);
  put16(expect, 4, 1);
  // When the walk stopped short, the rest is cut only if it looks like the start of this writer's
  // header for next_number, not deleted and not referenced. Fields are compared only as far as the
  // tail reaches. Otherwise the plan returns with only the .jdx cut.
  if (off < jhr.size()) {
    // The first part of a header of ours for the next number, not referenced.
    std::string_view tail = jhr.substr(off);
    const size_t n = std::min<size_t>(tail.size(), 8);
    if (tail.compare(0, n, std::string_view(expect).substr(0, n)) != 0) return p;
    if (tail.size() >= 52 && get32(tail, 48) != next_number) return p;
    if (tail.size() >= 56 && (get32(tail, 52) & ATTR_DELETED)) return p;
    if (referenced(off)) return p;
  } else if (last != 0 && !referenced(last)) {
    // A whole header of ours at the end that no record points to yet.
    if (parse_header(jhr, last, h, hdr_end).empty() && h.message_number == next_number && !(h.attr & ATTR_DELETED) &&
        get16(jhr, last + 4) == 1) {
      // A complete header for next_number that no record points to is cut, and its text goes with
      // it because text_end falls back to the end before it.
      off = last;
      text_end = text_end_before_last;
    }
  }
  // off is now either the end of the walk or the start of the header being cut.
  p.jhr_size = off;
  // Text bytes no header points to, after every text.
  if (jdt_size > text_end) p.jdt_size = text_end;
  // A record of a message the active count misses (killed before step 4).
  if (records > 0 && !is_deleted_record(jdx, records - 1)) {
    // The last record's message is counted only if its header ends the cut .jhr, its text ends the
    // cut .jdt, it is not deleted, and the loose check of the cut files fails on nothing but an
    // active count one too low. Active and mod_counter then rise by one, as the fixed-header step
    // would have done.
    const uint64_t at = get32(jdx, (records - 1) * INDEX_RECORD + 4);
    Base counted;
    check_loose(jhr.substr(0, p.jhr_size), jdx.substr(0, p.jdx_size), p.jdt_size, counted);
    uint64_t end = 0;
    if (parse_header(jhr.substr(0, p.jhr_size), at, h, end).empty() && end == p.jhr_size &&
        static_cast<uint64_t>(h.txt_offset) + h.txt_len == p.jdt_size && !(h.attr & ATTR_DELETED) &&
        counted.error == strfmt("active count %lu, but %lu messages are not deleted", (unsigned long)p.header.active,
                                (unsigned long)(p.header.active + 1ul))) {
      p.count_last = true;
      ++p.header.active;
      ++p.header.mod_counter;
    }
  }
  return p;
}

// Reads the whole file from position 0; false on a negative size, a failed seek or a short read.
bool read_all(platform::File& f, std::string& out) {
  const int64_t size = f.size();
  if (size < 0) return false;
  out.assign(static_cast<size_t>(size), '\0');
  return f.seek(0) && f.read(out.data(), out.size()) == out.size();
}

// Only flushes; callers sync separately where the order on disk matters.
bool write_at(platform::File& f, uint64_t pos, std::string_view bytes) {
  return f.seek(static_cast<int64_t>(pos)) && f.write(bytes) && f.flush();
}

// base is the path without its extension; dir is what remove_stale_temps and create_whole get.
struct Paths {
  std::string base, dir;
  std::string jhr() const { return base + ".jhr"; }
  std::string jdt() const { return base + ".jdt"; }
  std::string jdx() const { return base + ".jdx"; }
  std::string jlr() const { return base + ".jlr"; }
};

// Fails only when the path is empty after strip_backslashes. dir keeps its trailing separator:
// "/a/b/base" gives "/a/b/", and a bare name gives "./".
bool paths_of(const std::string& path, Paths& p) {
  p.base = path;
  strip_backslashes(p.base);
  if (p.base.empty()) return false;
  const size_t cut = p.base.find_last_of("\\/");
  p.dir = cut == std::string::npos ? std::string("./") : p.base.substr(0, cut + 1);
  return true;
}

// Creates an empty file unless it exists.
bool touch(const std::string& path) {
  // A failed create counts as success only when errno is EEXIST; a created file is closed at once.
  platform::File f;
  if (!f.open(path, platform::Access::Create, platform::Share::None, false)) return errno == EEXIST;
  return f.close();
}

}  // namespace

// ---- writing --------------------------------------------------------------------

KitResult Area::refuse(std::string why) {
  // Keeps the reason for problem() and reports the base as defective.
  problem_ = std::move(why);
  return {KIT_DEFECTIVE, EINVAL};
}

// Opens or creates a base and takes the lock on byte 0 of the .jhr, which holds until the .jhr is
// closed. The .jdt and .jdx must then exist, load recovers and checks the files, and a missing
// .jlr is created. On failure, files opened so far stay open; JamBase::open closes them.
KitResult Area::open(const std::string& path, bool create, unsigned wait_ms, const std::tm& now) {
  Paths p;
  if (!paths_of(path, p)) return {KIT_CANTOPEN, ENOENT};
  // Before the lock: a temporary file of ours may be a second name of the .jhr.
  msgapi::remove_stale_temps(p.dir);
  if (!jhr_.open(p.jhr(), platform::Access::ReadWrite, platform::Share::None, false)) {
    if (errno != ENOENT || !create) return {KIT_CANTOPEN, errno};
    // A new base: the empty text, index and lastread files, then the .jhr
    // that makes them a base, appearing whole (another writer creating it
    // meanwhile wins).
    FixedHeader fresh;
    fresh.date_created = jam_date(now);
    // The other three files come first, so this path never leaves a .jhr without them; touch
    // leaves files that already exist as they are.
    if (!touch(p.jdt()) || !touch(p.jdx()) || !touch(p.jlr())) return {KIT_CANTCREATE, errno};
    // EEXIST means another writer created the .jhr first, and it is then opened like any existing
    // one.
    if (!msgapi::create_whole(p.dir, p.jhr(), encode_fixed_header(fresh)) && errno != EEXIST)
      return {KIT_CANTCREATE, errno};
    if (!jhr_.open(p.jhr(), platform::Access::ReadWrite, platform::Share::None, false)) return {KIT_CANTOPEN, errno};
  }
  // EACCES means the lock is held elsewhere and gives KIT_LOCKED; any other failure gives
  // KIT_CANTOPEN.
  if (!jhr_.lock_range(0, 1, wait_ms)) return {errno == EACCES ? KIT_LOCKED : KIT_CANTOPEN, errno};
  for (auto [file, name] : {std::pair{&jdt_, p.jdt()}, std::pair{&jdx_, p.jdx()}}) {
    if (!file->open(name, platform::Access::ReadWrite, platform::Share::None, false)) {
      // A .jhr without its .jdt or .jdx is a defective base, not one to create.
      if (errno == ENOENT) return refuse("\"" + name + "\" is missing");
      return {KIT_CANTOPEN, errno};
    }
  }
  // load runs only after the lock is taken.
  if (KitResult r = load(); !r) return r;
  // Some readers refuse a base without its lastread file.
  if (!platform::exists(p.jlr()) && !touch(p.jlr())) return {KIT_CANTCREATE, errno};
  return {};
}

// Reads the .jhr and .jdx whole and the .jdt size, plans recovery, and checks the planned state in
// memory before writing it. A base that fails the check is refused unchanged.
KitResult Area::load() {
  std::string jhr, jdx;
  if (!read_all(jhr_, jhr) || !read_all(jdx_, jdx)) return {KIT_CANTOPEN, errno};
  const int64_t jdt_size = jdt_.size();
  if (jdt_size < 0) return {KIT_CANTOPEN, errno};
  const Plan plan = plan_recovery(jhr, jdx, static_cast<uint64_t>(jdt_size));
  // The count goes into the in-memory copy, so check_loose sees the raised active count.
  if (plan.count_last) jhr.replace(0, FIXED_HEADER, encode_fixed_header(plan.header));
  Base checked;
  check_loose(std::string_view(jhr).substr(0, plan.jhr_size), std::string_view(jdx).substr(0, plan.jdx_size),
              plan.jdt_size, checked);
  if (!checked.error.empty()) return refuse(checked.error);
  // A base with a password is refused.
  if (checked.header.password_crc != NONE) return refuse("the base has a password");
  // The writes run in the reverse order of an append, and each is synced before the next.
  if (plan.changes(jhr.size(), static_cast<uint64_t>(jdt_size), jdx.size())) {
    // In the reverse order of an append: the index, the fixed header, the
    // header, the text.
    if (plan.jdx_size != jdx.size() && !(jdx_.truncate(static_cast<int64_t>(plan.jdx_size)) && jdx_.sync()))
      return {KIT_WRITE, errno};
    if (plan.count_last && !(write_at(jhr_, 0, encode_fixed_header(checked.header)) && jhr_.sync()))
      return {KIT_WRITE, errno};
    if (plan.jhr_size != jhr.size() && !(jhr_.truncate(static_cast<int64_t>(plan.jhr_size)) && jhr_.sync()))
      return {KIT_WRITE, errno};
    if (plan.jdt_size != static_cast<uint64_t>(jdt_size) &&
        !(jdt_.truncate(static_cast<int64_t>(plan.jdt_size)) && jdt_.sync()))
      return {KIT_WRITE, errno};
  }
  // State that append builds on. records_ counts deleted records too, so the next number is
  // base_msg_num + records_.
  h_ = checked.header;
  jhr_size_ = plan.jhr_size;
  jdt_size_ = plan.jdt_size;
  records_ = static_cast<uint32_t>(plan.jdx_size / INDEX_RECORD);
  return {};
}

// Steps: the text goes at the end of the .jdt and the header at the end of the .jhr, then both are
// synced; then the index record is written and synced; last, the fixed header with active and
// mod_counter raised is written and synced.
KitResult Area::append(const NewMessage& m, uint32_t* number) {
  if (!jhr_.is_open() || !jdx_.is_open()) return {msgapi::KIT_BADARG, EBADF};
  Encoded e = encode_message(m);
  e.header.message_number = h_.base_msg_num + records_;
  e.header.txt_offset = static_cast<uint32_t>(jdt_size_);
  const std::string header = encode_message_header(e.header);
  // Every offset in the format is 32-bit, so a base that would grow past that is refused before
  // any write.
  if (jdt_size_ + e.text.size() > 0xFFFFFFFFull || jhr_size_ + header.size() > 0xFFFFFFFFull ||
      static_cast<uint64_t>(e.header.message_number) + 1 > 0xFFFFFFFFull)
    return {KIT_WRITE, EFBIG};
  std::string rec(INDEX_RECORD, '\0');
  // The index record holds the recipient CRC, then the header's .jhr offset.
  put32(rec, 0, jam_crc(e.header.field(SF_RECEIVERNAME)));
  put32(rec, 4, static_cast<uint32_t>(jhr_size_));
  FixedHeader next = h_;
  ++next.active;
  ++next.mod_counter;
  const uint64_t jdx_at = static_cast<uint64_t>(records_) * INDEX_RECORD;

  // ++step is never zero, so it counts without breaking the chain: 1 after the text, 2 after the
  // header, 3 after the index record, 4 after the fixed header.
  int step = 0;
  bool ok = write_at(jdt_, jdt_size_, e.text) && ++step && write_at(jhr_, jhr_size_, header) && ++step &&
            jdt_.sync() && jhr_.sync() && write_at(jdx_, jdx_at, rec) && ++step && jdx_.sync() &&
            write_at(jhr_, 0, encode_fixed_header(next)) && ++step && jhr_.sync();
  if (!ok) {
    // errno is saved before the undo calls can change it.
    const int err = errno;
    // The undo, in the reverse order. When even the old fixed header cannot be
    // put back, the rest stays: the next open counts the message or cuts it.
    if (step >= 3 && !write_at(jhr_, 0, encode_fixed_header(h_))) return {KIT_WRITE, err};
    // undo of a failed write, which is reported; the next open checks what stays
    (void)jdx_.truncate(static_cast<int64_t>(jdx_at));
    (void)jhr_.truncate(static_cast<int64_t>(jhr_size_));
    (void)jdt_.truncate(static_cast<int64_t>(jdt_size_));
    (void)(jdx_.sync() && jhr_.sync() && jdt_.sync());
    // The error of the failed step is reported, not any error from the undo.
    return {KIT_WRITE, err};
  }
  // The cached state moves on only after all four steps have been synced.
  h_ = next;
  jhr_size_ += header.size();
  jdt_size_ += e.text.size();
  ++records_;
  if (number) *number = e.header.message_number;
  return {};
}

// Tries to close each open file, the .jdx, then the .jdt, then the .jhr; the first error is the
// one returned.
KitResult Area::close() {
  KitResult r;
  for (platform::File* f : {&jdx_, &jdt_, &jhr_})  // the .jhr last: it holds the lock
    if (f->is_open() && !f->close() && r.ok()) r = {KIT_WRITE, errno};
  return r;
}

// Feeds the MSGIDs of a base to scan without changing its files. A missing .jhr means an empty
// base and succeeds, while a missing .jdx or .jdt is defective. The .jhr is opened read-write and
// locked as in Area::open, but nothing is written.
KitResult scan_msgids(const std::string& path, msgapi::MsgidScan& scan, unsigned wait_ms) {
  Paths p;
  if (!paths_of(path, p)) return {KIT_CANTOPEN, ENOENT};
  platform::File jhr, jdx, jdt;
  if (!jhr.open(p.jhr(), platform::Access::ReadWrite, platform::Share::None, false))
    return errno == ENOENT ? KitResult{} : KitResult{KIT_CANTOPEN, errno};
  if (!jhr.lock_range(0, 1, wait_ms)) return {errno == EACCES ? KIT_LOCKED : KIT_CANTOPEN, errno};
  std::string jhr_bytes, jdx_bytes;
  if (!jdx.open(p.jdx(), platform::Access::Read, platform::Share::None, false) ||
      !jdt.open(p.jdt(), platform::Access::Read, platform::Share::None, false))
    return {errno == ENOENT ? KIT_DEFECTIVE : KIT_CANTOPEN, errno};
  if (!read_all(jhr, jhr_bytes) || !read_all(jdx, jdx_bytes) || jdt.size() < 0) return {KIT_CANTOPEN, errno};
  // What a killed append left is no message: read the base as recovery leaves it.
  const Plan plan = plan_recovery(jhr_bytes, jdx_bytes, static_cast<uint64_t>(jdt.size()));
  // The count is applied only to this in-memory copy.
  if (plan.count_last) jhr_bytes.replace(0, FIXED_HEADER, encode_fixed_header(plan.header));
  Base base;
  check_loose(std::string_view(jhr_bytes).substr(0, plan.jhr_size), std::string_view(jdx_bytes).substr(0, plan.jdx_size),
              plan.jdt_size, base);
  if (!base.error.empty()) return {KIT_DEFECTIVE, EINVAL};
  // Stops once scan has found everything and skips headers marked ATTR_DELETED. Each MSGID reaches
  // scan as a Ctrl-A kludge line.
  for (const Message& m : base.messages) {
    if (scan.all_found()) break;
    if (m.header.attr & ATTR_DELETED) continue;
    for (const Subfield& s : m.header.subfields)
      if (s.id == SF_MSGID) scan.scan("\x01MSGID: " + s.data);
  }
  return {};
}

msgapi::MsgidLookup find_msgids(const std::string& path, const std::vector<std::string>& msgids, unsigned wait_ms) {
  msgapi::MsgidScan scan(msgids);
  msgapi::MsgidLookup out;
  out.result = scan_msgids(path, scan, wait_ms);
  // On any failure, every MSGID is reported as not found alongside the result.
  out.found = out.result.ok() ? scan.found() : std::vector<bool>(msgids.size(), false);
  return out;
}

// ---- the message-base interface -------------------------------------------------

namespace {

// *.MSG attribute bits and the JAM bits they stand for.
constexpr std::pair<uint32_t, uint32_t> kMsgAttrs[] = {
    {0x0001, ATTR_PRIVATE},  {0x0002, ATTR_CRASH}, {0x0010, ATTR_FILEATTACH}, {0x0080, ATTR_KILLSENT},
    {0x0100, ATTR_LOCAL},    {0x0200, ATTR_HOLD},  {0x0800, ATTR_FILEREQUEST}, {0x1000, ATTR_RECEIPTREQ},
};

// Example: zone 1, net 2, node 3, point 4 gives "1:2/3.4"; point 0 is left out, giving "1:2/3".
std::string address_text(const msgapi::NetAddress& a) {
  std::string s = strfmt("%u:%u/%u", a.zone, a.net, a.node);
  if (a.point != 0) s += strfmt(".%u", a.point);
  return s;
}

// Adapts Area to msgapi::MessageBase. open_ records whether open succeeded, so append is refused
// until it has.
class JamBase final : public msgapi::MessageBase {
 public:
  ~JamBase() override { (void)close(); }

  KitResult open(const std::string& path, bool create, unsigned lock_wait_ms) override {
    // A second open without a close in between is refused.
    if (open_) return {msgapi::KIT_BADARG, EINVAL};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A new base's creation date is in local time.
    localtime_r(&now, &local);
    KitResult r = area_.open(path, create, lock_wait_ms, local);
    // A defective base is reported here with its reason and returned as KIT_REPORTED.
    if (r.code == KIT_DEFECTIVE) {
      report(0, "JAM message base \"%s\" defective: %s.", path.c_str(), area_.problem().c_str());
      r.code = msgapi::KIT_REPORTED;
    }
    // Closes whatever Area::open left open.
    if (!r) (void)area_.close();
    open_ = r.ok();
    return r;
  }

  // Maps *.MSG attribute bits to JAM bits through kMsgAttrs and stamps the processed time as the
  // local time now.
  KitResult append(const msgapi::BaseMessage& m) override {
    if (!open_) return {msgapi::KIT_BADARG, EINVAL};
    NewMessage n;
    n.netmail = !m.echomail;
    for (auto [from, to] : kMsgAttrs)
      if (m.header.attr & from) n.attr |= to;
    // Echomail drops the private, routing and file bits.
    if (!n.netmail) n.attr &= ~(ATTR_PRIVATE | ATTR_CRASH | ATTR_HOLD | ATTR_FILEATTACH | ATTR_FILEREQUEST);
    n.from = m.header.from;
    n.to = m.header.to;
    n.subject = m.header.subject;
    n.orig = address_text(m.header.orig);
    if (n.netmail) n.dest = address_text(m.header.dest);
    n.written = m.header.written;
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &n.processed);
    n.control = m.control;
    n.text = m.text;
    return area_.append(n);
  }

  KitResult close() override {
    open_ = false;
    return area_.close();
  }

  // Opens the base in a separate Area, whose load does the recovery, then closes it. A base that
  // does not exist counts as recovered, and a defective one is only logged. A failure of open wins
  // over the result of close.
  KitResult recover(const std::string& path, unsigned lock_wait_ms) override {
    Area area;
    std::tm unused{};
    // create is false, so no base is made and the time goes unused.
    KitResult r = area.open(path, false, lock_wait_ms, unused);
    if (r.code == KIT_CANTOPEN && r.err == ENOENT) return {};
    if (r.code == KIT_DEFECTIVE)
      log_only(1, "JAM message base \"%s\" not recovered: %s.", path.c_str(), area.problem().c_str());
    const KitResult closed = area.close();
    return r ? closed : r;
  }

  KitResult find_msgids(const std::string& path, msgapi::MsgidScan& scan, unsigned lock_wait_ms) override {
    return scan_msgids(path, scan, lock_wait_ms);
  }

 private:
  Area area_;
  bool open_ = false;
};

}  // namespace

// Each call gives a new base that is not yet open.
std::unique_ptr<msgapi::MessageBase> make_jam_base() { return std::make_unique<JamBase>(); }

}  // namespace pellox::jam
