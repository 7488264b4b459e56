/*
 * Writes and reads the run journal's text form and keeps it on disk. journal_text puts a magic
 * first line, then messages with their ID and FILE lines, moves, marks and lines, then END;
 * parse_journal reverses this, checking every field and bounding sizes. save_journal replaces the
 * file atomically, or removes it for an empty journal. JournalKeeper holds the path, the journal
 * in memory, the first fault and whether the file matches the last full save, so record_move can
 * append one MOVE line behind END instead of rewriting. The posted helpers work on "+KEY+KEY"
 * lists.
 */
#include "model/journal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// Every journal starts with this line; any other first line is rejected as not a journal.
constexpr std::string_view kMagic = "PELLOX-JOURNAL 1";
// Bounds of what a journal can hold: far above any run, low enough that a
// damaged file cannot make the reader take unbounded memory.
constexpr size_t kMaxField = 4096;
constexpr size_t kMaxRecords = 1000000;
// load_journal also checks the file size against this bound before reading anything.
constexpr size_t kMaxBytes = 256u * 1024u * 1024u;

// Turns a field into one blank-free token. Bytes 0x00 to 0x20, 0x7F and '%' become %XX in
// upper-case hex: a blank becomes %20, and "50%" becomes "50%25".
std::string escape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // A lone "%" holds the place of an empty field, so the line keeps its field count; unescape maps
  // it back to empty.
  if (s.empty()) return "%";  // an empty field still takes its place
  for (unsigned char c : s) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Only upper-case hex digits are accepted, as escape writes them; lower-case ones make the field
// fail.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view s, std::string& out) {
  out.clear();
  if (s == "%") return true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two characters after it. "%20" decodes to a blank, while "%2" at the end of a
    // field fails.
    if (i + 2 >= s.size()) return false;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // A decoded field longer than kMaxField bytes is rejected.
  return out.size() <= kMaxField;
}

// Parses 1 to 10 decimal digits, with no sign and leading zeros allowed, and accepts the value
// only up to max (callers pass 0xFFFF).
bool number(std::string_view s, unsigned long max, unsigned long& out) {
  if (s.empty() || s.size() > 10) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned long>(c - '0');
  }
  return out <= max;
}

// A 64-bit field: decimal digits, a "-" in front for a signed one.
bool number64(std::string_view s, bool is_signed, uint64_t& out) {
  bool negative = is_signed && !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  // Leading zeros are refused, except in a lone "0", so each value has one spelling. At most 19
  // digits keeps the sum below 2^64.
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  // A signed value must fit int64, so INT64_MIN itself is refused. The negation stores "-5" as the
  // bit pattern that static_cast<int64_t> turns back into -5.
  if (is_signed && out > static_cast<uint64_t>(INT64_MAX)) return false;
  if (negative) {
    if (out == 0) return false;  // "-0" has a plain form
    out = static_cast<uint64_t>(-static_cast<int64_t>(out));
  }
  return true;
}

// Splits on single blanks. "a  b" gives "a", an empty field and "b"; a trailing blank adds no
// field, and an empty line gives none. Either way a damaged line shows as a wrong field count.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

const char* state_name(MessageState s) {
  switch (s) {
    case MessageState::Planned: return "PLANNED";
    case MessageState::Posting: return "POSTING";
    case MessageState::Posted: return "POSTED";
    case MessageState::Failed: return "FAILED";
  }
  // Reached only for a value outside the enumerators.
  return "PLANNED";
}

bool state_of(std::string_view s, MessageState& out) {
  for (MessageState st : {MessageState::Planned, MessageState::Posting, MessageState::Posted, MessageState::Failed})
    if (s == state_name(st)) {
      out = st;
      return true;
    }
  return false;
}

const char* op_name(MoveOp op) {
  switch (op) {
    case MoveOp::Kill: return "KILL";
    case MoveOp::Trash: return "TRASH";
    case MoveOp::Repack: return "REPACK";
  }
  return "KILL";
}

bool op_of(std::string_view s, MoveOp& out) {
  for (MoveOp op : {MoveOp::Kill, MoveOp::Trash, MoveOp::Repack})
    if (s == op_name(op)) {
      out = op;
      return true;
    }
  return false;
}

// One MOVE record of 14 fields, in the order parse_journal checks them. journal_text uses it, and
// it is also the line record_move appends.
std::string move_line(const JournalMove& m) {
  return std::string("MOVE ") + op_name(m.op) + " " + (m.done ? "DONE" : "PLANNED") + " " + std::to_string(m.area) +
         " " + escape(m.area_name) + " " + escape(m.dir) + " " + escape(m.name) + " " + escape(m.target) + " " +
         escape(m.reason) + " " + escape(m.description) + " " + std::to_string(m.run) + " " + std::to_string(m.size) +
         " " + std::to_string(m.mtime) + " " + std::to_string(m.flags) + "\n";
}

}  // namespace

// Joined without a separator, so workpath must already end with one.
std::string journal_path(const std::string& workpath) { return workpath + "pellox.jnl"; }

