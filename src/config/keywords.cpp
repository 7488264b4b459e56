// The keyword table of the configuration file and the manual page made from it.
#include "config/keywords.h"

#include "base/state.h"
#include "config/settings.h"

namespace pellox {

namespace {

// Value descriptions shared by many rows of kKeywords. Each is printed, after roff escaping, as
// the value line of every entry that uses it, so one edit changes them all.
constexpr const char* kYesNo = "YES or NO";
// When the page is built, roff turns the hyphen of "1-5" into \-, and the inner quotes are printed
// as they stand.
constexpr const char* kAreaList =
    "area exception list: area numbers, ranges (1-5), \"area names\" and 'name patterns', separated by \",\"";
// Shown for FILECASE, MSGFILECASE and LISTFILECASE; the parsers of the last two take these same
// three words through parse_choice3.
constexpr const char* kCase = "IGNORE, CAPITALIZE or LOWERCASE";
// Used by FILEORDER, MSGORDER and LISTORDER, so a change of wording shows in all three sections of
// the page.
constexpr const char* kOrder = "SIZE, DATE, ALPHA or IGNORE (a leading \"!\" reverses it), and optionally NEW, separated by \",\"";
// MSGLINEFORMAT and LISTLINEFORMAT, both read by parse_columns, show this text.
constexpr const char* kColumns = "SIZE, DATE and TIME, separated by \",\"";
// Only MSGTYPE uses this text; NOTIFYMSGTYPE spells out its own choice of a single type.
constexpr const char* kMsgTypes = "TEXT, FIDO, ECHO, SQUISH and JAM, separated by \",\"";
// This text only describes. It is shown for BBSTYPE, AREALISTTYPE and EXTRAAREAFILETYPE and
// repeats the keywords of the board table, so a new board type has to be added here by hand.
constexpr const char* kBoards = "SBBS, QBBS, PB, RA, RBBS, WME or WC3X";

// Short aliases of the section codes, so each table row starts with three letters. They are plain
// ints, matching the int section that is_config_keyword and config_section_name take.
constexpr int SYS = SECTION_SYSTEM, MNT = SECTION_MAINTENANCE, RPK = SECTION_REPACK, ANN = SECTION_ANNOUNCE,
              NET = SECTION_NETMAIL, ECH = SECTION_ECHOMAIL, SQU = SECTION_SQUISH, LST = SECTION_FILELIST,
              JAM = SECTION_JAM;

// Each row gives the section, the keyword, the description of its value, the default as shown to
// the reader, and the meaning. The table decides which keywords is_config_keyword accepts in which
// section, and in its row order it lays out the manual page. Rows of one section must stay
// together, because config_manual_page opens a heading whenever the section changes. A keyword may
// stand in several sections, such as MAXLEVEL, TRASHFILE, AREAHEADER, DESCRJUSTIFIED and MSGNO,
// and is always looked up with its section. The default texts are only printed, never applied
// here.
const KeywordInfo kKeywords[] = {
    // [SYSTEM]
    {SYS, "SYSOPNAME", "text, up to 35 characters", "System Operator", "The sysop's name: sender of announcements and recipient of the notify message."},
    {SYS, "BBSNAME", "text, up to 35 characters", "Somewhere BBS", "The board's name, used in message subjects."},
    {SYS, "BBSADDRESS", "FidoNet address zone:net/node[.point][@domain]", "", "The board's address; zone, net and node must not be 0."},
    {SYS, "TEMPDRIVE", "directory, up to 79 characters", "TMP, TEMP or TMPDIR, else /tmp/", "Base of the run's scratch directory."},
    {SYS, "SWAPDIRS", "directory, up to 79 characters", "TEMPDRIVE", "Accepted for compatibility; no effect on Linux."},
    {SYS, "SWAPTYPE", "DISK, XMS, EMS, EXT and ANY, separated by \",\"", "ANY", "Accepted for compatibility; no effect on Linux."},
    {SYS, "LOGFILE", "file name, up to 79 characters", "pellox.log", "The log; a name without a directory lies in the log directory (/var/log/pellox/ when installed, else the work directory)."},
    {SYS, "SUMMARYFILE", "file name, up to 255 characters", "", "When set, each run writes its summary as a JSON document to this file (see pellox(1)); a name without a directory lies in the log directory. --summary overrides it."},
    {SYS, "LOGLEVEL", "NORMAL, FULL or DEBUG", "NORMAL", "How much the log receives: errors and results, also details, also debugging lines."},
    {SYS, "BBSTYPE", kBoards, "from the variables SBBS, QBBS, PB, RA, else SBBS", "The board type: the format of its listings."},
    {SYS, "AREALISTTYPE", kBoards, "BBSTYPE", "The board whose area list is read."},
    {SYS, "AREALISTPATH", "directory, up to 65 characters", "the variable of the board type", "Directory of the board's area list files."},
    {SYS, "BBSDATEFORMAT", "EUROPEAN or AMERICAN", "EUROPEAN", "Order of day and month in the dates of the board's listings."},
    {SYS, "AREASDIRLIST", "file name, up to 65 characters", "", "When set, the list of the area directories is written to this file."},
    {SYS, "TIMEFORMAT", "0 (%H:%M:%S), 1 (%H:%M), 2 (%I:%M:%S %p) or 3 (%I:%M %p)", "0", "Time format of the log header, error lines and the time column."},
    {SYS, "DATEFORMAT", "pattern, up to 19 characters: d day, m month, y or Y year, D day name, M month name", "d-m-y", "Date format of the date column and the ~% macro."},
    {SYS, "MONTHNAMES", "exactly twelve names separated by \",\", each cut to 3 characters", "Jan,...,Dec", "Month names for the M of DATEFORMAT."},
    {SYS, "DAYNAMES", "exactly seven names separated by \",\", Sunday first, each cut to 2 characters", "Su,...,Sa", "Day names for the D of DATEFORMAT."},
    {SYS, "NOTIFYMSGTYPE", "one of TEXT, FIDO, ECHO, SQUISH, JAM", "none", "Kind of the notify message, the summary of what the run changed."},
    {SYS, "NOTIFYMSGAREA", "text, up to 79 characters", "", "Where the notify message goes: the text file (TEXT), the netmail directory (FIDO), the Hudson board number 1 to 200 (ECHO) the Squish area (SQUISH) or the JAM base, its path without extension (JAM: a private netmail to SYSOPNAME at BBSADDRESS)."},
    {SYS, "TEXTWINDOW", kYesNo, "YES", "Progress and totals windows during the area walk."},
    {SYS, "DIRECTVIDEO", kYesNo, "NO", "Accepted for compatibility; no effect on Linux."},
    {SYS, "DEBUG", kYesNo, "NO", "Reserved."},
    // [MAINTENANCE]
    {MNT, "UPDATEAREAFILE", kYesNo, "NO", "Rewrite changed listings (switch /a)."},
    {MNT, "BACKUPAREAFILE", kYesNo, "YES", "Keep the previous listing as filesbbs.bak in the area directory."},
    {MNT, "AUTOCREATEAREAFILE", kYesNo, "NO", "Create a missing listing."},
    {MNT, "EXTRAAREAFILETYPE", kBoards, "none", "Also write a listing in this board's format for every area."},
    {MNT, "EXTRAFILESPECNAME", kYesNo, "NO", "With EXTRAAREAFILETYPE RA or RBBS: name the extra listing files.<area number> in EXTRALISTPATH."},
    {MNT, "EXTRALISTPATH", "directory, up to 65 characters", "AREALISTPATH", "Directory of separate and extra listings."},
    {MNT, "SKIPUPDATE", kAreaList, "", "Areas whose listing is never rewritten."},
    {MNT, "UPDATE4DOSDESCR", "NO, NEW or ALL", "NO", "Keep descript.ion in step: create missing ones (NEW), also fill existing ones (ALL); switch /d."},
    {MNT, "USE4DOSDESCR", kYesNo, "NO", "Take descriptions from descript.ion."},
    {MNT, "REMOVE4DOSDESCR", kYesNo, "NO", "Remove descript.ion entries of files that are gone."},
    {MNT, "ADDNEWFILES", kYesNo, "NO", "Add files that are in the directory but not in the listing."},
    {MNT, "ADDFROMCDROM", kYesNo, "NO", "Add new files in CD-ROM areas too."},
    {MNT, "ADDGRAPHINFO", kYesNo, "NO", "Add size and colours of GIF and PCX pictures to their descriptions."},
    {MNT, "IGNOREFILE", "wildcard patterns separated by \",\", up to 80 characters", "", "Files never added."},
    {MNT, "MISSINGDESCR", "text, up to 80 characters", "No description available", "Description of an added file that gets none."},
    {MNT, "USEFILE_ID", "NO, MISSING or ALWAYS", "NO", "Import descriptions from archives: never, for files without one, always."},
    {MNT, "UNPACKCOMMAND", "extension, \",\", command; may be given many times", "none", "The unpacker of one archive extension, run without a shell. In the command %archive% stands for the archive, %temppath% for the directory to unpack into and %descrfiles% for the names wanted (DESCRFILENAME)."},
    {MNT, "UNPACKTIMEOUT", "seconds, 1 to 86400", "60", "How long an unpacker may run before it is stopped."},
    {MNT, "SANDBOX", "AUTO, REQUIRE or OFF", "AUTO", "Whether unpackers and the repack command run in a sandbox made with bwrap (package bubblewrap): AUTO where bwrap works (else the log says so once and they run without), REQUIRE only there (a run without a working bwrap ends with an error before it changes anything), OFF never. In the sandbox a program sees the system's program and library directories read-only, the one archive it works on read-only (the repack command sees only its copy), its scratch directory as the only writable place, and no other file: not the home directories, the board, the work directory or the rest of /tmp. It has no network, no capabilities, a cleared environment (PATH, HOME and TMPDIR in the scratch directory, the locale), and limits on processor time (UNPACKTIMEOUT for each processor), file size (SANDBOXFILESIZE) and processes (128); whatever it starts ends with it. The macros of the commands name the same paths inside, so commands need no change. A command outside the system directories is shown read-only as well, but not the files it may read beside it. When the run is root, the programs run as the user nobody, who must be able to run the commands and to reach the archives (readable by others) and the scratch directory: every directory on the way must be searchable by others, or the program does not start."},
    {MNT, "SANDBOXFILESIZE", "megabytes, 1 to 4096", "1024", "Largest file an unpacker or the repack command may write in the sandbox."},
    {MNT, "DESCRFILENAME", "file names separated by \",\", up to 79 characters", "", "Description files looked for inside archives, such as file_id.diz."},
    {MNT, "KEEPDIZ", kYesNo, "NO", "Keep the line breaks of imported descriptions."},
    {MNT, "STRIPHIASCII", kYesNo, "NO", "Remove characters above 127 from imported descriptions."},
    {MNT, "LONGDESCRMARK", "SPACE, NONE or a character", "SPACE", "Mark of continued description lines in the listing."},
    {MNT, "AUTOWRAP", "NONE, FULL or SMART", "SMART", "Wrapping of descriptions when written; SMART also joins continued lines when read."},
    {MNT, "REMOVEEMPTYLINES", kYesNo, "NO", "Drop empty listing lines."},
    {MNT, "BLANKSASCOMMENT", kYesNo, "YES", "Lines indented by 1 to 30 blanks are comments."},
    {MNT, "LEFTBRACKET", "one character", "[", "Opening character of the download counter."},
    {MNT, "RIGHTBRACKET", "one character", "]", "Closing character of the download counter."},
    {MNT, "COUNTERLEN", "1 to 5", "2", "Digits of the download counter."},
    {MNT, "KILLFILE", "DAYS n, DLDS n and REMOVEMISSING, separated by \",\"", "DAYS 0, DLDS 0", "Delete files older than n days or with fewer than n downloads (0: never); REMOVEMISSING drops listing entries of missing files."},
    {MNT, "TRASHFILE", "DAYS n and DLDS n, separated by \",\"", "DAYS 0, DLDS 0", "Move such files to TRASHPATH instead."},
    {MNT, "SKIPKILLTRASH", kAreaList, "", "Areas never cleaned."},
    {MNT, "TRASHPATH", "directory, up to 79 characters", "", "Where trashed files go."},
    {MNT, "AREAHEADER", "file name, up to 79 characters", "filearea.txt", "Header template of rewritten listings."},
    {MNT, "FILEMAXLINES", "0 or more", "0", "Description lines per file in the listing; 0: no limit."},
    {MNT, "FILEEOLMARK", "text, up to 20 characters", "", "End-of-line mark in descriptions."},
    {MNT, "FILECASE", kCase, "IGNORE", "Case of the file names written to the listing."},
    {MNT, "FILEORDER", kOrder, "IGNORE", "Order of the entries of a rewritten listing."},
    {MNT, "FILEDLCOUNTER", "IGNORE, STRIP or FIT", "IGNORE", "Download counters of the listing: kept, removed, or kept with continued lines indented past them."},
    // [REPACK]
    {RPK, "REPACKCOMMAND", "command, up to 255 characters", "", "Converts one archive; %s stands for its path. Setting it switches repacking on."},
    {RPK, "REPACKEXTENSION", "extension, up to 3 characters", "", "Extension of the repacked archive."},
    {RPK, "SKIPREPACK", kAreaList, "", "Areas never repacked."},
    {RPK, "ERRORLEVEL", "exit code, 0 to 255", "", "Opens an entry for this exit code of REPACKCOMMAND."},
    {RPK, "ERRORMESSAGE", "text, up to 30 characters", "", "The message of the entry opened last."},
    {RPK, "TRASHFILE", kYesNo, "NO", "Whether the archive of the entry opened last goes to the trash."},
    // [ANNOUNCE]
    {ANN, "UPDATELIST", kYesNo, "YES", "Remember announced files in the announced files list (switch /u0 turns it off)."},
    {ANN, "CREATEMESSAGE", kYesNo, "YES", "Post announcements (switch /m0 turns it off)."},
    {ANN, "MAXLEVEL", "1 to 65535", "32000", "Areas above this security level are not announced."},
    {ANN, "ANNOUNCEALWAYS", "wildcard patterns separated by \",\", up to 255 characters", "", "Files announced in every run."},
    {ANN, "ANNOUNCENEVER", "wildcard patterns separated by \",\", up to 255 characters", "", "Files never announced."},
    {ANN, "ANNOUNCEMISSING", kYesNo, "NO", "Also announce files whose description is the MISSINGDESCR text."},
    {ANN, "MINFILES", "0 to 65535", "5", "Fewest new files for a message; with fewer they stay new."},
    {ANN, "SCANMODE", "NORMAL or STRICT", "NORMAL", "Compare announced files by base name (NORMAL) or by name and extension (STRICT)."},
    {ANN, "LISTFILE", "file name, up to 79 characters", "pellox.old", "The announced files list; without a directory in the work directory."},
    {ANN, "MSGTYPE", kMsgTypes, "none", "Kinds of message posted: a text file, netmail, Hudson echomail, Squish, JAM."},
    {ANN, "MSGMAXLEN", "kilobytes, 1 to 32", "12", "Longest message part; longer messages are split."},
    {ANN, "SKIPANNOUNCE", kAreaList, "", "Areas never announced."},
    {ANN, "MSGNAME", "file name, up to 79 characters", "message.txt", "The text message; without a directory in the work directory."},
    {ANN, "NETPATH", "directory, up to 79 characters", "", "Netmail directory of messages without their own NETPATH."},
    {ANN, "ECHOPATH", "directory, up to 79 characters", "", "Directory of the Hudson message base."},
    {ANN, "MSGHEADER", "file names separated by \",\", up to 255 characters", "msghead.txt", "Header templates of every message."},
    {ANN, "AREAHEADER", "file name, up to 79 characters", "msgarea.txt", "Area template of the message."},
    {ANN, "MSGFOOTER", "file names separated by \",\", up to 255 characters", "msgfoot.txt", "Footer templates of every message."},
    {ANN, "MSGDLCOUNTER", "IGNORE or STRIP", "IGNORE", "Download counters in announced descriptions: kept or removed."},
    {ANN, "MSGMAXLINES", "0 to 32767", "1", "Description lines per file; 0: no limit."},
    {ANN, "MSGLINELEN", "38 to 160", "78", "Width to which descriptions are wrapped."},
    {ANN, "MSGEOLMARK", "text, up to 20 characters", "", "End-of-line mark in descriptions."},
    {ANN, "MSGFILECASE", kCase, "IGNORE", "Case of the file names."},
    {ANN, "MSGFILEFORMAT", "DEFAULT or DOS", "DEFAULT", "File names as listed, or as 8-character name and extension."},
    {ANN, "MSGLINEFORMAT", kColumns, "none", "Columns of the file lines."},
    {ANN, "MSGORDER", kOrder, "IGNORE", "Order of the files within an area."},
    {ANN, "DESCRJUSTIFIED", kYesNo, "NO", "Justify wrapped descriptions to the line length."},
    // [NETMAIL]
    {NET, "MSGNO", "1 to 65535", "", "Starts message number n, which begins with the settings of message 1."},
    {NET, "FROM", "text, up to 35 characters", "SYSOPNAME", "Sender."},
    {NET, "TO", "text, up to 35 characters", "", "Recipient."},
    {NET, "SUBJECT", "text, up to 71 characters", "New files at BBSNAME.", "Subject."},
    {NET, "ORIGADDR", "FidoNet address", "BBSADDRESS", "Sender's address."},
    {NET, "DESTADDR", "FidoNet address", "BBSADDRESS", "Recipient's address."},
    {NET, "ATTRIB", "PVT, CRA, FIL, K/S, LOC, HLD, FRQ, RRQ, ARQ, URQ, DIR and IMM, separated by \",\"", "PVT,LOC", "Message attributes; the line replaces the default."},
    {NET, "NETPATH", "directory, up to 79 characters", "NETPATH of [ANNOUNCE]", "The *.MSG directory."},
    {NET, "PRIVHEADER", "file names separated by \",\", up to 255 characters", "", "Header templates of this message instead of MSGHEADER."},
    {NET, "PRIVFOOTER", "file names separated by \",\", up to 255 characters", "", "Footer templates of this message instead of MSGFOOTER."},
    // [ECHOMAIL]
    {ECH, "MSGNO", "1 to 65535", "", "Starts message number n, which begins with the settings of message 1."},
    {ECH, "FROM", "text, up to 35 characters", "SYSOPNAME", "Sender."},
    {ECH, "TO", "text, up to 35 characters", "ALL", "Recipient."},
    {ECH, "SUBJECT", "text, up to 71 characters", "New files at BBSNAME.", "Subject."},
    {ECH, "ORIGADDR", "FidoNet address", "BBSADDRESS", "Address of the origin line."},
    {ECH, "BOARD", "Hudson board number, 1 to 200", "", "The board of the Hudson message base (ECHOPATH) the message goes to."},
    {ECH, "ORIGIN", "text, up to 49 characters", "", "Text of the origin line."},
    {ECH, "PRIVHEADER", "file names separated by \",\", up to 255 characters", "", "Header templates of this message instead of MSGHEADER."},
    {ECH, "PRIVFOOTER", "file names separated by \",\", up to 255 characters", "", "Footer templates of this message instead of MSGFOOTER."},
    // [SQUISH]
    {SQU, "MSGNO", "1 to 65535", "", "Starts message number n, which begins with the settings of message 1."},
    {SQU, "FROM", "text, up to 35 characters", "SYSOPNAME", "Sender."},
    {SQU, "TO", "text, up to 35 characters", "ALL", "Recipient."},
    {SQU, "SUBJECT", "text, up to 71 characters", "New files at BBSNAME.", "Subject."},
    {SQU, "ORIGADDR", "FidoNet address", "BBSADDRESS", "Address of the origin line."},
    {SQU, "ORIGIN", "text, up to 49 characters", "", "Text of the origin line."},
    {SQU, "SQUISHPATH", "path and base name of the area, up to 79 characters", "", "The Squish area (base.sqd and base.sqi)."},
    {SQU, "PRIVHEADER", "file names separated by \",\", up to 255 characters", "", "Header templates of this message instead of MSGHEADER."},
    {SQU, "PRIVFOOTER", "file names separated by \",\", up to 255 characters", "", "Footer templates of this message instead of MSGFOOTER."},
    // [JAM]
    {JAM, "MSGNO", "1 to 65535", "", "Starts message number n, which begins with the settings of message 1."},
    {JAM, "JAMPATH", "path and base name of the base, up to 79 characters", "", "The JAM base (base.jhr, base.jdt, base.jdx and base.jlr); a missing base is created."},
    {JAM, "JAMTYPE", "ECHOMAIL or NETMAIL", "ECHOMAIL", "Kind of area the base holds: echomail gets the origin line and SEEN-BY, netmail the destination address."},
    {JAM, "FROM", "text, up to 35 characters", "SYSOPNAME", "Sender."},
    {JAM, "TO", "text, up to 35 characters", "ALL", "Recipient."},
    {JAM, "SUBJECT", "text, up to 71 characters", "New files at BBSNAME.", "Subject."},
    {JAM, "ORIGADDR", "FidoNet address", "BBSADDRESS", "Sender's address (and of the origin line)."},
    {JAM, "DESTADDR", "FidoNet address", "BBSADDRESS", "Recipient's address of a netmail base."},
    {JAM, "ATTRIB", "PVT, CRA, FIL, K/S, LOC, HLD, FRQ, RRQ, ARQ, URQ, DIR and IMM, separated by \",\"", "PVT,LOC", "Attributes of a netmail base's message; echomail is always local and public."},
    {JAM, "ORIGIN", "text, up to 49 characters", "", "Text of the origin line of an echomail base."},
    {JAM, "PRIVHEADER", "file names separated by \",\", up to 255 characters", "", "Header templates of this message instead of MSGHEADER."},
    {JAM, "PRIVFOOTER", "file names separated by \",\", up to 255 characters", "", "Footer templates of this message instead of MSGFOOTER."},
    // [FILELIST]
    {LST, "LISTNO", "1 to 65535", "", "Starts list number n, which begins with the settings of list 1."},
    {LST, "CREATEFILELIST", kYesNo, "YES", "NO: this list is not written."},
    {LST, "MAXDAYS", "1 to 65535", "10", "Files this many days old or younger are new."},
    {LST, "MAXLEVEL", "1 to 65535", "32000", "Areas above this security level are left out."},
    {LST, "ALLFILESLIST", "file name, up to 79 characters", "allfiles.txt", "The list of all files; without a directory in the work directory."},
    {LST, "NEWFILESLIST", "file name, up to 79 characters", "", "The list of new files; none without it."},
    {LST, "INFOFILE", "file name, up to 79 characters", "", "The info file, and its ANSI twin with the extension .ans; none without it."},
    {LST, "HTMLLIST", "file name, up to 79 characters", "", "The file list as one web page (UTF-8, with a search box); none without it."},
    {LST, "HTMLNEWONLY", kYesNo, "NO", "YES: the web page holds only the files of at most MAXDAYS days."},
    {LST, "APPENDINFO", kYesNo, "NO", "Append the info file to the lists."},
    {LST, "INFOHEADER", "text; each line adds one, up to 1023 characters in all", "", "First lines of the info file; colour macros."},
    {LST, "AREAINFO", "text; each line adds one, up to 1023 characters in all", "", "The block of every area in the info file; colour and area macros."},
    {LST, "INFOFOOTER", "text; each line adds one, up to 1023 characters in all", "", "Last lines of the info file; colour and total macros."},
    {LST, "LISTHEADER", "file names separated by \",\", up to 255 characters", "listhead.txt", "Header templates of the list."},
    {LST, "AREAHEADER", "file name, up to 79 characters", "listarea.txt", "Area template of the list."},
    {LST, "LISTFOOTER", "file names separated by \",\", up to 255 characters", "listfoot.txt", "Footer templates of the list."},
    {LST, "LISTDLCOUNTER", "IGNORE or STRIP", "IGNORE", "Download counters in the list's descriptions: kept or removed."},
    {LST, "LISTMAXLINES", "0 to 32767", "1", "Description lines per file; 0: no limit."},
    {LST, "LISTLINELEN", "38 to 160", "78", "Width to which descriptions are wrapped."},
    {LST, "LISTEOLMARK", "text, up to 20 characters", "", "End-of-line mark in descriptions."},
    {LST, "LISTFILECASE", kCase, "IGNORE", "Case of the file names."},
    {LST, "LISTFILEFORMAT", "DEFAULT or DOS", "DEFAULT", "File names as listed, or as 8-character name and extension."},
    {LST, "LISTLINEFORMAT", kColumns, "none", "Columns of the file lines."},
    {LST, "LISTORDER", kOrder, "IGNORE", "Order of the files within an area."},
    {LST, "DESCRJUSTIFIED", kYesNo, "NO", "Justify wrapped descriptions to the line length."},
    {LST, "MISSINGFILE", "text, up to 20 characters", "<offline>", "Shown for a listed file that is not on disk."},
    {LST, "REQOKMSG", "text, up to 80 characters", "anyone can request", "Request status of other areas (~T)."},
    {LST, "NOREQMSG", "text, up to 80 characters", "no requests", "Request status of the NOFILEREQ areas."},
    {LST, "PWDONLYMSG", "text, up to 80 characters", "requests with password only", "Request status of the PWDFILEREQ areas."},
    {LST, "SHORTREQOKMSG", "text, up to 10 characters", "anyone", "Short form of REQOKMSG (~R)."},
    {LST, "SHORTNOREQMSG", "text, up to 10 characters", "none", "Short form of NOREQMSG."},
    {LST, "SHORTPWDONLYMSG", "text, up to 10 characters", "password", "Short form of PWDONLYMSG."},
    {LST, "NOFILEREQ", kAreaList, "", "Areas whose files cannot be requested."},
    {LST, "PWDFILEREQ", kAreaList, "", "Areas whose files can be requested with a password only."},
    {LST, "SKIPLIST", kAreaList, "", "Areas left out of this list."},
};

// Roff text: backslashes doubled, a leading dot or quote kept from being a request.
std::string roff(std::string_view text) {
  // Escapes one table string for the page. Each backslash becomes \e, the roff glyph for a printed
  // backslash, and each hyphen becomes \-, so "1-5" is written "1\-5" and prints as a minus sign.
  // Every other character passes unchanged, including quotes and dots inside the text.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // Only the start of the returned text is checked, because the value and meaning texts each begin
  // a line of the page, right after a line feed. A leading "." or "'" gets the zero-width \&, so
  // ".ans files" would become "\&.ans files" and be printed rather than taken as a request. The
  // default follows "Default: " and never starts a line, and an empty text stays empty.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The page head up to the end of the general description, already in roff. Its escapes (\- and \e)
// are written by hand because roff() is not applied to it, and nothing derives its prose from the
// table, so it has to be kept in step by hand. It holds the one @VERSION@ that config_manual_page
// replaces. It ends with a line feed, so the first .SH appended after it starts its own line.
constexpr const char* kPageStart = R"(.TH PELLOX.CFG 5 "December 2026" "pellox @VERSION@" "File Formats"
.SH NAME
pellox.cfg \- configuration file of pellox
.SH DESCRIPTION
.B pellox
reads its configuration from
.I /etc/pellox/pellox.cfg
(the installed program), or from
.I pellox.cfg
in the directory that
.B PELLOX
names, or from the file given with
.BR /c " or " \-\-config .
.PP
Each line holds a keyword, a blank and the value. Keywords may be written in
any case; ";" starts a comment anywhere on a line; empty lines are skipped;
lines are read up to 255 characters. Lists are separated by ",". Values
longer than a keyword allows are cut.
.PP
The file is made of sections, each opened by its header line.
.B [SYSTEM]
must come first. A keyword that is not its section's, a value out of range
and a section header that is unknown are reported with the line number and
written to
.I cfgerror.log
in the work directory; the run then ends with errorlevel 2.
.PP
The numbered sections [NETMAIL], [ECHOMAIL], [SQUISH], [JAM] and [FILELIST] hold any
number of messages or lists, opened by MSGNO or LISTNO; number 1 (everything
before the first MSGNO or LISTNO) is the base that every other number starts
from.
.PP
Paths may be written the Unix way or the DOS way: "C:\eRA\eFILES\e" is found
through the environment variable PELLOX_DRIVE_C, and "\e" and "/" both
separate directories. Names are matched without regard to case. A file name
without a directory is looked for in the current directory, then in the work
directory (/var/lib/pellox/ when installed, or PELLOX), then beside the
configuration file; files the run writes go to the work directory.
)";

constexpr const char* kPageEnd = R"(.SH TEMPLATES
Header and footer templates (MSGHEADER, MSGFOOTER, PRIVHEADER, PRIVFOOTER,
LISTHEADER, LISTFOOTER) are copied as they stand. An area template
(AREAHEADER) is written for every area: the lines between a line HEADSTART
and a line HEADEND, with these macros:
.TP
.B ~!
the area's files (the rest of the line is dropped)
.TP
.BR ~# ", " ~+
area number, area attribute
.TP
.BR ~A ", " ~B
area name, left-aligned in 40 columns, or right-aligned
.TP
.B ~L
area security level
.TP
.BR ~F ", " ~G
number of files, of rated files
.TP
.BR ~S ", " ~M
size of the files in kilobytes, in megabytes
.TP
.BR ~N ", " ~O
number and size (kilobytes) of the new files
.TP
.B ~D
downloads
.TP
.BR ~R ", " ~T
short request status, long request status centred
.TP
.BR ~% ", " ~$
today's date (DATEFORMAT), the time (TIMEFORMAT)
.PP
AREAINFO takes the same area macros; INFOFOOTER takes ~F, ~G, ~S, ~M and ~D
for the totals. INFOHEADER, AREAINFO and INFOFOOTER take the colour macros
%NORMAL%, %BRIGHT%, %BLINK%, %INVERS%, %RESET%, %CLRSCR%, %FG\fIcolour\fR%
and %BG\fIcolour\fR% with the colours BLACK, RED, GREEN, YELLOW, BLUE,
MAGENTA, CYAN and WHITE: ANSI sequences in the .ans file, nothing in the
plain one.
.SH FILES
.TP
.I /etc/pellox/pellox.cfg
The installed configuration, with the templates beside it.
.TP
.I /usr/share/doc/pellox/examples/pellox.cfg.reference
Every keyword with a comment.
.SH SEE ALSO
.BR pellox (1)
)";

}  // namespace

