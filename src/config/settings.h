// The settings of pellox.cfg: one record per section, held in one process-wide
// configuration object. The reader (config/) fills it and the run (run/)
// applies the command line to it through mutable_cfg(); every other module
// reads it through cfg(), read-only, and gets what it decides for itself as
// values (scripts/check-settings.sh keeps it so). Text fields hold at most the width noted beside them (the reader cuts
// longer values); paths are lower case where noted, directory values end with a
// separator where noted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "config/boards.h"

namespace pellox {

// Section codes of the configuration file; the numbered kinds double as the
// pass codes of the pass driver.
enum SectionCode : int {
  SECTION_SKIP = -1,
  SECTION_NONE = 0,
  SECTION_SYSTEM = 1,
  SECTION_MAINTENANCE = 2,
  SECTION_REPACK = 3,
  SECTION_ANNOUNCE = 4,
  SECTION_NETMAIL = 5,
  SECTION_ECHOMAIL = 6,
  SECTION_SQUISH = 7,
  SECTION_FILELIST = 8,
  SECTION_JAM = 9,
};

// ListLayout kinds.
enum LayoutKind : uint16_t { LAYOUT_LISTING = 1, LAYOUT_MESSAGE = 4, LAYOUT_FILELIST = 8 };
// Download counter modes (FILEDLCOUNTER, MSGDLCOUNTER, LISTDLCOUNTER).
enum DlCounterMode : uint16_t { DL_IGNORE = 0, DL_STRIP = 1, DL_FIT = 2 };
// File name case (FILECASE, MSGFILECASE, LISTFILECASE).
enum NameCase : uint16_t { CASE_IGNORE = 0, CASE_CAPITALIZE = 1, CASE_LOWERCASE = 2 };
// File name format (MSGFILEFORMAT, LISTFILEFORMAT).
enum NameFormat : uint16_t { FORMAT_DEFAULT = 0, FORMAT_DOS = 1 };
// Column bits (MSGLINEFORMAT, LISTLINEFORMAT).
enum ColumnBits : uint16_t { COL_SIZE = 1, COL_DATE = 2, COL_TIME = 4 };
// Sort order: the order in the low bits plus the NEW flag.
enum OrderCode : uint16_t { ORDER_NONE = 0, ORDER_SIZE = 1, ORDER_DATE = 2, ORDER_ALPHA = 3, ORDER_NEW = 8 };
inline constexpr uint16_t ORDER_MASK = 7;
// Message kinds (MSGTYPE, NOTIFYMSGTYPE).
enum MsgTypeBits : uint16_t { MSGTYPE_TEXT = 1, MSGTYPE_FIDO = 2, MSGTYPE_ECHO = 4, MSGTYPE_SQUISH = 8, MSGTYPE_JAM = 16 };
// Log levels (LOGLEVEL).
enum LogLevel : uint16_t { LOGLEVEL_NORMAL = 0, LOGLEVEL_FULL = 1, LOGLEVEL_DEBUG = 2 };
// AUTOWRAP.
enum AutoWrap : uint16_t { WRAP_NONE = 0, WRAP_FULL = 1, WRAP_SMART = 2 };
// UPDATE4DOSDESCR.
enum Update4Dos : uint16_t { UPDATE4DOS_NO = 0, UPDATE4DOS_NEW = 1, UPDATE4DOS_ALL = 2 };
// USEFILE_ID.
enum UseFileId : uint16_t { FILEID_NO = 0, FILEID_MISSING = 1, FILEID_ALWAYS = 2 };
// SANDBOX: archivers in a sandbox where one can be made, only there, or never.
enum SandboxMode : uint16_t { SANDBOX_AUTO = 0, SANDBOX_REQUIRE = 1, SANDBOX_OFF = 2 };

// Stored-message attribute bits (ATTRIB); DIR and IMM go to the second word.
enum MsgAttrBits : uint16_t {
  MSGATTR_PVT = 1,
  MSGATTR_CRA = 2,
  MSGATTR_FIL = 16,
  MSGATTR_KS = 128,
  MSGATTR_LOC = 256,
  MSGATTR_HLD = 512,
  MSGATTR_FRQ = 2048,
  MSGATTR_RRQ = 4096,
  MSGATTR_ARQ = 16384,
  MSGATTR_URQ = 32768,
};
enum MsgFlagBits : uint16_t { MSGFLAG_DIR = 1, MSGFLAG_IMM = 2 };

// The layout block handed to the formatter: listing rewrite (kind 1),
// announcement message (kind 4) or file list (kind 8).
struct ListLayout {
  uint16_t kind = LAYOUT_LISTING;
  std::string header;          // header template files, "," separated, <= 255
  std::string area_template;   // area template file, <= 79
  std::string footer;          // footer template files, "," separated, <= 255
  uint16_t dl_counter = DL_IGNORE;
  int16_t max_lines = 0;       // most output lines per entry; 0 = no limit
  int16_t line_len = 78;
  std::string eol_mark;        // <= 20
  uint16_t name_case = CASE_IGNORE;
  uint16_t name_format = FORMAT_DEFAULT;
  uint16_t columns = 0;        // ColumnBits
  bool justified = false;
  uint16_t order = ORDER_NONE; // OrderCode: low bits order, ORDER_NEW flag
  bool descending = false;
};

// [SYSTEM]
struct SystemSettings {
  bool debug = false;                            // DEBUG
  std::string sysop_name = "System Operator";    // SYSOPNAME, <= 35
  std::string bbs_name = "Somewhere BBS";        // BBSNAME, <= 35
  FidoAddress bbs_address;                       // BBSADDRESS (not reset)
  std::string temp_drive;                        // TEMPDRIVE, ends in a separator (not reset)
  std::string swap_dirs;                         // SWAPDIRS, ends in a separator
  uint16_t swap_type = 255;                      // SWAPTYPE mask
  std::string log_file = "pellox.log";           // LOGFILE, lower case
  std::string summary_file;                      // SUMMARYFILE, as written (a Linux path), <= 255
  uint16_t log_level = LOGLEVEL_NORMAL;          // LOGLEVEL
  std::string time_format = "%H:%M:%S ";         // TIMEFORMAT pattern (strftime)
  uint16_t time_width = 9;                       // TIMEFORMAT column width
  uint16_t bbs_type = BOARD_NONE;                // BBSTYPE (not reset)
  std::string area_list_path;                    // AREALISTPATH, <= 65, ends in a separator (not reset)
  uint16_t area_list_type = BOARD_NONE;          // AREALISTTYPE (not reset)
  uint16_t bbs_date_format = 0;                  // BBSDATEFORMAT: 0 EUROPEAN, 1 AMERICAN (not reset)
  std::string areas_dir_list;                    // AREASDIRLIST, <= 65, lower case (not reset)
  std::string date_format = "d-m-y";             // DATEFORMAT, <= 19
  uint16_t date_width = 9;                       // width of today's date in date_format
  std::array<std::string, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 7> day_names{"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  uint16_t notify_type = 0;                      // NOTIFYMSGTYPE, MsgTypeBits (not reset)
  std::string notify_area;                       // NOTIFYMSGAREA, lower case (not reset)
  bool text_window = true;                       // TEXTWINDOW
};

// One UNPACKCOMMAND entry.
struct UnpackCommand {
  std::string extension;  // <= 3, lower case
  std::string command;    // <= 79, case as written (switches such as unzip's -C differ by case)
};

// The listing conventions of a board type (set from BBSTYPE after the read;
// the extra-listing writer switches them for another board and back).
struct BoardListing {
  int descr_width = 57;           // description width
  int descr_column = 34;          // continuation column
  std::string header_mark = " \b";// mark before header lines written to a listing
  char header_skip = '\b';        // reader drops lines whose first non-blank is this
  char cont_char = ' ';           // board continuation character: ' ', '+', 0 or '\r'
};

// [MAINTENANCE]
struct MaintenanceSettings {
  bool update_area_file = false;        // UPDATEAREAFILE
  bool backup_area_file = true;         // BACKUPAREAFILE
  bool autocreate_area_file = false;    // AUTOCREATEAREAFILE
  uint16_t extra_area_file_type = BOARD_NONE;  // EXTRAAREAFILETYPE
  bool extra_filespec_name = false;     // EXTRAFILESPECNAME
  std::string extra_list_path;          // EXTRALISTPATH, <= 65, lower case, ends in a separator
  std::string skip_update;              // SKIPUPDATE, exception list, <= 255, upper case
  uint16_t update_4dos_descr = UPDATE4DOS_NO;  // UPDATE4DOSDESCR
  bool use_4dos_descr = false;          // USE4DOSDESCR
  bool remove_4dos_descr = false;       // REMOVE4DOSDESCR
  bool add_new_files = false;           // ADDNEWFILES
  bool add_from_cdrom = false;          // ADDFROMCDROM
  bool add_graph_info = false;          // ADDGRAPHINFO
  std::string ignore_file;              // IGNOREFILE patterns, <= 80, lower case
  std::string missing_descr = "No description available";  // MISSINGDESCR, <= 80
  uint16_t use_file_id = FILEID_NO;     // USEFILE_ID
  std::vector<UnpackCommand> unpack_cmd;// UNPACKCOMMAND, at most 255
  unsigned unpack_timeout = 60;         // UNPACKTIMEOUT: seconds an unpacker may run
  uint16_t sandbox = SANDBOX_AUTO;      // SANDBOX
  unsigned sandbox_file_size = 1024;    // SANDBOXFILESIZE: megabytes an archiver may write to one file
  std::string descr_filename;           // DESCRFILENAME, <= 79, lower case
  bool keep_diz = false;                // KEEPDIZ
  bool strip_hiascii = false;           // STRIPHIASCII
  char long_descr_mark = ' ';           // LONGDESCRMARK: ' ', 0 for NONE, '\r' on WME/WC3X
  uint16_t autowrap = WRAP_SMART;       // AUTOWRAP
  bool remove_empty_lines = false;      // REMOVEEMPTYLINES
  bool blanks_as_comment = true;        // BLANKSASCOMMENT
  char left_bracket = '[';              // LEFTBRACKET
  char right_bracket = ']';             // RIGHTBRACKET
  int counter_len = 2;                  // COUNTERLEN, 1..5
  unsigned kill_days = 0;               // KILLFILE DAYS
  unsigned kill_dlds = 0;               // KILLFILE DLDS
  bool kill_remove_missing = false;     // KILLFILE REMOVEMISSING
  unsigned trash_days = 0;              // TRASHFILE DAYS
  unsigned trash_dlds = 0;              // TRASHFILE DLDS
  std::string skip_killtrash;           // SKIPKILLTRASH, <= 255, upper case
  std::string trash_path;               // TRASHPATH, <= 79, lower case, ends in a separator
  // Listing layout: AREAHEADER (area_template), FILEDLCOUNTER (dl_counter),
  // FILEMAXLINES (max_lines), FILEEOLMARK, FILECASE, FILEORDER.
  ListLayout layout = listing_layout();
  BoardListing board;                   // per-board listing values