// Each key runs from a '+' to the next '+' or the end. Looking for S1 in "+N1+S1" fails on "N1"
// and then matches "S1"; text before the first '+' is never compared.
bool posted_has(std::string_view posted, std::string_view key) {
  size_t pos = 0;
  while ((pos = posted.find('+', pos)) != std::string_view::npos) {
    size_t end = posted.find('+', pos + 1);
    if (end == std::string_view::npos) end = posted.size();
    if (posted.substr(pos + 1, end - pos - 1) == key) return true;
    pos = end;
  }
  return false;
}

std::vector<std::string> posted_keys(std::string_view posted) {
  std::vector<std::string> keys;
  size_t pos = 0;
  while ((pos = posted.find('+', pos)) != std::string_view::npos) {
    size_t end = posted.find('+', pos + 1);
    if (end == std::string_view::npos) end = posted.size();
    // Empty segments, as in "++", give no key.
    if (end > pos + 1) keys.emplace_back(posted.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  return keys;
}

void posted_add(std::string& posted, std::string_view key) {
  // An empty key, or one already present, is not added, so each key appears at most once.
  if (key.empty() || posted_has(posted, key)) return;
  posted += '+';
  posted += key;
}

// On reading, ID and FILE lines belong to the latest MSG line, so each message's sub-records are
// written straight after it.
std::string journal_text(const Journal& j) {
  std::string out(kMagic);
  out += '\n';
  for (const JournalMessage& m : j.messages) {
    out += "MSG " + escape(m.key) + " " + state_name(m.state) + " " + escape(m.base) + " " + escape(m.source) + "\n";
    for (const std::string& id : m.msgids) out += "ID " + escape(id) + "\n";
    for (const JournalFile& f : m.files)
      out += "FILE " + escape(f.name) + " " + std::to_string(f.area) + " " + std::to_string(f.flags) + " " +
             escape(f.posted) + "\n";
  }
  for (const JournalMove& m : j.moves) out += move_line(m);
  for (const JournalMark& m : j.marks)
    out += "MARK " + escape(m.name) + " " + std::to_string(m.area) + " " + std::to_string(m.flags) + "\n";
  for (const JournalLine& l : j.lines) out += "LINE " + escape(l.name) + " " + std::to_string(l.area) + "\n";
  out += "END\n";
  return out;
}

bool parse_journal(std::string_view text, Journal& j, std::string& error) {
  // Any failure empties the journal and puts the reason and its line number in error; success
  // clears error.
  j = Journal{};
  auto fail = [&](const std::string& what, size_t line_no) {
    j = Journal{};
    error = what + " in line " + std::to_string(line_no);
    return false;
  };
  if (text.size() > kMaxBytes) return fail("too large", 0);
  size_t pos = 0, line_no = 0, records = 0;
  bool ended = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Behind END, a last piece without a line end is an append cut short and is dropped. Before
    // END, the same piece is a fault.
    if (end == std::string_view::npos && ended) break;  // an appended move cut short
    if (end == std::string_view::npos) return fail("no line end", line_no + 1);
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (ended && line.substr(0, 5) != "MOVE ") return fail("text after END", line_no);
    if (line_no == 1) {
      if (line != kMagic) return fail("not a journal", line_no);
      continue;
    }
    // Counts every line after the magic line, END included.
    if (++records > kMaxRecords) return fail("too many records", line_no);
    std::vector<std::string_view> f = split_fields(line);
    if (f.empty()) return fail("empty line", line_no);
    if (f[0] == "END" && f.size() == 1) {
      ended = true;
    } else if (f[0] == "MSG" && f.size() == 5) {
      JournalMessage m;
      if (!unescape(f[1], m.key) || !state_of(f[2], m.state) || !unescape(f[3], m.base) || !unescape(f[4], m.source))
        return fail("bad message", line_no);
      j.messages.push_back(std::move(m));
    } else if (f[0] == "ID" && f.size() == 2) {
      // ID and FILE records attach to the most recent MSG, so one that comes before any message is
      // an error.
      if (j.messages.empty()) return fail("MSGID without message", line_no);
      std::string id;
      if (!unescape(f[1], id)) return fail("bad MSGID", line_no);
      j.messages.back().msgids.push_back(std::move(id));
    } else if (f[0] == "FILE" && f.size() == 5) {
      if (j.messages.empty()) return fail("file without message", line_no);
      JournalFile file;
      unsigned long area = 0, flags = 0;
      // The name must decode to exactly 12 characters, the fixed-width form.
      if (!unescape(f[1], file.name) || file.name.size() != 12 || !number(f[2], 0xFFFF, area) ||
          !number(f[3], 0xFFFF, flags) || !unescape(f[4], file.posted))
        return fail("bad file", line_no);
      file.area = static_cast<unsigned>(area);
      file.flags = static_cast<uint16_t>(flags);
      j.messages.back().files.push_back(std::move(file));
    } else if (f[0] == "MOVE" && f.size() == 14) {
      JournalMove m;
      unsigned long area = 0, run = 0, flags = 0;
      uint64_t size = 0, mtime = 0;
      // A move needs a name and a directory. Only a kill may have an empty target.
      if (!op_of(f[1], m.op) || (f[2] != "DONE" && f[2] != "PLANNED") || !number(f[3], 0xFFFF, area) ||
          !unescape(f[4], m.area_name) || !unescape(f[5], m.dir) || !unescape(f[6], m.name) ||
          !unescape(f[7], m.target) || !unescape(f[8], m.reason) || !unescape(f[9], m.description) ||
          !number(f[10], 0xFFFF, run) || !number64(f[11], false, size) || !number64(f[12], true, mtime) ||
          !number(f[13], 0xFFFF, flags) ||
          m.name.empty() || m.dir.empty() || (m.op != MoveOp::Kill && m.target.empty()))
        return fail("bad move", line_no);
      m.done = f[2] == "DONE";
      m.area = static_cast<unsigned>(area);
      m.run = static_cast<unsigned>(run);
      m.size = size;
      m.mtime = static_cast<int64_t>(mtime);
      m.flags = static_cast<uint16_t>(flags);
      j.moves.push_back(std::move(m));
    } else if (f[0] == "MARK" && f.size() == 4) {
      JournalMark m;
      unsigned long area = 0, flags = 0;
      if (!unescape(f[1], m.name) || m.name.size() != 12 || !number(f[2], 0xFFFF, area) ||
          !number(f[3], 0xFFFF, flags))
        return fail("bad mark", line_no);
      m.area = static_cast<unsigned>(area);
      m.flags = static_cast<uint16_t>(flags);
      j.marks.push_back(std::move(m));
    } else if (f[0] == "LINE" && f.size() == 3) {
      JournalLine l;
      unsigned long area = 0;
      if (!unescape(f[1], l.name) || l.name.empty() || !number(f[2], 0xFFFF, area)) return fail("bad line", line_no);
      l.area = static_cast<unsigned>(area);
      j.lines.push_back(std::move(l));
    } else {
      return fail("unknown record", line_no);
    }
  }
  // Text that never reached END counts as cut short, even when every line parsed.
  if (!ended) return fail("cut short", line_no);
  error.clear();
  return true;
}

// An empty journal removes the file, and a file already missing (ENOENT) counts as success. errno
// is cleared first, so only an error from the removal is judged.
FileFault save_journal(const std::string& path, const Journal& journal) {
  if (journal.empty()) {
    errno = 0;
    if (!platform::remove_file(path) && errno != ENOENT) return {"Can't write \"%s\"! Error no.%i: %s", path, errno};
    return {};
  }
  platform::AtomicFile out;
  if (!out.open(path, false)) return {"Can't write \"%s\"! Error no.%i: %s", path, errno};
  if (!out.write(journal_text(journal)) || !out.commit()) {
    // errno is taken before abort(), so the reported number is the failed write's or commit's. The
    // abort drops the unfinished temporary file.
    int err = errno;
    out.abort();
    return {"Can't write \"%s\"! Error no.%i: %s", path, err};
  }
  return {};
}

// Without a path, nothing is saved. saved_ follows the outcome of each full save. Only the first
// fault is kept, so a later one does not hide it.
bool JournalKeeper::record() {
  if (path_.empty()) return true;
  FileFault fault = save_journal(path_, journal_);
  saved_ = !fault.failed();
  if (saved_) return true;
  if (!fault_.failed()) fault_ = fault;
  return false;
}

bool JournalKeeper::record_move() {
  if (path_.empty()) return true;
  // Appending only works when the file already holds everything before the new move. A full save
  // is needed when the last save failed or was never made. It is also needed for the first move,
  // because the last save may have been of an empty journal, which removed the file.
  if (!saved_ || journal_.moves.empty() || journal_.moves.size() == 1) return record();
  platform::File out;
  // The append is synced, so the MOVE line is on disk before the file step it guards.
  bool ok = out.open(path_, platform::Access::Append, platform::Share::Exclusive, false) &&
            out.write(move_line(journal_.moves.back())) && out.sync();
  // errno is taken before close(), which runs even after a failed write, so the error reported is
  // the write's or the sync's.
  int err = errno;
  ok = out.close() && ok;
  if (ok) return true;
  saved_ = false;  // whatever the append left, the next save replaces it whole
  if (!fault_.failed()) fault_ = {"Can't write \"%s\"! Error no.%i: %s", path_, err};
  return false;
}

// A missing file is an empty journal and no fault. A file that is too large or does not parse
// returns the damaged fault, with error number 0 and the reason in error.
FileFault load_journal(const std::string& path, Journal& journal, std::string& error) {
  journal = Journal{};
  error.clear();
  platform::File in;
  if (!in.open(path, platform::Access::Read, platform::Share::DenyWrite, false)) {
    if (errno == ENOENT) return {};
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  }
  // The size is checked before read_all, so an oversized file is never read into memory.
  if (in.size() > static_cast<int64_t>(kMaxBytes)) {
    (void)in.close();
    error = "too large";
    return {"Journal \"%s\" is damaged.", path, 0};
  }
  std::string text = in.read_all();
  (void)in.close();  // read only here: closing loses nothing
  if (!parse_journal(text, journal, error)) return {"Journal \"%s\" is damaged.", path, 0};
  return {};
}

}  // namespace pellox