// The whole table as a read-only view in row order, with each section's rows together. The table
// has static storage, so the view stays valid for the whole run.
std::span<const KeywordInfo> config_keywords() { return kKeywords; }

bool is_config_keyword(int section, std::string_view keyword) {
  // A linear search over every row. The comparison is exact and case-sensitive, and every keyword
  // in the table is upper case, so "maxlevel" is found only after upper-casing. (ANN, "MAXLEVEL")
  // and (LST, "MAXLEVEL") are found, but (MNT, "MAXLEVEL") is not, and an empty keyword matches no
  // row.
  for (const KeywordInfo& k : kKeywords)
    if (k.section == section && keyword == k.keyword) return true;
  return false;
}

const char* config_section_name(int section) {
  // Indexed directly by the section code, so entry n must be the header of the section whose code
  // is n; entry 0 is the empty name.
  static const char* const kNames[] = {"",          "[SYSTEM]",  "[MAINTENANCE]", "[REPACK]", "[ANNOUNCE]",
                                       "[NETMAIL]", "[ECHOMAIL]", "[SQUISH]",     "[FILELIST]", "[JAM]"};
  // Codes below SECTION_SYSTEM or above SECTION_JAM give "" instead of reading outside the array.
  return section >= SECTION_SYSTEM && section <= SECTION_JAM ? kNames[section] : "";
}