  static ListLayout listing_layout() {
    ListLayout l;
    l.kind = LAYOUT_LISTING;
    l.area_template = "filearea.txt";
    l.max_lines = 0;
    return l;
  }
};

// One entry of the repack exit-code table.
struct RepackMessage {
  std::string message;      // ERRORMESSAGE, <= 30
  uint8_t exit_code = 0;    // ERRORLEVEL
  bool trash = false;       // TRASHFILE
};

// [REPACK]
struct RepackSettings {
  std::string command;      // REPACKCOMMAND, <= 255; "%s" stands for the archive
  std::string extension;    // REPACKEXTENSION, <= 3, upper case (kept over headers)
  std::string skip_repack;  // SKIPREPACK, <= 255, upper case
};

// [ANNOUNCE]
struct AnnounceSettings {
  bool update_list = true;              // UPDATELIST
  bool create_message = true;           // CREATEMESSAGE
  uint16_t max_level = 32000;           // MAXLEVEL
  std::string announce_always;          // ANNOUNCEALWAYS patterns, <= 255, lower case
  std::string announce_never;           // ANNOUNCENEVER patterns, <= 255, lower case
  bool announce_missing = false;        // ANNOUNCEMISSING
  uint16_t min_files = 5;               // MINFILES
  uint16_t scan_mode = 0;               // SCANMODE: 0 NORMAL, 1 STRICT
  std::string list_file = "pellox.old"; // LISTFILE, <= 79, lower case
  uint16_t msg_type = 0;                // MSGTYPE, MsgTypeBits
  uint16_t msg_max_len = 12288;         // MSGMAXLEN in bytes
  std::string skip_announce;            // SKIPANNOUNCE, <= 255, upper case
  std::string msg_name = "message.txt"; // MSGNAME, <= 79, lower case
  std::string net_path;                 // NETPATH, <= 79, lower case
  std::string echo_path;                // ECHOPATH, <= 79, lower case, ends in a separator
  // MSGHEADER, AREAHEADER, MSGFOOTER, MSGDLCOUNTER, MSGMAXLINES, MSGLINELEN,
  // MSGEOLMARK, MSGFILECASE, MSGFILEFORMAT, MSGLINEFORMAT, DESCRJUSTIFIED, MSGORDER.
  ListLayout layout = message_layout();

