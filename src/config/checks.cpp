// The end-of-reading checks of the configuration.
#include <bit>
#include <utility>
#include <cerrno>

#include "base/address.h"
#include "base/text.h"
#include "config/parsers.h"
#include "config/readcfg.h"
#include "config/settings.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// With these thresholds, 250000 free bytes count a problem, 400000 only raise a warning event, and
// 600000 are reported at level 2 and pass.
constexpr uint64_t kSpaceNeeded = 300000;   // below: too little room for the run
constexpr uint64_t kSpaceComfort = 500000;  // below: warn
constexpr int kNoFreeSpaceError = 14;       // error number shown when free space is unknown

#ifdef PELLOX_TEST_SEAMS
// Test builds can replace the free-space query. The function-local source starts empty, so until
// set_free_space_source is called, free_bytes asks the platform.
FreeSpaceSource& free_space_source() {
  static FreeSpaceSource source;
  return source;
}
#endif

bool free_bytes(const std::string& path, uint64_t& bytes) {
#ifdef PELLOX_TEST_SEAMS
  if (free_space_source()) return free_space_source()(path, bytes);
#endif
  return platform::free_space(path, bytes);
}

// A problem line of its own ("Netmail path missing!" ...): shown with a beep, counted.
int problem(const std::string& text) {
  // Always returns 1, so callers can add the result straight to their problem count.
  report(0, "%s", text.c_str());
  beep(2000, 50);
  return 1;
}

// "C:" for a DOS path, otherwise the directory itself.
std::string drive_name(const std::string& path) {
  // path[0] | 0x20 folds an ASCII letter to lower case for the range test. "c:\temp\" and "C:/tmp"
  // both give "C:", while "/tmp/" is returned whole.
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))
    return std::string(1, upper_char(path[0])) + ":";
  return path;
}

// Counts one problem when the free space cannot be read or lies below kSpaceNeeded. A failed query
// shows the fixed number kNoFreeSpaceError and its text, not errno.
int check_temp_space(const std::string& temp) {
  uint64_t bytes = 0;
  if (!free_bytes(temp, bytes)) {
    report(0, "%s \"%s\": Error no.%i: %s", "TEMPDRIVE", temp.c_str(), kNoFreeSpaceError,
           platform::errno_text(kNoFreeSpaceError).c_str());
    beep(2000, 50);
    return 1;
  }
  std::string line = strfmt("Drive %s has %llu bytes available.", drive_name(temp).c_str(),
                            static_cast<unsigned long long>(bytes));
  if (bytes >= kSpaceComfort) {
    report(2, "%s", line.c_str());
    return 0;
  }
  if (bytes < kSpaceNeeded) {
    report(0, "%s This is insufficient!", line.c_str());
    return 1;
  }
  report_event("%s This may be insufficient!", line.c_str());
  return 0;
}

// Resolves every name of a template list; the resolved names are joined again
// as long as they fit into 255 characters.
int resolve_list(std::string& list, const char* keyword) {
  // Every name adds its resolve_file problems, even the one that no longer fits. The first name
  // that would push the joined text past 255 characters, comma included, is reported, and it and
  // all later names are dropped. With 250 characters joined, a 6-character name needs 257 and
  // stops the loop.
  int problems = 0;
  std::string joined;
  for (const std::string& item : split_list(list)) {
    std::string dest;
    problems += resolve_file(dest, item, keyword);
    if (joined.size() + (joined.empty() ? 0 : 1) + dest.size() > 255) {
      report(0, "Too many filenames for %s: %s.", keyword, dest.c_str());
      break;
    }
    if (!joined.empty()) joined += ',';
    joined += dest;
  }
  list = joined;
  return problems;
}

// Resolves a single name silently; a name found nowhere is switched off when
// drop is set.
void resolve_quiet(std::string& name, bool drop) {
  if (name.empty()) return;
  std::string dest;
  // An unresolved name becomes empty only when drop is set; otherwise whatever resolve_file left
  // in dest replaces the name.
  if (resolve_file(dest, name, "") != 0 && drop) dest.clear();
  name = dest;
}

