// Reading pellox.cfg: line syntax, section machinery, error reporting and the
// error log; the full read and the per-number re-read.
#include "config/readcfg.h"

#include <cerrno>

#include "base/state.h"
#include "base/text.h"
#include "config/keywords.h"
#include "config/parsers.h"
#include "config/sections.h"
#include "config/settings.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr size_t kLineMax = 255;    // characters of a line that are used
constexpr size_t kKeywordMax = 20;  // characters of a keyword
constexpr const char* kErrorLogName = "cfgerror.log";

int section_code(const std::string& header) {
  for (int i = SECTION_SYSTEM; i <= SECTION_JAM; ++i)
    if (header == config_section_name(i)) return i;
  return SECTION_NONE;
}

bool is_header(const std::string& keyword) {
  return keyword.size() >= 2 && keyword.front() == '[' && keyword.back() == ']';
}

const char* number_keyword(int kind) { return kind == SECTION_FILELIST ? "LISTNO" : "MSGNO"; }

// One pass over the configuration file with the error log open beside it.
//
// A failure that ends the run (the file or the error log cannot be opened or
// written, a fatal line) is kept as the reader's fault: from then on nothing
// more is read or written, and the caller hands the fault up.
class Reader {
 public:
  Reader() : cfg_name_(cfg().file_name), log_name_(run_state().workpath + kErrorLogName) {}
  ~Reader() { close_files(); }

  // The error log is opened when the first error is to be written, so that
  // clean reads (several nodes starting at once) never collide on it.
  // False (with the fault set) when the configuration cannot be opened.
  bool open() {
    if (in_.open(cfg_name_, platform::Access::Read, platform::Share::DenyWrite, true)) return true;
    fail("Can't open \"%s\"! Error no.%i: %s\n"
         "  Name the configuration with /c FILE, or set PELLOX to the directory that holds pellox.cfg.",
         cfg_name_, errno);
    return false;
  }

  const FileFault& fault() const { return fault_; }

  // The next line that holds something, split into keyword (upper case, at
  // most 20 characters) and value (trimmed). False at the end of the file
  // and once the read has failed.
  bool next(std::string& keyword, std::string& value) {
    if (fault_.failed()) return false;
    std::string line;
    while (in_.gets(line, kLineMax + 1)) {
      ++line_no_;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
      } else if (line.size() >= kLineMax) {
        int c;
        while ((c = in_.getc()) != EOF && c != '\n') {
        }
        report_event("\"%s\": Line too long - truncated!", cfg_name_.c_str());
      }
      trim(line);
      size_t semi = line.find(';');
      if (semi != std::string::npos) line.resize(semi);
      if (line.empty()) continue;
      size_t blank = line.find(' ');
      keyword = to_upper(line.substr(0, std::min(blank, kKeywordMax)));
      value = blank == std::string::npos ? std::string() : trimmed(std::string_view(line).substr(blank + 1));
      return true;
    }
    return false;
  }

  // File position just after the line last read.
  int64_t position() const { return in_.tell(); }
  int line_no() const { return line_no_; }
  int errors() const { return errors_; }
  void set_section_name(const std::string& name) { section_name_ = name; }

  // Reports a handler's result; true when it was an error.
  bool handle(const std::string& result, const std::string& keyword) {
    if (result.empty()) return false;
    if (result.rfind("ERROR", 0) == 0)
      error_line(strfmt("Line no %i: \"%s\" is not a valid \"%s\" command!", line_no_, keyword.c_str(),
                        section_name_.c_str()));
    else
      error(result);
    return true;
  }

  // "Line %4i: text", shown, logged and counted.
  void error(const std::string& text) { error_line(strfmt("Line %4i: %s", line_no_, text.c_str())); }

  // An error that ends the run: logged, then kept as the fault (unless
  // writing the log failed, which is then the fault). The caller stops reading.
  void fatal(const std::string& text) {
    write_log(text + "\n");
    if (fault_.failed()) return;
    beep(2000, 50);
    close_files();
    fail("%s", text, 0);
  }

  // Closes both files; the error log goes when this read found no errors.
  // Nothing is removed after a fault.
  void finish() {
    close_files();
    if (fault_.failed()) return;
    if (errors_ == 0 && !platform::remove_file(log_name_) && errno != ENOENT)
      report(0, "Unable to remove \"%s\"! Error no.%i: %s", kErrorLogName, errno,
             platform::errno_text(errno).c_str());
  }

 private:
  void error_line(const std::string& text) {
    report(0, "%s", text.c_str());
    write_log(text + "\n");
    if (fault_.failed()) return;
    beep(2000, 50);
    ++errors_;
  }

  // The first fault is the one reported.
  void fail(const char* fmt, const std::string& path, int err) {
    if (!fault_.failed()) fault_ = FileFault{fmt, path, err};
  }

  // False (with the fault set) when the log cannot be opened.
  bool open_log() {
    // Another run writing its own errors holds the log for a moment: wait a little.
    for (int attempt = 0;; ++attempt) {
      if (log_.open(log_name_, platform::Access::Append, platform::Share::Exclusive, true)) break;
      if (errno != EACCES || attempt >= 50) {
        fail("Can't open \"%s\"! Error no.%i: %s", log_name_, errno);
        (void)in_.close();  // read only here: closing loses nothing
        return false;
      }
      platform::sleep_ms(100);
    }
    write_log(time_text("\n*** config error log opened %-d.%-m.%Y at %k:%M:%S ***\n\n", 80));
    return !fault_.failed();
  }

  void write_log(const std::string& text) {
    if (fault_.failed()) return;
    if (!log_.is_open() && !open_log()) return;
    if (log_.write(text) && log_.flush()) return;
    fail("Can't write \"%s\"! Error no.%i: %s", log_name_, errno);
    (void)in_.close();  // read only here: closing loses nothing
    (void)log_.close();  // the failed write is what is reported
  }

  void close_files() {
    if (in_.is_open()) (void)in_.close();  // read only here: closing loses nothing
    if (log_.is_open() && !log_.close()) fail("Can't write \"%s\"! Error no.%i: %s", log_name_, errno);
  }

  std::string cfg_name_;
  std::string log_name_;
  platform::File in_;
  platform::File log_;
  int line_no_ = 0;
  int errors_ = 0;
  std::string section_name_;
  FileFault fault_;
};

}  // namespace