  static ListLayout message_layout() {
    ListLayout l;
    l.kind = LAYOUT_MESSAGE;
    l.header = "msghead.txt";
    l.area_template = "msgarea.txt";
    l.footer = "msgfoot.txt";
    l.max_lines = 1;
    l.line_len = 78;
    return l;
  }
};

// [NETMAIL], [ECHOMAIL], [SQUISH], [JAM]: the message currently loaded.
struct MessageSettings {
  std::string from;          // FROM, <= 35
  std::string to;            // TO, <= 35
  std::string subject;       // SUBJECT, <= 71
  FidoAddress orig_addr;     // ORIGADDR
  FidoAddress dest_addr;     // DESTADDR (netmail)
  std::string origin;        // ORIGIN, <= 49; starting with '\r' suppresses origin and SEEN-BY
  uint16_t attrib = 0;       // ATTRIB: MsgAttrBits (echomail: Hudson attribute byte)
  uint16_t second = 0;       // netmail: MsgFlagBits; echomail: Hudson board (BOARD)
  std::string area_path;     // netmail: NETPATH; Squish: SQUISHPATH; JAM: JAMPATH; lower case, <= 79
  bool echo_area = true;     // JAM: JAMTYPE ECHOMAIL (else NETMAIL)
  std::string priv_header;   // PRIVHEADER, <= 255, lower case
  std::string priv_footer;   // PRIVFOOTER, <= 255, lower case
};

// [FILELIST]: the list currently loaded.
struct FileListSettings {
  bool create = true;                          // CREATEFILELIST
  uint16_t max_days = 10;                      // MAXDAYS
  uint16_t max_level = 32000;                  // MAXLEVEL
  std::string all_files_list = "allfiles.txt"; // ALLFILESLIST, <= 79, lower case
  // NEWFILESLIST, <= 79, lower case. "newfiles.txt" after the full read; a
  // re-read for a list pass empties it, so only a given NEWFILESLIST counts there.
  std::string new_files_list = "newfiles.txt";
  std::string info_file;                       // INFOFILE, <= 79, lower case
  std::string html_list;                       // HTMLLIST, <= 79, lower case: the web page
  bool html_new_only = false;                  // HTMLNEWONLY: the page holds new files only
  bool append_info = false;                    // APPENDINFO
  std::string info_header;                     // INFOHEADER lines, each ending in "\n", <= 1023
  std::string area_info;                       // AREAINFO
  std::string info_footer;                     // INFOFOOTER
  std::string missing_file = "<offline>";      // MISSINGFILE, <= 20
  std::string req_ok_msg = "anyone can request";             // REQOKMSG, <= 80
  std::string no_req_msg = "no requests";                    // NOREQMSG, <= 80
  std::string pwd_only_msg = "requests with password only";  // PWDONLYMSG, <= 80
  std::string short_req_ok_msg = "anyone";     // SHORTREQOKMSG, <= 10
  std::string short_no_req_msg = "none";       // SHORTNOREQMSG, <= 10
  std::string short_pwd_only_msg = "password"; // SHORTPWDONLYMSG, <= 10
  std::string no_file_req;                     // NOFILEREQ, <= 80
  std::string pwd_file_req;                    // PWDFILEREQ, <= 80
  std::string skip_list;                       // SKIPLIST, <= 255, upper case
  // LISTHEADER, AREAHEADER, LISTFOOTER, LISTDLCOUNTER, LISTMAXLINES, LISTLINELEN,
  // LISTEOLMARK, LISTFILECASE, LISTFILEFORMAT, LISTLINEFORMAT, DESCRJUSTIFIED, LISTORDER.
  ListLayout layout = filelist_layout();

