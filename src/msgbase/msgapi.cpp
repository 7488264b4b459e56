#include "msgbase/msgapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "base/record.h"
#include "msgbase/control.h"
#include "msgbase/msgbase.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox::msgapi {

namespace {

constexpr unsigned kMaxMsgNumber = 65535;

}  // namespace

DosStamp dos_stamp(const std::tm& t) {
  DosStamp s;
  int year = t.tm_year + 1900 - 1980;
  if (year < 0) year = 0;
  if (year > 127) year = 127;
  s.date = static_cast<uint16_t>((t.tm_mday & 31) | ((t.tm_mon + 1) & 15) << 5 | year << 9);
  s.time = static_cast<uint16_t>(((t.tm_sec / 2) & 31) | (t.tm_min & 63) << 5 | (t.tm_hour & 31) << 11);
  return s;
}

std::string fts_date_text(const std::tm& t) {
  return strfmt("%02d %s %02d  %02d:%02d:%02d", t.tm_mday % 100, english_month(t.tm_mon), t.tm_year % 100,
                t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
}

KitResult Message::write(const MessageHeader* header, std::string_view text, uint32_t, std::string_view control) {
  if (header) {
    header_ = *header;
    have_header_ = true;
    control_.assign(control);
  } else if (!have_header_) {
    return {KIT_BADARG, EINVAL};
  }
  text_.append(text);
  return {};
}

// ---- *.MSG ---------------------------------------------------------------------------

std::string sdm_message_bytes(const MessageHeader& h, std::string_view control, std::string_view text, bool intl) {
  std::string b(SDM_HEADER_SIZE, '\0');
  put_text(b, 0, 36, h.from);
  put_text(b, 36, 36, h.to);
  put_text(b, 72, 72, h.subject);
  put_text(b, 144, 20, fts_date_text(h.written));
  put16(b, 166, h.dest.node);
  put16(b, 168, h.orig.node);
  put16(b, 172, h.orig.net);
  put16(b, 174, h.dest.net);
  DosStamp w = dos_stamp(h.written), a = dos_stamp(h.arrived);
  put16(b, 176, w.date);
  put16(b, 178, w.time);
  put16(b, 180, a.date);
  put16(b, 182, a.time);
  put16(b, 186, static_cast<uint16_t>(h.attr & 0xFFFF));

  // Zones and points travel in the routing lines, ahead of the caller's own.
  std::vector<std::string> fields = control_fields(control);
  if (intl) {
    b += strfmt("\x01INTL %u:%u/%u %u:%u/%u\r", h.dest.zone, h.dest.net, h.dest.node, h.orig.zone, h.orig.net,
                h.orig.node);
    if (h.orig.point) b += strfmt("\x01" "FMPT %u\r", h.orig.point);
    if (h.dest.point) b += strfmt("\x01TOPT %u\r", h.dest.point);
  }
  for (const std::string& f : fields) {
    if (intl && (f.rfind("INTL", 0) == 0 || f.rfind("FMPT", 0) == 0 || f.rfind("TOPT", 0) == 0)) continue;
    b += "\x01" + f + "\r";
  }
  // One NUL ends the text, whether the caller's text brought one or not.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  b.append(text.substr(0, end));
  b += '\0';
  return b;
}

bool parse_stored_message(std::string_view bytes, StoredMessage& m) {
  if (bytes.size() < SDM_HEADER_SIZE) return false;
  m = StoredMessage{};
  m.from = get_text(bytes, 0, 36);
  m.to = get_text(bytes, 36, 36);
  m.subject = get_text(bytes, 72, 72);
  m.date_text = get_text(bytes, 144, 20);
  m.dest.node = get16(bytes, 166);
  m.orig.node = get16(bytes, 168);
  m.orig.net = get16(bytes, 172);
  m.dest.net = get16(bytes, 174);
  m.written = {get16(bytes, 176), get16(bytes, 178)};
  m.arrived = {get16(bytes, 180), get16(bytes, 182)};
  m.attr = get16(bytes, 186);
  std::string_view rest = bytes.substr(SDM_HEADER_SIZE);
  rest = rest.substr(0, rest.find('\0'));
  // Control lines: a line (after CR, line feeds skipped) that starts with Ctrl-A.
  size_t pos = 0;
  std::string text;
  while (pos < rest.size()) {
    size_t cr = rest.find('\r', pos);
    size_t end = cr == std::string_view::npos ? rest.size() : cr + 1;
    std::string_view line = rest.substr(pos, end - pos);
    std::string_view bare = line;
    while (!bare.empty() && bare.front() == '\n') bare.remove_prefix(1);
    if (!bare.empty() && bare.front() == '\x01') {
      std::string field(bare.substr(1));
      while (!field.empty() && field.back() == '\r') field.pop_back();
      if (field.rfind("INTL ", 0) == 0) {
        unsigned dz = 0, dn = 0, dd = 0, oz = 0, on = 0, od = 0;
        if (std::sscanf(field.c_str() + 5, "%u:%u/%u %u:%u/%u", &dz, &dn, &dd, &oz, &on, &od) == 6) {
          m.dest.zone = static_cast<uint16_t>(dz);
          m.orig.zone = static_cast<uint16_t>(oz);
        }
      } else if (field.rfind("FMPT ", 0) == 0) {
        m.orig.point = static_cast<uint16_t>(std::strtoul(field.c_str() + 5, nullptr, 10));
      } else if (field.rfind("TOPT ", 0) == 0) {
        m.dest.point = static_cast<uint16_t>(std::strtoul(field.c_str() + 5, nullptr, 10));
      }
      m.control.push_back(std::move(field));
    } else {
      text.append(line);
    }
    pos = end;
  }
  m.text = std::move(text);
  return true;
}

// The stem of "N.msg" (any case) as a number.
unsigned msg_file_number(std::string_view name) {
  if (name.size() < 5 || name.size() > 9) return 0;
  if (!equal_nocase(name.substr(name.size() - 4), ".msg")) return 0;
  std::string_view stem = name.substr(0, name.size() - 4);
  unsigned n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= kMaxMsgNumber ? n : 0;
}

unsigned highest_msg_number(const std::vector<std::string>& names) {
  unsigned high = 0;
  for (const std::string& name : names) {
    unsigned n = msg_file_number(name);
    if (n > high) high = n;
  }
  return high;
}

namespace {

// A new temporary file of ours in dir, locked (see is_writer_temp_name).
bool open_writer_temp(const std::string& dir, platform::File& f, std::string& name) {
  const unsigned run = run_state().run_number & 0xFFFFu;
  for (unsigned i = 0;; ++i) {
    name = dir + strfmt("pellox-%05u-%u.tmp", run, i);
    if (f.open(name, platform::Access::Create, platform::Share::Exclusive, false)) return true;
    // EACCES: a sweeper took the new name for a stale one before we held it.
    if ((errno != EEXIST && errno != EACCES) || i > 1000) return false;
  }
}

class SdmMessage : public Message {
 public:
  explicit SdmMessage(const std::string& dir) : dir_(dir) {}
  KitResult close() override;

 private:
  KitResult store(const std::string& bytes);
  std::string dir_;  // ends with a separator
  bool closed_ = false;
};

class SdmArea : public Area {
 public:
  explicit SdmArea(std::string dir) : dir_(std::move(dir)) {}
  std::unique_ptr<Message> create_message() override { return std::make_unique<SdmMessage>(dir_); }
  KitResult close() override { return {}; }

 private:
  std::string dir_;
};

// True when both paths name one existing file.
bool same_file(const std::string& a, const std::string& b) {
  platform::FileStamp sa, sb;
  return platform::stamp_of(a, sa) && platform::stamp_of(b, sb) && sa.exists() && sb.exists() &&
         sa.dev == sb.dev && sa.ino == sb.ino;
}

unsigned next_msg_number(const std::string& dir) {
  std::vector<platform::DosEntry> entries;
  platform::forget_dir_cache();
  if (!platform::list_all(dir, entries)) return 0;
  std::vector<std::string> names;
  for (const platform::DosEntry& e : entries) names.push_back(e.name);
  unsigned n = highest_msg_number(names) + 1;
  return n < 2 ? 2 : n;
}

KitResult SdmMessage::close() {
  if (closed_) return {};
  closed_ = true;
  if (!have_header_) return {KIT_BADARG, EINVAL};
  const std::string bytes = sdm_message_bytes(header_, control_, text_, true);
  // A sweeper of another run may take our new temporary file for a stale one
  // in the moment before we lock it: then it is written again.
  KitResult r;
  for (int tries = 0; tries < 3; ++tries) {
    r = store(bytes);
    if (r.ok() || r.err != ENOENT) break;
  }
  return r;
}

KitResult SdmMessage::store(const std::string& bytes) {

  // The whole message goes to a temporary file first, held under its lock
  // until it has its number (a later run removes it only once it is free).
  platform::File tmp;
  std::string tmp_name;
  if (!open_writer_temp(dir_, tmp, tmp_name)) return {KIT_WRITE, errno};
  if (!tmp.write(bytes) || !tmp.sync()) {
    int err = errno;
    (void)platform::remove_file(tmp_name);  // clean-up after a failure that is reported
    (void)tmp.close();
    return {KIT_WRITE, err};
  }
  // Then, synced, it takes the next free number; a number another node took
  // meanwhile makes the link fail, and the next one is tried.
  unsigned n = next_msg_number(dir_);
  bool done = false, renamed = false;
  int err = 0;
  for (int tries = 0; n != 0 && n <= kMaxMsgNumber && tries < 1000; ++tries) {
    std::string name = dir_ + strfmt("%u.msg", n);
    const bool linked = platform::link_file(tmp_name, name);
    err = errno;
    // A link reported as failed may stand all the same (a reply lost on a
    // network file system, or EEXIST for the system's own retry of it): the
    // message is stored then, and must not be stored again under n + 1.
    if (linked || same_file(tmp_name, name)) {
      done = true;
      break;
    }
    if (err == EEXIST) {
      ++n;
      continue;
    }
    // A file system without hard links: an empty file takes the number (readers
    // pass over a file shorter than a header), then the whole message replaces it.
    if (err == EPERM || err == ENOTSUP || err == ENOSYS || err == EXDEV) {
      platform::File out;
      if (out.open(name, platform::Access::Create, platform::Share::None, false)) {
        (void)out.close();  // nothing written: nothing to lose
        if (platform::rename_file(tmp_name, name)) {
          done = renamed = true;
        } else {
          err = errno;
          (void)platform::remove_file(name);  // clean-up after a failure that is reported
        }
        break;
      }
      err = errno;
      if (err == EEXIST) {
        ++n;
        continue;
      }
    }
    break;
  }
  if (!done && err == 0) err = ENOSPC;
  if (!renamed) (void)platform::remove_file(tmp_name);  // a name left over is removed by a later run
  (void)tmp.close();  // synced above: closing loses nothing
  if (!done) return {KIT_WRITE, err};
  return {};
}

}  // namespace

// ---- the writers' temporary files and recovery -----------------------------------

bool is_writer_temp_name(std::string_view name) {
  // "pellox-" five digits "-" digits ".tmp", any case
  if (name.size() < 18 || !equal_nocase(name.substr(0, 7), "pellox-") ||
      !equal_nocase(name.substr(name.size() - 4), ".tmp") || name[12] != '-')
    return false;
  for (size_t i = 7; i < name.size() - 4; ++i)
    if (i != 12 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

unsigned remove_stale_temps(const std::string& dir) {
  std::vector<platform::DosEntry> entries;
  platform::forget_dir(dir);
  if (!platform::list_all(dir, entries)) return 0;
  unsigned removed = 0;
  for (const platform::DosEntry& e : entries) {
    if (!is_writer_temp_name(e.name)) continue;
    // Free to lock: its writer is gone. A live writer's lock makes this fail.
    platform::File f;
    if (!f.open(dir + e.name, platform::Access::ReadWrite, platform::Share::Exclusive, false)) continue;
    if (platform::remove_file(dir + e.name)) {
      ++removed;
      log_only(2, "Removed \"%s\", left by a run that was killed.", (dir + e.name).c_str());
    }
    (void)f.close();  // read nothing, wrote nothing
  }
  return removed;
}

namespace {

bool create_whole_once(const std::string& dir, const std::string& target, std::string_view bytes) {
  platform::File tmp;
  std::string tmp_name;
  if (!open_writer_temp(dir, tmp, tmp_name)) return false;
  bool ok = tmp.write(bytes) && tmp.sync();
  int err = errno;
  if (ok) {
    ok = platform::link_file(tmp_name, target);
    err = errno;
    if (!ok && same_file(tmp_name, target)) ok = true;  // a link that stood although reported failed
    if (!ok && (err == EPERM || err == ENOTSUP || err == ENOSYS || err == EXDEV)) {
      // No links here: the file is written under its name.
      platform::File out;
      ok = out.open(target, platform::Access::Create, platform::Share::None, false);
      err = errno;
      if (ok && !(out.write(bytes) && out.sync())) {
        ok = false;
        err = errno;
        (void)platform::remove_file(target);  // clean-up after a failure that is reported
      }
      (void)out.close();  // synced above, or removed
    }
  }
  (void)platform::remove_file(tmp_name);  // a name left over is removed by a later run
  (void)tmp.close();  // synced above, or failed and reported
  errno = err;
  return ok;
}

}  // namespace

bool create_whole(const std::string& dir, const std::string& target, std::string_view bytes) {
  // Tried again when a sweeper took the new temporary file for a stale one.
  for (int tries = 0;; ++tries) {
    if (create_whole_once(dir, target, bytes)) return true;
    if (errno != ENOENT || tries == 2) return false;
  }
}

OpenedArea open_squish_area(const std::string& path, bool create, unsigned lock_wait_ms);

// ---- finding messages by their MSGID ---------------------------------------------

namespace {

// "MSGID:" and the blanks after it are not part of the value.
std::string msgid_value(std::string_view field) {
  std::string v(field);
  trim(v);
  if (v.size() >= 6 && equal_nocase(std::string_view(v).substr(0, 6), "MSGID:")) {
    v.erase(0, 6);
    trim(v);
  }
  return v;
}

}  // namespace

MsgidScan::MsgidScan(const std::vector<std::string>& msgids) : found_(msgids.size(), false), left_(msgids.size()) {
  for (size_t i = 0; i < msgids.size(); ++i) wanted_.emplace(msgid_value(msgids[i]), i);
}

void MsgidScan::scan(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  for (size_t pos = text.find('\x01'); pos != std::string_view::npos && left_ > 0; pos = text.find('\x01', pos + 1)) {
    const size_t end = text.find_first_of("\r\n\x01", pos + 1);
    std::string_view field = text.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    if (field.size() < 6 || !equal_nocase(field.substr(0, 6), "MSGID:")) continue;
    auto [from, to] = wanted_.equal_range(msgid_value(field));
    for (auto it = from; it != to; ++it) {
      if (!found_[it->second]) {
        found_[it->second] = true;
        --left_;
      }
    }
  }
}

OpenedArea area_open(const std::string& path, bool create, AreaType type, unsigned lock_wait_ms) {
  if (type == AreaType::Squish) return open_squish_area(path, create, lock_wait_ms);
  std::string dir = path;
  strip_backslashes(dir);
  if (dir.empty()) return {nullptr, {KIT_CANTOPEN, ENOENT}};
  if (!platform::is_dir(dir)) {
    if (platform::exists(dir)) return {nullptr, {KIT_CANTOPEN, ENOTDIR}};
    if (!create || !platform::make_dir(dir)) {
      int err = create ? errno : ENOENT;
      if (!platform::is_dir(dir))  // another node may have created it meanwhile
        return {nullptr, {create ? KIT_CANTCREATE : KIT_CANTOPEN, err}};
    }
  }
  dir += sep_of(path);
  remove_stale_temps(dir);
  return {std::make_unique<SdmArea>(dir), {}};
}

// ---- the message-base interface over an area ---------------------------------------

KitResult AreaBase::open(const std::string& path, bool create, unsigned lock_wait_ms) {
  if (area_) return {KIT_BADARG, EINVAL};
  OpenedArea opened = area_open(path, create, type_, lock_wait_ms);
  area_ = std::move(opened.area);
  return opened.result;
}

KitResult AreaBase::append(const BaseMessage& m) {
  if (!area_) return {KIT_BADARG, EINVAL};
  std::unique_ptr<Message> msg = area_->create_message();
  if (!msg) return {KIT_NOMEM, ENOMEM};
  const auto total = static_cast<uint32_t>(m.text.size());
  KitResult stored = msg->write(&m.header, {}, total, m.control);
  if (stored) stored = msg->write(nullptr, m.text, total, {});
  if (stored) stored = msg->close();
  return stored;
}

KitResult AreaBase::close() {
  if (!area_) return {};
  KitResult closed = area_->close();
  area_.reset();
  return closed;
}

}  // namespace pellox::msgapi
