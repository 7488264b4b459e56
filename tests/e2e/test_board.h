// A board for end-to-end runs of the real program: drive C: mapped to a
// temporary directory (PELLOX_DRIVE_C), the program's home C:\PELLOX\ with
// its configuration and templates, an area list of RemoteAccess or ProBoard
// records or QuickBBS lines naming DOS paths, and the area directories
// C:\FILES\<dir>\ with their listings (or a copy of the sample board). Runs
// pellox with a clean environment in the board's home and reads back files,
// output and exit codes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace pellox::test {

// Area list records, the one builder of each for every test.
// RemoteAccess FILES.RA: counted name (32), counted path (82), security level
// (16 bits, at 114), the rest zero; 126 bytes.
inline std::string ra_record(const std::string& name, const std::string& path, unsigned level = 10) {
  std::string r(126, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[32] = static_cast<char>(path.size());
  r.replace(33, path.size(), path);
  r[114] = static_cast<char>(level & 0xFF);
  r[115] = static_cast<char>(level >> 8);
  return r;
}

// ProBoard FILECFG.PRO: name (80), listing (80), path (80), level (16 bits, at
// 240), CD-ROM flag at 246, zero-terminated strings; 266 bytes.
inline std::string pb_record(const std::string& name, const std::string& listing, const std::string& path,
                             unsigned level = 10, bool cdrom = false) {
  std::string r(266, '\0');
  r.replace(0, name.size(), name);
  r.replace(80, listing.size(), listing);
  r.replace(160, path.size(), path);
  r[240] = static_cast<char>(level & 0xFF);
  r[241] = static_cast<char>(level >> 8);
  r[246] = cdrom ? 1 : 0;
  return r;
}

// QuickBBS/SBBS FLSEARCH.CTL: one line per area, "path level name".
inline std::string qbbs_line(const std::string& path, unsigned level, const std::string& name) {
  return path + " " + std::to_string(level) + " " + name + "\r\n";
}

// Writes an executable script at path: "repack.sh ARCHIVE" converts a ZIP
// archive into an ARJ archive beside it with unzip and Debian's arj (an ARJ
// handed to it fails). first: shell lines run before anything else;
// keep_date: the new archive gets the old one's date, in every run. Runs of
// root start archivers as nobody, who must be able to run it.
inline void write_zip_to_arj_script(const std::string& path, const std::string& first = "", bool keep_date = false) {
  write_file(path, "#!/bin/sh\n"
                   "# repack.sh ARCHIVE: converts a ZIP archive into an ARJ archive beside it.\n"
                   "set -e\n"
                   "a=\"$1\"; d=$(dirname \"$a\"); b=$(basename \"$a\"); n=${b%%.*}\n" +
                       first +
                       "mkdir \"$d/unpacked\"\n"
                       "cd \"$d/unpacked\"\n"
                       "unzip -qq \"$a\"\n"
                       "arj a -y \"../$n.arj\" * >/dev/null\n" +
                       (keep_date ? "touch -r \"$a\" \"../$n.arj\"\n" : "") + "rm \"$a\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

class TestBoard {
 public:
  enum Kind { RA, PB, QBBS };

  explicit TestBoard(Kind kind = RA) : kind_(kind) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(c() + "/RA");
    write_file(home() + "/msghead.txt", "New files\r\n");
    write_file(home() + "/msgarea.txt", "HEADSTART\r\n Area ~#: ~A\r\n~!\r\nHEADEND\r\n");
    write_file(home() + "/msgfoot.txt", "--- end\r\n");
  }

  std::string c() const { return dir_ / "c"; }
  std::string home() const { return dir_ / "c/PELLOX"; }
  std::string tmp() const { return dir_ / "tmp"; }
  std::string path(const std::string& rel) const { return dir_ / rel; }

  // An area C:\FILES\<dir>\ named name; returns its number. listing_name is
  // the ProBoard record's listing field (empty by default, as RA has none).
  int add_area(const std::string& name, const std::string& dir, const std::string& listing_name = "-") {
    areas_.push_back({name, dir, listing_name, std::nullopt});
    std::filesystem::create_directories(area_dir(static_cast<int>(areas_.size())));
    return static_cast<int>(areas_.size());
  }
  // An area whose record holds dos_path exactly as given (empty: an unused record).
  int add_raw_area(const std::string& name, const std::string& dos_path) {
    areas_.push_back({name, "", "-", dos_path});
    return static_cast<int>(areas_.size());
  }
  // The security level of area n in the area list (10 unless set).
  void level(int n, unsigned level) { areas_.at(n - 1).level = level; }
  // Marks area n as a CD-ROM area (ProBoard records only).
  void cdrom(int n) { areas_.at(n - 1).cdrom = true; }

  // Makes this board a copy of other's drive C: (configuration, area list,
  // areas, announced files list) with the same areas.
  void copy_from(const TestBoard& other) {
    std::filesystem::remove_all(c());
    std::filesystem::copy(other.c(), c(), std::filesystem::copy_options::recursive);
    areas_ = other.areas_;
    kind_ = other.kind_;
  }
  // Makes drive C: a copy of the sample board (a RemoteAccess board with its
  // own configuration, areas and message bases) with the netmail directory and
  // the Hudson base's directory that the sample run makes.
  void copy_sample() {
    std::filesystem::remove_all(c());
    std::filesystem::copy(PELLOX_SOURCE_DIR "/sample/board", c(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(c() + "/MAIL/NETMAIL");
    std::filesystem::create_directories(c() + "/MAIL/MSGBASE");
    areas_.clear();
    kind_ = RA;
  }
  int areas() const { return static_cast<int>(areas_.size()); }
  std::string area_dir(int n) const { return c() + "/FILES/" + areas_.at(n - 1).dir; }
  std::string listing_path(int n) const { return area_dir(n) + "/FILES.BBS"; }
  void listing(int n, const std::string& text) { write_file(listing_path(n), text); }
  std::string listing(int n) const { return read_file(listing_path(n)); }
  // A file in area n; with mtime, last written then.
  void file(int n, const std::string& name, const std::string& content = "data", time_t mtime = 0) {
    const std::string host = area_dir(n) + "/" + name;
    write_file(host, content);
    if (mtime == 0) return;
    utimbuf times{mtime, mtime};
    utime(host.c_str(), &times);
  }

  // Writes the area list and pellox.cfg; the extra texts are appended to
  // their sections.
  void config(const std::string& maintenance = "", const std::string& announce = "",
              const std::string& system = "") {
    write_arealist();
    write_file(home() + "/pellox.cfg",
               "[SYSTEM]\r\nSYSOPNAME Test Sysop\r\nBBSADDRESS 2:999/999\r\n" + board_lines() +
                   "LOGLEVEL DEBUG\r\nTEXTWINDOW NO\r\n" + system +
                   "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\n"
                   "MISSINGDESCR No description available\r\n" +
                   maintenance +
                   "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\n"
                   "MSGTYPE TEXT\r\nMSGNAME message.txt\r\nMSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\n"
                   "MSGFOOTER msgfoot.txt\r\n" +
                   announce);
  }
  // Writes the area list and a pellox.cfg with the board's own lines (board
  // type, area list, log file, no text window) and the test's: system is
  // appended to [SYSTEM], the sections after it follow as given.
  void config_sections(const std::string& system, const std::string& sections) {
    write_arealist();
    write_file(home() + "/pellox.cfg", "[SYSTEM]\r\n" + board_lines() + "TEXTWINDOW NO\r\n" + system + sections);
  }

  // Starts pellox in the board's home (or the directory given to run_in())
  // with args; env adds or overrides variables.
  pid_t start(const std::vector<std::pair<std::string, std::string>>& env = {},
              const std::string& out_name = "out.txt", const std::vector<std::string>& args = {}) const {
    std::vector<std::pair<std::string, std::string>> all = {
        {"PELLOX_DRIVE_C", c()}, {"PELLOX", home() + "/"}, {"TMP", tmp() + "/"}};
    all.insert(all.end(), env.begin(), env.end());
    if (wrapper_.empty()) return start_binary(program_, args, all, workdir(), dir_ / out_name, true);
    std::vector<std::string> command(wrapper_.begin() + 1, wrapper_.end());
    command.push_back(program_);
    command.insert(command.end(), args.begin(), args.end());
    return start_binary(wrapper_.front(), command, all, workdir(), dir_ / out_name, true);
  }
  // Runs pellox under a wrapper command (for example strace injecting faults);
  // empty: directly.
  void wrap(std::vector<std::string> wrapper) { wrapper_ = std::move(wrapper); }
  // Runs pellox in host_dir instead of the board's home.
  void run_in(const std::string& host_dir) { cwd_ = host_dir; }
  // Runs the program at host_path (for example pel386) instead of pellox.
  void program(const std::string& host_path) { program_ = host_path; }

  // A shell command that runs pellox with args where start() does, with the
  // same environment as start() (and the caller's TERM), for a terminal.
  std::string shell_command(const std::string& args = "") const {
    return "cd \"" + workdir() + "\" && env -i PATH=\"$PATH\" TERM=\"$TERM\" TZ=UTC PELLOX_DRIVE_C=\"" + c() +
           "\" PELLOX=\"" + home() + "/\" TMP=\"" + tmp() + "/\" " + program_ + " " + args;
  }
  // The exit code of a started run; -1 when it did not end normally.
  static int wait(pid_t pid) { return wait_binary(pid); }
  int run(const std::vector<std::pair<std::string, std::string>>& env = {}) const { return wait(start(env)); }
  // Runs pellox with args; while_running gets the pid before the run is waited for.
  int run_args(const std::vector<std::string>& args, const std::function<void(pid_t)>& while_running = {}) const {
    pid_t pid = start({}, "out.txt", args);
    if (while_running) while_running(pid);
    return wait(pid);
  }

  // Standard output of the runs and the log file.
  std::string output() const { return printed() + log(); }
  // What the runs printed (standard output and error).
  std::string printed() const { return read_file(dir_ / "out.txt"); }
  // The next run's printed() starts empty.
  void clear_printed() const { std::filesystem::remove(dir_ / "out.txt"); }
  std::string log() const { return read_file(home() + "/pellox.log"); }
  std::string list() const { return read_file(home() + "/pellox.old"); }
  std::string message() const { return read_file(home() + "/message.txt"); }
  // The area list file that config() writes.
  std::string arealist_path() const {
    return c() + (kind_ == RA ? "/RA/FILES.RA" : kind_ == PB ? "/RA/FILECFG.PRO" : "/RA/FLSEARCH.CTL");
  }

  // The scratch directories and temporary files that runs left anywhere on the board.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (n.rfind("temp.", 0) == 0 || n.rfind(".pellox-", 0) == 0 ||
          (n.rfind("tmp", 0) == 0 && n.size() == 12))
        out.push_back(e.path().string());
    }
    return out;
  }

 private:
  struct Area {
    std::string name;
    std::string dir;
    std::string listing;
    std::optional<std::string> raw;  // the record's path as given
    unsigned level = 10;
    bool cdrom = false;
  };

  std::string workdir() const { return cwd_.empty() ? home() : cwd_; }

  std::string board_lines() const {
    const std::string type = kind_ == RA ? "RA" : kind_ == PB ? "PB" : "QBBS";
    return "BBSTYPE " + type + "\r\nAREALISTTYPE " + type + "\r\nAREALISTPATH C:\\RA\\\r\nLOGFILE pellox.log\r\n";
  }

  void write_arealist() const {
    std::string data;
    for (const Area& a : areas_) {
      std::string dos = a.raw ? *a.raw : "C:\\FILES\\" + a.dir + "\\";
      if (!a.raw)
        for (char& ch : dos)
          if (ch == '/') ch = '\\';
      if (kind_ == RA)
        data += ra_record(a.name, dos, a.level);
      else if (kind_ == PB)
        data += pb_record(a.name, a.listing == "-" ? dos + "FILES.BBS" : a.listing, dos, a.level, a.cdrom);
      else
        data += qbbs_line(dos, a.level, a.name);
    }
    write_file(arealist_path(), data);
  }

  Kind kind_;
  std::vector<Area> areas_;
  std::vector<std::string> wrapper_;
  std::string cwd_;
  std::string program_ = PELLOX_BIN_DIR "/pellox";
  TempDir dir_;
};

// A node that posts announcements: its message header, area header and
// footer, an empty announced files list, and an area "Utilities" whose
// listing names two new files (TOOL.ZIP, MORE.ZIP); returns the area's number.
inline int node_with_two_new_files(TestBoard& board) {
  write_file(board.home() + "/msghead.txt", "Header of the announcement\r\n");
  write_file(board.home() + "/msgarea.txt", "Area ~#: ~A\r\n~!\r\n");
  write_file(board.home() + "/msgfoot.txt", "Footer\r\n");
  write_file(board.home() + "/pellox.old", "");
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP     A tool\r\nMORE.ZIP     Another tool\r\n");
  board.file(util, "tool.zip", "PK");
  board.file(util, "more.zip", "PK");
  return util;
}

}  // namespace pellox::test