std::string parse_section_keyword(Config& c, int section, const std::string& kw, const std::string& value) {
  switch (section) {
    case SECTION_SYSTEM: return system_keyword(c.system, kw, value);
    case SECTION_MAINTENANCE: return parse_maintenance_keyword(c.maint, kw, value);
    case SECTION_REPACK: return parse_repack_keyword(c.repack, c.repack_msgs, kw, value);
    case SECTION_ANNOUNCE: return parse_announce_keyword(c.announce, kw, value);
    case SECTION_NETMAIL: return parse_netmail_keyword(c.netmail, kw, value);
    case SECTION_ECHOMAIL: return parse_echomail_keyword(c.echomail, kw, value);
    case SECTION_SQUISH: return parse_squish_keyword(c.squish, kw, value);
    case SECTION_JAM: return parse_jam_keyword(c.jam, kw, value);
    case SECTION_FILELIST: return parse_filelist_keyword(c.filelist, kw, value);
    default: return "ERROR";
  }
}

namespace {

std::string section_keyword(int section, const std::string& kw, const std::string& value) {
  // The keyword table is the one list of what the file may hold.
  if (!is_config_keyword(section, kw)) return "ERROR";
  return parse_section_keyword(mutable_cfg(), section, kw, value);
}

void apply_section_defaults(int section, bool reread) {
  Config& c = mutable_cfg();
  switch (section) {
    case SECTION_SYSTEM: system_defaults(c.system); break;
    case SECTION_MAINTENANCE: apply_maintenance_defaults(c.maint); break;
    case SECTION_REPACK: apply_repack_defaults(c.repack); break;
    case SECTION_ANNOUNCE: apply_announce_defaults(c.announce); break;
    case SECTION_NETMAIL:
    case SECTION_ECHOMAIL:
    case SECTION_SQUISH:
    case SECTION_JAM: apply_message_defaults(message_settings(section), section, c.system); break;
    case SECTION_FILELIST:
      apply_filelist_defaults(c.filelist);
      if (reread) c.filelist.new_files_list.clear();
      break;
    default: break;
  }
}

// The MSGNO/LISTNO value checks shared by both reads; empty when v is fine.
std::string check_number(int kind, uint16_t v, unsigned current) {
  if (v == 0) return out_of_range(0, number_keyword(kind));
  if (v == 1 && current > 1)
    return kind == SECTION_FILELIST ? "List no.1 must be defined as first!" : "Message no.1 must be defined as first!";
  return {};
}

}  // namespace