int check_messages(Config& c) {
  int problems = 0;
  // The origin addresses of all four message kinds are completed from the BBS address first,
  // whether or not that kind is posted.
  for (MessageSettings* m : {&c.netmail, &c.echomail, &c.squish, &c.jam}) complete_address(m->orig_addr, c.system.bbs_address);
  problems += check_dir(c.announce.list_file, "LISTFILE");
  problems += resolve_list(c.announce.layout.header, "MSGHEADER");

  uint16_t types = c.announce.msg_type;
  if (types & MSGTYPE_FIDO) {
    std::string& net = c.netmail.area_path;
    // A netmail message without its own path takes NETPATH of [ANNOUNCE]; the backslash is then
    // added before check_dir sees it.
    if (net.empty()) net = c.announce.net_path;
    if (net.empty()) {
      problems += problem("Netmail path missing!");
    } else {
      add_backslash(net);
      problems += check_dir(net, "NETPATH");
    }
  }
  if (types & MSGTYPE_SQUISH) {
    if (c.squish.area_path.empty())
      problems += problem("Squishmail areapath missing!");
    else
      problems += check_dir(c.squish.area_path, "MSGAREA");
  }
  if (types & MSGTYPE_JAM) {
    if (c.jam.area_path.empty())
      problems += problem("JAM base path missing!");
    else
      problems += check_dir(c.jam.area_path, "JAMPATH");
  }
  if (types & MSGTYPE_ECHO) {
    if (c.announce.echo_path.empty())
      problems += problem("Echomail path missing!");
    else
      problems += check_dir(c.announce.echo_path, "ECHOPATH");
    // Hudson echomail also needs a board number in c.echomail.second, and 0 counts as none given.
    if (c.echomail.second == 0) problems += problem("No Hudson Board defined!");
  }
  problems += resolve_list(c.announce.layout.footer, "MSGFOOTER");
  resolve_quiet(c.announce.layout.area_template, false);
  // The templates of each kind of message posted, found like MSGHEADER's.
  for (auto [kind, m] : {std::pair{MSGTYPE_FIDO, &c.netmail}, std::pair{MSGTYPE_ECHO, &c.echomail},
                         std::pair{MSGTYPE_SQUISH, &c.squish}, std::pair{MSGTYPE_JAM, &c.jam}}) {
    // Private templates are resolved only for the kinds that MSGTYPE selects.
    if (!(types & kind)) continue;
    problems += resolve_list(m->priv_header, "PRIVHEADER");
    problems += resolve_list(m->priv_footer, "PRIVFOOTER");
  }
  return problems;
}

int check_notify(SystemSettings& s) {
  // More than one type bit, such as FIDO together with ECHO, counts one problem and switches the
  // notify message off by clearing the type.
  if (std::popcount(static_cast<unsigned>(s.notify_type)) > 1) {
    s.notify_type = 0;
    return problem("Only one notify type allowed!");
  }
  switch (s.notify_type) {
    case MSGTYPE_ECHO: {
      // For ECHO the area is a Hudson board number, which must lie in 1 to 200.
      int board = decimal_value(s.notify_area);
      if (board < 1 || board > 200) return problem(out_of_range(board, "NOTIFYMSGAREA"));
      return 0;
    }
    case MSGTYPE_SQUISH:
    case MSGTYPE_JAM:
    case MSGTYPE_TEXT:
      return check_dir(s.notify_area, "NOTIFYMSGAREA");
    case MSGTYPE_FIDO:
      // An empty FIDO area gets no backslash and goes to check_dir as it is.
      if (!s.notify_area.empty()) add_backslash(s.notify_area);
      return check_dir(s.notify_area, "NOTIFYMSGAREA");
    default:
      return 0;
  }
}

}  // namespace

#ifdef PELLOX_TEST_SEAMS
void set_free_space_source(FreeSpaceSource source) { free_space_source() = std::move(source); }
#endif

// Runs the end-of-reading checks on the mutable configuration and returns the number of problems.
// Several steps also rewrite settings: resolved names, defaults and a cleared notify type.
int check_settings() {
  Config& c = mutable_cfg();
  int problems = 0;

  // The result is not counted. LISTFILE's directory is checked in check_messages, and only when
  // announcements are on.
  in_workpath_check(c.announce.list_file, "");

  problems += check_dir(c.system.temp_drive, "TEMPDRIVE");
  problems += check_temp_space(c.system.temp_drive);

  problems += in_workpath_check(c.announce.msg_name, "MSGNAME");
  problems += in_workpath_check(c.filelist.all_files_list, "ALLFILESLIST");
  problems += in_workpath_check(c.filelist.new_files_list, "NEWFILESLIST");
  problems += in_workpath_check(c.filelist.info_file, "INFOFILE");
  problems += in_workpath_check(c.filelist.html_list, "HTMLLIST");

  problems += check_dir(c.system.area_list_path, "AREALISTPATH");
  resolve_quiet(c.maint.layout.area_template, true);
  if (!c.maint.extra_list_path.empty()) problems += check_dir(c.maint.extra_list_path, "EXTRALISTPATH");

  if (c.announce.update_list || c.announce.create_message) problems += check_messages(c);

  if (c.filelists_enabled) {
    problems += resolve_list(c.filelist.layout.header, "LISTHEADER");
    problems += resolve_list(c.filelist.layout.footer, "LISTFOOTER");
    resolve_quiet(c.filelist.layout.area_template, false);
  }

  if (!c.repack.command.empty() && c.repack.extension.empty()) problems += problem("Repack extension missing!");
  if (c.maint.trash_days || c.maint.trash_dlds || !c.repack.command.empty()) {
    if (c.maint.trash_path.empty())
      problems += problem("Trashpath missing!");
    else
      problems += check_dir(c.maint.trash_path, "TRASHPATH");
  }

  problems += check_notify(c.system);

  // The five list files are reset to their fixed names on every call and then resolved with drop
  // set, so a list found nowhere ends up empty.
  c.lists = ListFileNames{"comment.lst", "killall.lst", "nokill.lst", "notrash.lst", "trashall.lst"};
  for (std::string* name : {&c.lists.comment_lst, &c.lists.killall_lst, &c.lists.nokill_lst,
                            &c.lists.notrash_lst, &c.lists.trashall_lst})
    resolve_quiet(*name, true);

  // Done last, so the EXTRALISTPATH check above runs only on a configured path; the default is not
  // checked again.
  if (c.maint.extra_list_path.empty()) c.maint.extra_list_path = c.system.area_list_path;
  return problems;
}

}  // namespace pellox