// Builds the roff text of the section-5 manual page for the configuration file from kPageStart,
// one entry per row of kKeywords, and kPageEnd. It can be written to a file or passed to a
// formatter as it is.
std::string config_manual_page() {
  // A copy of kPageStart, because the placeholder is replaced in place.
  std::string page = kPageStart;
  // kProgramVersion is a C string, and adding 1 to the pointer skips its first character before
  // the copy.
  std::string version = kProgramVersion + 1;  // without the "V"
  // 9 is the length of "@VERSION@". Only its first occurrence is replaced, and the placeholder has
  // to stay in kPageStart for find to succeed.
  page.replace(page.find("@VERSION@"), 9, version);
  // Starting from SECTION_NONE, which no row uses, makes the first row open a heading.
  int section = SECTION_NONE;
  // One pass in row order, so the page lists each section's keywords in the order of their rows,
  // not alphabetically.
  for (const KeywordInfo& k : kKeywords) {
    // A heading is written on every change of section, so the headings follow the table: [SYSTEM]
    // first, [JAM] before [FILELIST], and [FILELIST] last.
    if (k.section != section) {
      section = k.section;
      // The heading is the bracketed name, such as ".SH [MAINTENANCE]"; an unknown code would give
      // a bare ".SH " line.
      page += std::string(".SH ") + config_section_name(section) + "\n";
    }
    // Each entry is a tagged paragraph. For MSGLINELEN this appends ".TP", then ".B MSGLINELEN",
    // then "38 to 160." with a dot added after the value text, then "Default: 78.", then ".br"
    // with the meaning on the next line.
    page += std::string(".TP\n.B ") + k.keyword + "\n" + roff(k.value) + ".\n";
    // *k.fallback tests for an empty default text, so rows such as BBSADDRESS or SKIPUPDATE, whose
    // default is "", get no Default line.
    if (*k.fallback) page += std::string("Default: ") + roff(k.fallback) + ".\n";
    // No dot is added after the meaning, unlike the value line above.
    page += ".br\n" + roff(k.meaning) + "\n";
  }
  // kPageEnd follows the last entry, which belongs to the [FILELIST] rows.
  return page + kPageEnd;
}

}  // namespace pellox