ConfigRead readcfg() {
  Config& c = mutable_cfg();
  report(255, "Reading configuration...");
  if (c.system.temp_drive.empty()) c.system.temp_drive = run_state().temp_base;
  c.maint.unpack_cmd.clear();
  reset_repack_table(c.repack_msgs);

  Reader r;
  if (!r.open()) return {0, r.fault()};
  int section = SECTION_NONE;
  unsigned current = 1;
  bool seen_header = false;
  std::string kw, value;
  while (r.next(kw, value)) {
    if (is_header(kw)) {
      int code = section_code(kw);
      if (code == SECTION_NONE) {
        r.fatal(strfmt("Line %4i: Unknown section identifier: \"%s\"!", r.line_no(), kw.c_str()));
        break;
      }
      if (code == SECTION_SYSTEM && seen_header) {
        r.fatal(strfmt("Line %4i: \"[SYSTEM]\" must be defined as first section!", r.line_no()));
        break;
      }
      seen_header = true;
      apply_section_defaults(code, false);
      r.set_section_name(kw);
      section = code;
      current = 1;
      if (code == SECTION_FILELIST) c.filelists_enabled = true;
      continue;
    }
    if (section == SECTION_SKIP) continue;
    if (section == SECTION_NONE) {
      r.error(strfmt("Command \"%s\" without section identifier!", kw.c_str()));
      continue;
    }
    if (section < SECTION_NETMAIL) {
      r.handle(section_keyword(section, kw, value), kw);
      continue;
    }
    if (kw == number_keyword(section)) {
      uint16_t v = static_cast<uint16_t>(decimal_value(value));
      std::string err = check_number(section, v, current);
      if (!err.empty()) {
        r.error(err);
        section = SECTION_SKIP;
      } else {
        current = v;
      }
    } else if (current == 1) {
      if (r.handle(section_keyword(section, kw, value), kw) && section != SECTION_FILELIST)
        section = SECTION_SKIP;
    }
  }
  r.finish();
  if (r.fault().failed()) return {r.errors(), r.fault()};
  resolve_board_types(c.system, c.maint);
  c.maint.unpack_cmd.shrink_to_fit();
  c.repack_msgs.shrink_to_fit();
  return {r.errors(), {}};
}

ConfigRead reread_section(int kind, uint16_t& number, bool sequential, int32_t& position) {
  Config& c = mutable_cfg();
  Reader r;
  if (!r.open()) return {0, r.fault()};
  int section = SECTION_NONE;
  unsigned current = 1;
  uint16_t wanted = number;
  bool found = false;
  std::string kw, value;
  while (r.next(kw, value)) {
    if (is_header(kw)) {
      if (section_code(kw) != kind) {
        section = SECTION_SKIP;
        continue;
      }
      apply_section_defaults(kind, true);
      r.set_section_name(kw);
      section = kind;
      current = 1;
      if (wanted == 1) {
        found = true;
        wanted = 0;
      }
      continue;
    }
    if (section != kind) continue;
    if (kw == number_keyword(kind)) {
      uint16_t v = static_cast<uint16_t>(decimal_value(value));
      if (v == current) continue;
      std::string err = check_number(kind, v, current);
      if (!err.empty()) {
        r.error(err);
        section = SECTION_SKIP;
        continue;
      }
      current = v;
      if (!sequential) {
        if (v == wanted) found = true;
      } else if (!found) {
        if (v == wanted && r.position() >= position) {
          found = true;
          wanted = 0;
        }
      } else if (wanted == 0) {
        wanted = v;
        position = static_cast<int32_t>(r.position());
      }
      continue;
    }
    if (current == 1 || current == wanted) {
      if (r.handle(section_keyword(kind, kw, value), kw) && kind != SECTION_FILELIST) section = SECTION_SKIP;
    }
  }
  r.finish();
  if (r.fault().failed()) return {r.errors(), r.fault()};

  int result;
  if (sequential || found) {
    // A walk whose current number has gone (or whose section is missing) ends.
    if (sequential && !found) wanted = 0;
    result = check_settings();
  } else {
    if (kind == SECTION_FILELIST)
      report(0, "List no.%u not defined in \"[FILELIST]\" section.", static_cast<unsigned>(number));
    else
      report(0, "Message no.%u not defined in \"%s\" section.", static_cast<unsigned>(number),
             kind != SECTION_FILELIST ? config_section_name(kind) : "");
    beep(2000, 50);
    result = r.errors() + 1;
  }
  if (c.maint.long_descr_mark != ' ') c.maint.board.descr_width = 78;
  if (sequential) number = wanted;
  return {result, {}};
}

}  // namespace pellox