  static ListLayout filelist_layout() {
    ListLayout l;
    l.kind = LAYOUT_FILELIST;
    l.header = "listhead.txt";
    l.area_template = "listarea.txt";
    l.footer = "listfoot.txt";
    l.max_lines = 1;
    l.line_len = 78;
    return l;
  }
};

// The kill and trash list files and the comment list, resolved once after the
// read (current directory, then Workpath); an empty name means "not present".
// Until the end-of-reading checks have looked for them, none is present.
struct ListFileNames {
  std::string comment_lst;
  std::string killall_lst;
  std::string nokill_lst;
  std::string notrash_lst;
  std::string trashall_lst;
};

// Everything pellox.cfg sets, plus what depends directly on it.
struct Config {
  std::string file_name;                 // the configuration file in use (lower case)
  SystemSettings system;
  bool direct_video = true;              // DIRECTVIDEO (no effect on Linux)
  MaintenanceSettings maint;
  RepackSettings repack;
  std::vector<RepackMessage> repack_msgs;// ERRORLEVEL table, at most 255, file order
  AnnounceSettings announce;
  MessageSettings netmail;
  MessageSettings echomail;
  MessageSettings squish;
  MessageSettings jam;
  FileListSettings filelist;
  bool filelists_enabled = false;        // a [FILELIST] section exists and /l0 was not given
  ListFileNames lists;
};

// The process-wide configuration, read-only.
const Config& cfg();
// The same, writable: only for config/, run/ and the tests' set-up.
Config& mutable_cfg();

// The message record of a kind (SECTION_NETMAIL, SECTION_ECHOMAIL, SECTION_SQUISH, SECTION_JAM).
MessageSettings& message_settings(int kind);

// How listings of one board are written: the board's listing values and the
// settings it forces. Made from the settings once, for the own board or for the
// board of an extra listing, and handed to the formatter and the listing
// writers, which never change the settings to write another board's listing.
struct ListingStyle {
  uint16_t board = BOARD_NONE;      // the board whose listing format is written
  BoardListing rules;               // description width and column, marks, continuation
  char long_descr_mark = ' ';       // LONGDESCRMARK as this board writes it
  uint16_t dl_counter = DL_IGNORE;  // FILEDLCOUNTER as this board writes it
  bool cdrom_area = false;          // a listing of a CD-ROM area (ProBoard puts size and date after the name)
};

// The listing style of a board type from the maintenance settings m: the
// per-board values (description width, continuation column, header mark and
// skip, continuation character) and the forced ones: FILEDLCOUNTER FIT on
// RBBS, LONGDESCRMARK carriage return on WME and WC3X; else m's own values.
// AUTOWRAP NONE makes the description width 78.
ListingStyle board_listing_style(uint16_t board, const MaintenanceSettings& m);

// Sets m's per-board listing values and forced values for a board type (see
// board_listing_style); the reader does this once for BBSTYPE.
void apply_board_listing(MaintenanceSettings& m, uint16_t board);

// The style of the own listings: BBSTYPE with the settings as read.
ListingStyle own_listing_style(const Config& c);

// The style of a listing of another board (an extra listing): that board's
// values, the counter layout in force, and the carriage return mark only on
// the record boards (a text listing continues its descriptions with blanks).
ListingStyle listing_style_for(const Config& c, uint16_t board);

// Section defaults, applied at each section header.
void system_defaults(SystemSettings& s);
void apply_maintenance_defaults(MaintenanceSettings& m);
void apply_repack_defaults(RepackSettings& r);
void apply_announce_defaults(AnnounceSettings& a);
// kind is SECTION_NETMAIL, SECTION_ECHOMAIL, SECTION_SQUISH or SECTION_JAM; sender, subject
// and addresses come from the system settings.
void apply_message_defaults(MessageSettings& m, int kind, const SystemSettings& sys);
void apply_filelist_defaults(FileListSettings& f);

}  // namespace pellox
