/*
 * Exercises the configuration reader within one process. Each test writes text to pellox.cfg in a
 * temporary directory, points the global settings at it and calls readcfg. It then checks the
 * returned error count, the captured messages, the fields of the global Config and the
 * cfgerror.log file. The fixture resets the global Config, moves the work and temp paths into the
 * temporary directory, stubs the free-space query and hides the board environment variables, so
 * results do not depend on the host. Numbered sections are fetched afterwards with reread_section,
 * which relies on a preceding readcfg having set the file name; check_settings runs the checks
 * made once reading ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/state.h"
#include "base/text.h"
#include "config/readcfg.h"
#include "config/settings.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using pellox::test::Messages;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

// Hides the board environment variables for one test.
class BoardEnvHidden {
 public:
  // Saves each of the four variables that is set and then unsets it, so board type resolution sees
  // only what a test sets itself; with RA set, for instance, an empty [SYSTEM] already picks that
  // board and its path.
  BoardEnvHidden() {
    for (const char* name : {"SBBS", "QBBS", "PB", "RA"}) {
      if (const char* v = std::getenv(name)) saved_.push_back({name, v});
      unsetenv(name);
    }
  }
  // Puts back only the variables that existed at construction; any that were absent stay unset.
  ~BoardEnvHidden() {
    for (const auto& [name, value] : saved_) setenv(name, value.c_str(), 1);
  }

 private:
  // Name and value of each variable the constructor found set.
  std::vector<std::pair<const char*, std::string>> saved_;
};

// Splits text at each newline; a final newline yields no empty last element. Example: a blank CRLF
// line followed by "x" and CRLF gives two lines, "" and "x".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Drops one carriage return so DOS and Unix line ends compare alike.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    // Steps past the newline; for a last line without one, end equals the size and pos moves
    // beyond it, ending the loop.
    pos = end + 1;
  }
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Each test starts from a default Config, since the settings are global and a previous test's
  // values would otherwise remain.
  void SetUp() override {
    mutable_cfg() = Config{};
    run_state().workpath = dir.path() + "/";
    run_state().temp_base = dir.path() + "/";
    // Stubs the free-space query at 10,000,000 bytes, above the 500,000 at which
    // FreeSpaceThresholds sees no warning, so check_settings finds no space problem unless a test
    // replaces the stub.
    set_free_space_source([](const std::string&, uint64_t& bytes) {
      bytes = 10'000'000;
      return true;
    });
  }
  // An empty function replaces the stub so this lambda does not reach tests outside the fixture.
  void TearDown() override { set_free_space_source({}); }

  std::string cfg_path() const { return dir / "pellox.cfg"; }

  // Reads text as the configuration; its error count (a fault fails the test).
  int load(const std::string& text) { return count_of(load_read(text)); }
  // Writes the text, drops cached directory listings so the fresh file is found, and reads it as
  // the whole configuration; the file name set here is also what later reread_section calls read
  // again.
  ConfigRead load_read(const std::string& text) {
    write_file(cfg_path(), text);
    platform::forget_dir_cache();
    mutable_cfg().file_name = cfg_path();
    return readcfg();
  }
  int reread(int kind, uint16_t& number, bool sequential, int32_t& position) {
    return count_of(reread_section(kind, number, sequential, position));
  }
  // A fault is reported as a test failure, but the count is still returned, so the caller's own
  // check also runs.
  static int count_of(const ConfigRead& read) {
    EXPECT_FALSE(read.fault.failed()) << read.fault.fmt << " " << read.fault.path;
    return read.errors;
  }

  // The template files that the announce section names by default.
  void make_templates() {
    // Each gets one CRLF line; only their existence matters to the tests, not their text.
    for (const char* name : {"msghead.txt", "msgfoot.txt", "listhead.txt", "listfoot.txt"})
      write_file(dir / name, "x\r\n");
    platform::forget_dir_cache();
  }

  // The error log lands in the temporary directory, which holds both the configuration and the
  // work path.
  std::string error_log() const { return read_file(dir / "cfgerror.log"); }

  // Reads the case's configuration: one error with its text, or none, and the
  // field as expected.
  void check_keyword(const struct KeywordCase& k);

  // Holds the configuration, the templates and the error log of each test.
  TempDir dir;
  // Captures printed messages as pairs of a level and the text; tests search the text with
  // contains.
  Messages msgs;
  // Declared last, so it is built after the other members and destroyed first, restoring the
  // environment before they go.
  BoardEnvHidden env;
};

// ---- keywords: values, defaults, cut lengths, range checks ----------------

struct KeywordCase {
  const char* config;    // a section header and its lines
  const char* error;     // expected error text, "" for none
  // Reads the field under test back as text after the load.
  std::function<std::string()> field;
  const char* expected;  // the field afterwards
};

// Turns any numeric field, bool and char fields included, into decimal text for comparison.
std::string num(long v) { return std::to_string(v); }

// Resets the Config and the captured messages per case, so an error or value left by an earlier
// case cannot satisfy this one.
void ConfigTest::check_keyword(const KeywordCase& k) {
  mutable_cfg() = Config{};
  msgs.lines.clear();
  // The newline ends the last line, which the cases leave unterminated.
  std::string text = std::string(k.config) + "\n";
  // A SYSOPNAME case gets a [NETMAIL] header after it, because that header fills netmail.from from
  // the sysop name; the empty SYSOPNAME case thus expects the default name in netmail.from.
  if (text.find("[NETMAIL]") == std::string::npos && text.find("SYSOPNAME") != std::string::npos)
    text += "[NETMAIL]\n";
  int errors = load(text);
  SCOPED_TRACE(k.config);
  if (*k.error) {
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(msgs.contains(k.error)) << "missing: " << k.error;
  } else {
    EXPECT_EQ(errors, 0);
  }
  // Also checked for refused lines: the field must still hold its default or the value set before
  // the error.
  EXPECT_EQ(k.field(), k.expected);
}

// Where possible, cases sit on both sides of a limit. Traced from the table: MSGLINELEN accepts 38
// to 160 and keeps 78 when a value is refused; MSGMAXLEN counts in units of 1024, so 32 stores
// 32768; MAXDAYS 0x14 reads as 20 and BOARD 010 as 8, so hex and octal prefixes apply; MAXLEVEL
// and MAXDAYS -1 store 65535 without an error, as a 16-bit wrap; MAXLEVEL abc is taken silently
// and leaves 32000.
TEST_F(ConfigTest, KeywordValuesAndRangeChecks) {
  // Captured by reference in each field lambda, so every lambda reads the Config as its own case's
  // load left it.
  Config& c = mutable_cfg();
  // More traced outcomes: repeated MSGTYPE lines add up; in a list, items before a bad one are
  // kept, so FIDO,NEWS keeps FIDO; text fields are cut, FROM at 35 characters, SHORTREQOKMSG at
  // 10, ERRORMESSAGE at 30 and month names at three letters; a refused BOARD 201 still leaves 201
  // in the field; a bad ATTRIB item stops the [NETMAIL] section, so the later TO is not read; a
  // tab does not separate a keyword from its value; a wrong-length MONTHNAMES list still replaces
  // the names it gives.
  const KeywordCase cases[] = {
      // Announce: numbers with ranges.
      {"[ANNOUNCE]\nMSGLINELEN 37", "Value 37 is out of range for \"MSGLINELEN\".",
       [&] { return num(c.announce.layout.line_len); }, "78"},
      {"[ANNOUNCE]\nMSGLINELEN 38", "", [&] { return num(c.announce.layout.line_len); }, "38"},
      {"[ANNOUNCE]\nMSGLINELEN 160", "", [&] { return num(c.announce.layout.line_len); }, "160"},
      {"[ANNOUNCE]\nMSGLINELEN 161", "Value 161 is out of range for \"MSGLINELEN\".",
       [&] { return num(c.announce.layout.line_len); }, "78"},
      {"[ANNOUNCE]\nMSGMAXLEN 0", "Value 0 is out of range for \"MSGMAXLEN\".",
       [&] { return num(c.announce.msg_max_len); }, "12288"},
      {"[ANNOUNCE]\nMSGMAXLEN 32", "", [&] { return num(c.announce.msg_max_len); }, "32768"},
      {"[ANNOUNCE]\nMSGMAXLEN 33", "Value 33 is out of range for \"MSGMAXLEN\".",
       [&] { return num(c.announce.msg_max_len); }, "12288"},
      {"[ANNOUNCE]\nMSGMAXLINES 0", "", [&] { return num(c.announce.layout.max_lines); }, "0"},
      {"[ANNOUNCE]\nMSGMAXLINES -1", "Value -1 is out of range for \"MSGMAXLINES\".",
       [&] { return num(c.announce.layout.max_lines); }, "1"},
      {"[ANNOUNCE]\nMAXLEVEL 0", "Value 0 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.announce.max_level); }, "32000"},
      {"[ANNOUNCE]\nMAXLEVEL -1", "", [&] { return num(c.announce.max_level); }, "65535"},
      {"[ANNOUNCE]\nMAXLEVEL abc", "", [&] { return num(c.announce.max_level); }, "32000"},
      {"[ANNOUNCE]\nMSGTYPE fido\nMSGTYPE ECHO", "", [&] { return num(c.announce.msg_type); }, "6"},
      {"[ANNOUNCE]\nMSGTYPE FIDO,NEWS", "\"NEWS\" is not a valid \"MSGTYPE\" command!",
       [&] { return num(c.announce.msg_type); }, "2"},
      {"[ANNOUNCE]\nECHOPATH C:\\MSGBASE", "", [&] { return c.announce.echo_path; }, "c:\\msgbase\\"},
      {"[ANNOUNCE]\nECHOPATH /srv/MsgBase", "", [&] { return c.announce.echo_path; }, "/srv/MsgBase/"},  // host paths keep their case
      {"[ANNOUNCE]\nMSGORDER NEW,!DATE", "",
       [&] { return num(c.announce.layout.order) + num(c.announce.layout.descending); }, "101"},
      {"[ANNOUNCE]\nMSGLINEFORMAT size, time", "", [&] { return num(c.announce.layout.columns); }, "5"},
      {"[ANNOUNCE]\nMSGLINEFORMAT SIZE,WIDTH", "\"WIDTH\" is not a valid \"MSGLINEFORMAT\" command!",
       [&] { return num(c.announce.layout.columns); }, "1"},
      {"[ANNOUNCE]\nSCANMODE strict", "", [&] { return num(c.announce.scan_mode); }, "1"},
      {"[ANNOUNCE]\nSCANMODE LOOSE", "\"SCANMODE\" command accepts either \"NORMAL\" or \"STRICT\" only.",
       [&] { return num(c.announce.scan_mode); }, "0"},
      {"[ANNOUNCE]\nMSGFILECASE upper", "\"MSGFILECASE\" command accepts \"IGNORE\", \"CAPITALIZE\" or \"LOWERCASE\" only.",
       [&] { return num(c.announce.layout.name_case); }, "0"},
      {"[ANNOUNCE]\nUPDATELIST maybe", "\"UPDATELIST\" command accepts either \"YES\" or \"NO\".",
       [&] { return num(c.announce.update_list); }, "1"},
      // File list.
      {"[FILELIST]\nMAXDAYS 0", "Value 0 is out of range for \"MAXDAYS\".",
       [&] { return num(c.filelist.max_days); }, "10"},
      {"[FILELIST]\nMAXDAYS -1", "", [&] { return num(c.filelist.max_days); }, "65535"},
      {"[FILELIST]\nMAXDAYS 0x14", "", [&] { return num(c.filelist.max_days); }, "20"},
      {"[FILELIST]\nLISTLINELEN 37", "Value 37 is out of range for \"LISTLINELEN\".",
       [&] { return num(c.filelist.layout.line_len); }, "78"},
      {"[FILELIST]\nLISTLINELEN 160", "", [&] { return num(c.filelist.layout.line_len); }, "160"},
      {"[FILELIST]\nLISTMAXLINES 0", "", [&] { return num(c.filelist.layout.max_lines); }, "0"},
      {"[FILELIST]\nLISTORDER NEW,!DATE", "",
       [&] { return num(c.filelist.layout.order) + num(c.filelist.layout.descending); }, "101"},
      {"[FILELIST]\nLISTORDER IGNORE,NEW", "", [&] { return num(c.filelist.layout.order); }, "8"},
      {"[FILELIST]\nLISTORDER SIZE,DATE", "There can be only one sort order and optional NEW.",
       [&] { return num(c.filelist.layout.order); }, "1"},
      {"[FILELIST]\nLISTORDER RANDOM", "There can be only one sort order and optional NEW.",
       [&] { return num(c.filelist.layout.order); }, "0"},
      {"[FILELIST]\nALLFILESLIST C:\\LISTS\\ALL.TXT", "", [&] { return c.filelist.all_files_list; },
       "c:\\lists\\all.txt"},
      {"[FILELIST]\nAREAINFO one\nAREAINFO two", "", [&] { return c.filelist.area_info; }, "one\ntwo\n"},
      {"[FILELIST]\nSKIPLIST 1-5,\"Games\"", "", [&] { return c.filelist.skip_list; }, "1-5,\"GAMES\""},
      {"[FILELIST]\nSHORTREQOKMSG everybody-at-all", "", [&] { return c.filelist.short_req_ok_msg; },
       "everybody-"},
      // Maintenance.
      {"[MAINTENANCE]\nCOUNTERLEN 9", "Value 9 is out of range for \"COUNTERLEN\".",
       [&] { return num(c.maint.counter_len); }, "2"},
      {"[MAINTENANCE]\nCOUNTERLEN 3", "", [&] { return num(c.maint.counter_len); }, "3"},
      {"[MAINTENANCE]\nFILEMAXLINES -2", "Value -2 is out of range for \"FILEMAXLINES\".",
       [&] { return num(c.maint.layout.max_lines); }, "1"},
      {"[MAINTENANCE]\nKILLFILE days 30, REMOVEMISSING", "",
       [&] { return num(c.maint.kill_days) + "/" + num(c.maint.kill_remove_missing); }, "30/1"},
      {"[MAINTENANCE]\nKILLFILE OLD", "\"OLD\" is not a valid \"KILLFILE\" command!",
       [&] { return num(c.maint.kill_days); }, "0"},
      {"[MAINTENANCE]\nTRASHFILE DLDS 3, REMOVEMISSING", "\"REMOVEMISSING\" is not a valid \"TRASHFILE\" command!",
       [&] { return num(c.maint.trash_dlds); }, "3"},
      {"[MAINTENANCE]\nUNPACKCOMMAND ZIP,pkunzip -o", "",
       [&] { return c.maint.unpack_cmd.at(0).extension + "|" + c.maint.unpack_cmd.at(0).command; },
       "zip|pkunzip -o"},
      {"[MAINTENANCE]\nUNPACKCOMMAND unzip", "", [&] { return num(c.maint.unpack_cmd.size()); }, "0"},
      // The command keeps its case (unzip's -C is not -c); the extension is lower-cased.
      {"[MAINTENANCE]\nUNPACKCOMMAND ZIP, unzip -C -o %ARCHIVE% -d %TempPath%", "",
       [&] { return c.maint.unpack_cmd.at(0).extension + "|" + c.maint.unpack_cmd.at(0).command; },
       "zip|unzip -C -o %ARCHIVE% -d %TempPath%"},
      // A placeholder the run would not fill is refused with the list of known ones.
      {"[MAINTENANCE]\nUNPACKCOMMAND ZIP, unzip -o %s -d %temppath%",
       "Unknown placeholder \"%s\" in \"UNPACKCOMMAND\" command! Known placeholders: %archive%, %temppath%, "
       "%descrfiles%.",
       [&] { return num(c.maint.unpack_cmd.size()); }, "0"},
      {"[MAINTENANCE]\nUNPACKCOMMAND ARJ, arj e %archive% %target%/",
       "Unknown placeholder \"%target%\" in \"UNPACKCOMMAND\" command! Known placeholders: %archive%, %temppath%, "
       "%descrfiles%.",
       [&] { return num(c.maint.unpack_cmd.size()); }, "0"},
      {"[REPACK]\nREPACKCOMMAND conv %archive% 100%%", "Unknown placeholder \"%archive%\" in \"REPACKCOMMAND\" command! "
       "Known placeholders: %%, %s.", [&] { return c.repack.command; }, ""},
      {"[REPACK]\nREPACKCOMMAND conv %S 100%%", "", [&] { return c.repack.command; }, "conv %S 100%%"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 5", "", [&] { return num(c.maint.unpack_timeout); }, "5"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 0", "Value 0 is out of range for \"UNPACKTIMEOUT\".",
       [&] { return num(c.maint.unpack_timeout); }, "60"},
      {"[MAINTENANCE]\nLONGDESCRMARK none", "", [&] { return num(c.maint.long_descr_mark); }, "0"},
      {"[MAINTENANCE]\nLONGDESCRMARK |x", "", [&] { return std::string(1, c.maint.long_descr_mark); }, "|"},
      {"[MAINTENANCE]\nLONGDESCRMARK Space", "", [&] { return std::string(1, c.maint.long_descr_mark); }, " "},
      {"[MAINTENANCE]\nEXTRAAREAFILETYPE wme", "", [&] { return num(c.maint.extra_area_file_type); }, "6"},
      {"[MAINTENANCE]\nEXTRAAREAFILETYPE TBBS", "\"TBBS\" is not a valid \"EXTRAAREAFILETYPE\" command!",
       [&] { return num(c.maint.extra_area_file_type); }, "0"},
      {"[MAINTENANCE]\nTRASHPATH /Srv/Trash", "", [&] { return c.maint.trash_path; }, "/Srv/Trash/"},
      {"[MAINTENANCE]\nFILEDLCOUNTER fit", "", [&] { return num(c.maint.layout.dl_counter); }, "2"},
      // Repack.
      {"[REPACK]\nERRORLEVEL 300", "Value 300 is out of range for \"ERRORLEVEL\".",
       [&] { return num(c.repack_msgs.size()); }, "1"},
      {"[REPACK]\nERRORLEVEL -1\nERRORMESSAGE a message that is much longer than thirty\nTRASHFILE yes", "",
       [&] {
         // ERRORLEVEL opens the entry and the ERRORMESSAGE and TRASHFILE lines after it fill it;
         // given before any ERRORLEVEL, they create no entry, as the next case shows.
         const RepackMessage& m = c.repack_msgs.at(0);
         // -1 appears as 255, and the kept message ends in the space that stood thirtieth.
         return num(m.exit_code) + "|" + m.message + "|" + num(m.trash);
       },
       "255|a message that is much longer |1"},
      {"[REPACK]\nERRORMESSAGE early\nTRASHFILE YES", "", [&] { return num(c.repack_msgs.size()); }, "0"},
      {"[REPACK]\nREPACKEXTENSION zip\nREPACKCOMMAND arj a %s", "",
       [&] { return c.repack.extension + "|" + c.repack.command; }, "ZIP|arj a %s"},
      // Messages.
      {"[NETMAIL]\nFROM", "", [&] { return c.netmail.from + "|" + num(c.netmail.attrib); }, "|257"},
      {"[NETMAIL]\nATTRIB CRA", "", [&] { return num(c.netmail.attrib) + "/" + num(c.netmail.second); }, "2/0"},
      {"[NETMAIL]\nATTRIB pvt, dir", "", [&] { return num(c.netmail.attrib) + "/" + num(c.netmail.second); },
       "1/1"},
      {"[NETMAIL]\nATTRIB PVT,XYZ\nTO Skipped", "\"XYZ\" is not a valid \"ATTRIB\" command!",
       [&] { return num(c.netmail.attrib) + "|" + c.netmail.to; }, "1|"},
      {"[NETMAIL]\nFROM 1234567890123456789012345678901234567890", "", [&] { return c.netmail.from; },
       "12345678901234567890123456789012345"},
      {"[NETMAIL]\nBOARD 5", "Line no 2: \"BOARD\" is not a valid \"[NETMAIL]\" command!",
       [&] { return num(c.netmail.second); }, "0"},
      {"[ECHOMAIL]\nBOARD 0x10", "", [&] { return num(c.echomail.second); }, "16"},
      {"[ECHOMAIL]\nBOARD 010", "", [&] { return num(c.echomail.second); }, "8"},
      {"[ECHOMAIL]\nBOARD 201", "Value 201 is out of range for \"BOARD\".", [&] { return num(c.echomail.second); },
       "201"},
      {"[ECHOMAIL]\nBOARD 0", "Value 0 is out of range for \"BOARD\".", [&] { return num(c.echomail.second); }, "0"},
      {"[ECHOMAIL]\nBOARD abc", "Value 0 is out of range for \"BOARD\".", [&] { return num(c.echomail.second); },
       "0"},
      {"[ECHOMAIL]\nORIGIN", "", [&] { return c.echomail.origin + "|" + c.echomail.to; }, "|ALL"},
      {"[SQUISH]\nSQUISHPATH /Msg/Files", "", [&] { return c.squish.area_path + "|" + num(c.squish.attrib); },
       "/Msg/Files|256"},
      {"[JAM]\nJAMPATH /Msg/Jam/Files", "", [&] { return c.jam.area_path + "|" + num(c.jam.echo_area) + "|" + c.jam.to; },
       "/Msg/Jam/Files|1|ALL"},
      {"[JAM]\nJAMTYPE netmail\nDESTADDR 2:240/100", "",
       [&] { return num(c.jam.echo_area) + "|" + format_address(c.jam.dest_addr) + "|" + num(c.jam.attrib); },
       "0|2:240/100|257"},
      {"[JAM]\nJAMTYPE local", "\"local\" is not a valid \"JAMTYPE\" command!", [&] { return num(c.jam.echo_area); },
       "1"},
      {"[JAM]\nSQUISHPATH /x", "Line no 2: \"SQUISHPATH\" is not a valid \"[JAM]\" command!",
       [&] { return c.jam.area_path; }, ""},
      // System.
      {"[SYSTEM]\nSWAPTYPE xms, ems", "", [&] { return num(c.system.swap_type); }, "3"},
      {"[SYSTEM]\nSWAPTYPE DISK", "", [&] { return num(c.system.swap_type); }, "0"},
      {"[SYSTEM]\nSWAPTYPE XMS,DRUM,EMS", "\"DRUM\" is not a valid \"SWAPTYPE\" command!",
       [&] { return num(c.system.swap_type); }, "1"},
      {"[SYSTEM]\nDEBUG NO", "", [&] { return num(c.system.swap_type); }, "255"},
      {"[SYSTEM]\nMONTHNAMES Jan,Feb,Mar,Apr,Mai,Jun,Jul,Aug,Sep,Okt,November",
       "Wrong number of months!", [&] { return c.system.month_names[4] + c.system.month_names[10] + c.system.month_names[11]; },
       "MaiNovDec"},
      {"[SYSTEM]\nDAYNAMES Sun,Mon,Tue,Wed,Thu,Fri,Sat", "", [&] { return c.system.day_names[0] + c.system.day_names[6]; },
       "SuSa"},
      {"[SYSTEM]\nDAYNAMES So,Mo", "Wrong number of days!", [&] { return c.system.day_names[1]; }, "Mo"},
      {"[SYSTEM]\nTIMEFORMAT 2", "", [&] { return c.system.time_format + num(c.system.time_width); },
       "%I:%M:%S %p 12"},
      {"[SYSTEM]\nTIMEFORMAT 7", "Incorrect format in \"TIMEFORMAT\".", [&] { return num(c.system.time_width); }, "9"},
      {"[SYSTEM]\nDATEFORMAT D, d.M.Y", "", [&] { return num(c.system.date_width); }, "17"},
      {"[SYSTEM]\nBBSADDRESS 2:240/0", "Invalid BBS address!", [&] { return num(c.system.bbs_address.net); }, "240"},
      {"[SYSTEM]\nBBSADDRESS 2:240/5.1@fidonet", "", [&] { return format_address(c.system.bbs_address); },
       "2:240/5.1@fidonet"},
      {"[SYSTEM]\nLOGLEVEL   FULL ; more detail", "", [&] { return num(c.system.log_level); }, "1"},
      {"[system]\nloglevel debug", "", [&] { return num(c.system.log_level); }, "2"},
      {"[SYSTEM]\nLOGLEVEL\tFULL", "Line no 2: \"LOGLEVEL\tFULL\" is not a valid \"[SYSTEM]\" command!",
       [&] { return num(c.system.log_level); }, "0"},
      {"[SYSTEM]\nBBSTYPE ra", "", [&] { return num(c.system.bbs_type) + "/" + num(c.system.area_list_type); }, "4/4"},
      {"[SYSTEM]\nBBSTYPE Maximus", "\"Maximus\" is not a valid \"BBSTYPE\" command!",
       [&] { return num(c.system.bbs_type); }, "1"},
      {"[SYSTEM]\nAREALISTPATH /srv/BBS/RA", "", [&] { return c.system.area_list_path; }, "/srv/BBS/RA/"},
      {"[SYSTEM]\nLOGFILE /VAR/Log/Pellox.LOG", "", [&] { return c.system.log_file; }, "/VAR/Log/Pellox.LOG"},
      {"[SYSTEM]\nSYSOPNAME", "", [&] { return c.netmail.from; }, "The FilePellox"},
      {"[SYSTEM]\nFOO bar", "Line no 2: \"FOO\" is not a valid \"[SYSTEM]\" command!", [&] { return std::string(); },
       ""},
  };
  // SCOPED_TRACE in check_keyword names the configuration text of any failing case.
  for (const KeywordCase& k : cases) check_keyword(k);
}

// Every numeric limit at its edge (N and N+1) and just past the 32-bit range,
// where a value must be reported, not wrapped into the range.
TEST_F(ConfigTest, NumberLimitsAtTheirEdge) {
  // Values beyond 32 bits saturate at 2147483647 before the range check. So 4294967376, which
  // would wrap to 80 and pass as a line length, is reported with the saturated value instead;
  // 4294967297 would likewise wrap to a valid 1.
  Config& c = mutable_cfg();
  // Other edges traced: MAXLEVEL takes 65535 but not 65536; MAXDAYS takes 1 to 65535; LISTMAXLINES
  // goes up to 32767; COUNTERLEN takes 1 to 5 with default 2; UNPACKTIMEOUT takes 1 to 86400 with
  // default 60; ERRORLEVEL takes -255 to 255, where a refused value still leaves one entry; BOARD,
  // a 16-bit field, shows the saturated value as 65535.
  const KeywordCase cases[] = {
      {"[ANNOUNCE]\nMSGLINELEN 4294967376", "Value 2147483647 is out of range for \"MSGLINELEN\".",
       [&] { return num(c.announce.layout.line_len); }, "78"},
      {"[ANNOUNCE]\nMSGMAXLEN 1", "", [&] { return num(c.announce.msg_max_len); }, "1024"},
      {"[ANNOUNCE]\nMSGMAXLEN 4294967297", "Value 2147483647 is out of range for \"MSGMAXLEN\".",
       [&] { return num(c.announce.msg_max_len); }, "12288"},
      {"[ANNOUNCE]\nMSGMAXLINES 32767", "", [&] { return num(c.announce.layout.max_lines); }, "32767"},
      {"[ANNOUNCE]\nMAXLEVEL 65535", "", [&] { return num(c.announce.max_level); }, "65535"},
      {"[ANNOUNCE]\nMAXLEVEL 65536", "Value 65536 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.announce.max_level); }, "32000"},
      {"[ANNOUNCE]\nMAXLEVEL 65537", "Value 65537 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.announce.max_level); }, "32000"},
      {"[ANNOUNCE]\nMAXLEVEL 4294967297", "Value 2147483647 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.announce.max_level); }, "32000"},
      {"[FILELIST]\nMAXDAYS 1", "", [&] { return num(c.filelist.max_days); }, "1"},
      {"[FILELIST]\nMAXDAYS 65535", "", [&] { return num(c.filelist.max_days); }, "65535"},
      {"[FILELIST]\nMAXDAYS 65536", "Value 65536 is out of range for \"MAXDAYS\".",
       [&] { return num(c.filelist.max_days); }, "10"},
      {"[FILELIST]\nMAXDAYS 4294967306", "Value 2147483647 is out of range for \"MAXDAYS\".",
       [&] { return num(c.filelist.max_days); }, "10"},
      {"[FILELIST]\nMAXLEVEL 65536", "Value 65536 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.filelist.max_level); }, "32000"},
      {"[FILELIST]\nMAXLEVEL 0x100000001", "Value 2147483647 is out of range for \"MAXLEVEL\".",
       [&] { return num(c.filelist.max_level); }, "32000"},
      {"[FILELIST]\nLISTLINELEN 38", "", [&] { return num(c.filelist.layout.line_len); }, "38"},
      {"[FILELIST]\nLISTLINELEN 161", "Value 161 is out of range for \"LISTLINELEN\".",
       [&] { return num(c.filelist.layout.line_len); }, "78"},
      {"[FILELIST]\nLISTLINELEN 4294967376", "Value 2147483647 is out of range for \"LISTLINELEN\".",
       [&] { return num(c.filelist.layout.line_len); }, "78"},
      {"[FILELIST]\nLISTMAXLINES 32767", "", [&] { return num(c.filelist.layout.max_lines); }, "32767"},
      {"[FILELIST]\nLISTMAXLINES 32768", "Value 32768 is out of range for \"LISTMAXLINES\".",
       [&] { return num(c.filelist.layout.max_lines); }, "1"},
      {"[MAINTENANCE]\nCOUNTERLEN 1", "", [&] { return num(c.maint.counter_len); }, "1"},
      {"[MAINTENANCE]\nCOUNTERLEN 0", "Value 0 is out of range for \"COUNTERLEN\".",
       [&] { return num(c.maint.counter_len); }, "2"},
      {"[MAINTENANCE]\nCOUNTERLEN 5", "", [&] { return num(c.maint.counter_len); }, "5"},
      {"[MAINTENANCE]\nCOUNTERLEN 6", "Value 6 is out of range for \"COUNTERLEN\".",
       [&] { return num(c.maint.counter_len); }, "2"},
      {"[MAINTENANCE]\nCOUNTERLEN 4294967299", "Value 2147483647 is out of range for \"COUNTERLEN\".",
       [&] { return num(c.maint.counter_len); }, "2"},
      {"[MAINTENANCE]\nFILEMAXLINES 0", "", [&] { return num(c.maint.layout.max_lines); }, "0"},
      {"[MAINTENANCE]\nFILEMAXLINES -1", "Value -1 is out of range for \"FILEMAXLINES\".",
       [&] { return num(c.maint.layout.max_lines); }, "1"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 1", "", [&] { return num(c.maint.unpack_timeout); }, "1"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 86400", "", [&] { return num(c.maint.unpack_timeout); }, "86400"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 86401", "Value 86401 is out of range for \"UNPACKTIMEOUT\".",
       [&] { return num(c.maint.unpack_timeout); }, "60"},
      {"[MAINTENANCE]\nUNPACKTIMEOUT 4294967301", "Value 2147483647 is out of range for \"UNPACKTIMEOUT\".",
       [&] { return num(c.maint.unpack_timeout); }, "60"},
      {"[REPACK]\nERRORLEVEL 255", "", [&] { return num(c.repack_msgs.at(0).exit_code); }, "255"},
      {"[REPACK]\nERRORLEVEL 256", "Value 256 is out of range for \"ERRORLEVEL\".",
       [&] { return num(c.repack_msgs.size()); }, "1"},
      {"[REPACK]\nERRORLEVEL -255", "", [&] { return num(c.repack_msgs.at(0).exit_code); }, "1"},
      {"[REPACK]\nERRORLEVEL -256", "Value -256 is out of range for \"ERRORLEVEL\".",
       [&] { return num(c.repack_msgs.size()); }, "1"},
      {"[REPACK]\nERRORLEVEL 4294967297", "Value 2147483647 is out of range for \"ERRORLEVEL\".",
       [&] { return num(c.repack_msgs.size()); }, "1"},
      {"[ECHOMAIL]\nBOARD 1", "", [&] { return num(c.echomail.second); }, "1"},
      {"[ECHOMAIL]\nBOARD 200", "", [&] { return num(c.echomail.second); }, "200"},
      // The board number is a 16-bit word: the saturated value shows as its top.
      {"[ECHOMAIL]\nBOARD 4294967297", "Value 65535 is out of range for \"BOARD\".",
       [&] { return num(c.echomail.second); }, "65535"},
  };
  for (const KeywordCase& k : cases) check_keyword(k);
}

TEST_F(ConfigTest, SectionDefaultsAndWhatHeadersKeep) {
  // Not-reset fields survive a second [SYSTEM]-free reset; kept layout fields
  // of a file list carry over while the others return to their defaults.
  ASSERT_EQ(load("[SYSTEM]\nBBSADDRESS 2:240/5\nSYSOPNAME Joe\n"
                 "[REPACK]\nREPACKEXTENSION ARJ\nREPACKCOMMAND x\n[REPACK]\n"
                 "[FILELIST]\nLISTLINELEN 100\nLISTEOLMARK --\nLISTFILECASE LOWERCASE\nNEWFILESLIST new.txt\n"
                 "[FILELIST]\n"
                 "[ECHOMAIL]\n"),
            0);
  Config& c = mutable_cfg();
  // The second [REPACK] header cleared the command, while the extension from the first stayed.
  EXPECT_EQ(c.repack.command, "");
  EXPECT_EQ(c.repack.extension, "ARJ");
  EXPECT_EQ(c.filelist.layout.line_len, 78);
  EXPECT_EQ(c.filelist.layout.eol_mark, "--");
  EXPECT_EQ(c.filelist.layout.name_case, CASE_LOWERCASE);
  // new.txt was dropped by the second [FILELIST] header, and the default name stands.
  EXPECT_EQ(c.filelist.new_files_list, "newfiles.txt");
  // The [ECHOMAIL] header takes the sender from SYSOPNAME and the origin address from BBSADDRESS;
  // recipient, subject, attributes and a 49-character origin line are defaults.
  EXPECT_EQ(c.echomail.from, "Joe");
  EXPECT_EQ(c.echomail.to, "ALL");
  EXPECT_EQ(c.echomail.subject, "New files at Somewhere BBS.");
  EXPECT_EQ(c.echomail.attrib, 96);
  EXPECT_EQ(format_address(c.echomail.orig_addr), "2:240/5");
  EXPECT_EQ(c.echomail.origin.size(), 49u);
  EXPECT_TRUE(c.filelists_enabled);
}

// ---- file syntax and the error log ------------------------------------------

TEST_F(ConfigTest, LongLinesAreCutAt255AndReportedOnce) {
  // Lines are cut at 255 characters, so the value keeps 255 minus the 15-character keyword and
  // space, 240 letters; the remaining 45 are skipped rather than read as a new line.
  std::string prefix = "ANNOUNCEALWAYS ";
  std::string line300 = prefix + std::string(300 - prefix.size(), 'a');
  ASSERT_EQ(load("[ANNOUNCE]\n" + line300 + "\nMINFILES 7\n"), 0);
  EXPECT_EQ(cfg().announce.announce_always, std::string(255 - prefix.size(), 'a'));
  EXPECT_EQ(cfg().announce.min_files, 7);  // the rest of the long line was skipped
  int reports = 0;
  for (const auto& l : msgs.lines)
    if (l.second.find("Line too long - truncated!") != std::string::npos) ++reports;
  // One report for the one long line, not one per skipped piece.
  EXPECT_EQ(reports, 1);

  msgs.lines.clear();
  // A 254-character line stays whole: 239 letters and no report.
  std::string line254 = prefix + std::string(254 - prefix.size(), 'b');
  ASSERT_EQ(load("[ANNOUNCE]\n" + line254 + "\n"), 0);
  EXPECT_EQ(cfg().announce.announce_always.size(), 239u);
  EXPECT_FALSE(msgs.contains("Line too long"));
}

TEST_F(ConfigTest, ErrorLogHoldsOneLinePerErrorAndGoesAfterACleanRead) {
  ASSERT_EQ(load("DEBUG YES\n[SYSTEM]\nLOGLEVEL LOUD\r\n\r\n; comment\nWHATEVER 1\n"), 3);
  std::vector<std::string> log = lines_of(error_log());
  ASSERT_EQ(log.size(), 6u);  // blank, header, blank, three errors
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1].rfind("*** config error log opened ", 0), 0u);
  EXPECT_EQ(log[2], "");
  EXPECT_EQ(log[3], "Line    1: Command \"DEBUG\" without section identifier!");
  EXPECT_EQ(log[4], "Line    3: \"LOGLEVEL\" command accepts \"NORMAL\", \"FULL\" or \"DEBUG\" only.");
  EXPECT_EQ(log[5], "Line no 6: \"WHATEVER\" is not a valid \"[SYSTEM]\" command!");
  EXPECT_NE(read_file(dir / "cfgerror.log").find("\r\n"), std::string::npos);  // DOS text file

  // A clean read removes the log the erroneous one left.
  ASSERT_EQ(load("[SYSTEM]\nLOGLEVEL FULL\n"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "cfgerror.log"));
}

// The reads that end the run hand their fault to the caller, with the text
// it ends the run with, and leave the error log written and closed.
TEST_F(ConfigTest, FaultsComeBackWithTheirTextAndClass) {
  // Each case sets up one way for readcfg to stop; the first three stop on the file's text and
  // carry no errno.
  struct Case {
    const char* config;    // nullptr: no configuration file
    bool log_is_dir;       // the error log's name is taken by a directory
    std::string text;      // the fault's message
    // Expected errno of the fault, 0 for faults raised by the text.
    int err;
    const char* log_line;  // the last line of the error log, nullptr for none
  } cases[] = {
      {"[SYSTEM]\nLOGLEVEL LOUD\n[SYSTEM]\n", false,
       "Line    3: \"[SYSTEM]\" must be defined as first section!", 0,
       "Line    3: \"[SYSTEM]\" must be defined as first section!"},
      {"[SYSTEM]\nLOGLEVEL LOUD\n[FILES]\n[SYSTEM]\n", false, "Line    3: Unknown section identifier: \"[FILES]\"!", 0,
       "Line    3: Unknown section identifier: \"[FILES]\"!"},
      // A % in the line is text, not a conversion.
      {"[SYSTEM]\nLOGLEVEL LOUD\n[%s%n]\n", false, "Line    3: Unknown section identifier: \"[%S%N]\"!", 0,
       "Line    3: Unknown section identifier: \"[%S%N]\"!"},
      {nullptr, false,
       "Can't open \"" + dir / "pellox.cfg" + "\"! Error no.2: No such file or directory\n"
       "  Name the configuration with /c FILE, or set PELLOX to the directory that holds pellox.cfg.",
       ENOENT, nullptr},
      {"[SYSTEM]\nLOGLEVEL LOUD\n", true,
       "Can't open \"" + dir / "cfgerror.log" + "\"! Error no.21: Is a directory", EISDIR, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    mutable_cfg() = Config{};
    // remove_all, because the previous case may have left the log as a directory.
    std::filesystem::remove_all(dir / "cfgerror.log");
    std::filesystem::remove(cfg_path());
    if (k.log_is_dir) std::filesystem::create_directory(dir / "cfgerror.log");
    ConfigRead read;
    // Without a file, the name is set directly, since load_read would write one.
    if (k.config) {
      read = load_read(k.config);
    } else {
      mutable_cfg().file_name = cfg_path();
      read = readcfg();
    }
    ASSERT_TRUE(read.fault.failed());
    // All of these faults carry the class EXIT_ERROR.
    EXPECT_EQ(read.fault.cls, EXIT_ERROR);
    EXPECT_EQ(read.fault.err, k.err);
    // The fault holds a format and its arguments: path, errno and errno text. The expected text of
    // the third case shows that a % taken from the configuration line comes out literally,
    // upper-cased like the rest of the section name.
    EXPECT_EQ(strfmt(read.fault.fmt, read.fault.path.c_str(), read.fault.err,
                     platform::errno_text(read.fault.err).c_str()),
              k.text);
    if (!k.log_line) continue;
    std::vector<std::string> log = lines_of(error_log());
    ASSERT_EQ(log.size(), 5u);  // blank, header, blank, the LOGLEVEL error, the fatal line
    EXPECT_EQ(log[3], "Line    2: \"LOGLEVEL\" command accepts \"NORMAL\", \"FULL\" or \"DEBUG\" only.");
    EXPECT_EQ(log[4], k.log_line);
    // Closed: another read (another node) gets the log at once and adds to it.
    msgs.lines.clear();
    // The failed read left the log closed, so this load appends blank, header, blank and one
    // error: 5 plus 4 gives 9 lines.
    EXPECT_EQ(load("[SYSTEM]\nLOGLEVEL LOUD\n"), 1);
    EXPECT_EQ(lines_of(error_log()).size(), 9u);
  }
}

TEST_F(ConfigTest, MalformedInputNeverCrashes) {
  // Binary garbage (no "[" so that no section header appears by chance).
  std::string garbage;
  // A fixed-seed linear congruential generator makes the garbage the same on every run, so a
  // failure can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state as the next byte, so any byte value, NUL and newline
    // included, can appear.
    char ch = static_cast<char>(seed >> 16);
    garbage += ch == '[' ? 'x' : ch;
  }
  // Read to the end and reported, not taken for settings.
  EXPECT_GT(load(garbage), 0);
  // Under a header, the garbage lines are reported as unknown commands.
  EXPECT_GT(load("[SYSTEM]\n" + garbage), 0);
  // No line end at all, and a single line of 100000 characters.
  EXPECT_EQ(load("[SYSTEM]"), 0);
  // The 100000-character line is cut, and SYSOPNAME keeps at most 35 characters; the cut counts as
  // no error.
  EXPECT_EQ(load("[SYSTEM]\nSYSOPNAME " + std::string(100000, 'z')), 0);
  EXPECT_EQ(cfg().system.sysop_name, std::string(35, 'z'));
  // Lines of separators and a header without a name.
  EXPECT_GE(load("[\n;;;\n[SYSTEM]\n   \n,,,\nMONTHNAMES ,,,\n"), 0);
}

// ---- numbered sections --------------------------------------------------------

class NumberedTest : public ConfigTest {
 protected:
  // Creates the default announce templates before any load, so header paths resolve and
  // check_settings does not count them as absent.
  void SetUp() override {
    ConfigTest::SetUp();
    make_templates();
  }
};

TEST_F(NumberedTest, FullReadLoadsNumberOneReReadAddsTheWantedNumber) {
  ASSERT_EQ(load("[SYSTEM]\nBBSNAME Test BBS\n"
                 "[NETMAIL]\nFROM Sysop\nSUBJECT One\n"
                 "MSGNO 2\nPRIVHEADER p2.txt\nFROM Second\n"
                 "MSGNO 3\nTO Third\n"),
            0);
  // A full read applies only the lines of message 1; the MSGNO blocks after it are skipped, so
  // netmail.to stays empty.
  Config& c = mutable_cfg();
  EXPECT_EQ(c.netmail.from, "Sysop");
  EXPECT_EQ(c.netmail.to, "");

  uint16_t n = 3;
  // Both fetches share this position, passed back by reference from each call.
  int32_t pos = INT32_MAX;
  ASSERT_EQ(reread(SECTION_NETMAIL, n, false, pos), 0);
  EXPECT_EQ(c.netmail.from, "Sysop");     // from message 1
  EXPECT_EQ(c.netmail.subject, "One");    // from message 1
  EXPECT_EQ(c.netmail.to, "Third");       // its own
  EXPECT_EQ(c.netmail.priv_header, "");   // message 2's does not leak

  // Asking for 2 after 3, with the position the previous call left, still finds the earlier block.
  n = 2;
  ASSERT_EQ(reread(SECTION_NETMAIL, n, false, pos), 0);
  EXPECT_EQ(c.netmail.from, "Second");
  EXPECT_EQ(c.netmail.priv_header, "p2.txt");
  EXPECT_EQ(c.netmail.to, "");
}

TEST_F(NumberedTest, SequentialWalkReturnsNumbersInFileOrder) {
  ASSERT_EQ(load("[ECHOMAIL]\nBOARD 1\nSUBJECT base\n"
                 "MSGNO 3\nBOARD 3\n"
                 "MSGNO 2\nBOARD 2\nSUBJECT two\n"
                 "[FILELIST]\n"),
            0);
  std::vector<std::pair<int, std::string>> seen;
  // Starting at 1, each sequential call moves n to the next message number in file order, here 3
  // then 2, and sets it to 0 after the last.
  uint16_t n = 1;
  int32_t pos = INT32_MAX;
  // The guard ends the loop after ten calls, so a walk that never yields 0 fails instead of
  // hanging.
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(reread(SECTION_ECHOMAIL, n, true, pos), 0);
    if (n == 0) break;
    // Message 3 has no SUBJECT, so it shows message 1's "base".
    seen.push_back({n, std::to_string(cfg().echomail.second) + "/" + cfg().echomail.subject});
  }
  const std::vector<std::pair<int, std::string>> expected = {{3, "3/base"}, {2, "2/two"}};
  EXPECT_EQ(seen, expected);
}

TEST_F(NumberedTest, SequentialWalkOfAMissingSectionEndsAtOnce) {
  ASSERT_EQ(load("[SYSTEM]\n"), 0);
  uint16_t n = 1;
  int32_t pos = INT32_MAX;
  // With no [SQUISH] section, the first sequential call sets n to 0 and counts no error.
  EXPECT_EQ(reread(SECTION_SQUISH, n, true, pos), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(NumberedTest, FileListsInheritKeptLayoutAndNeedTheirOwnNewFilesList) {
  ASSERT_EQ(load("[FILELIST]\nLISTLINEFORMAT SIZE\nLISTLINELEN 100\n"
                 "LISTNO 2\nLISTLINEFORMAT DATE\nALLFILESLIST two.txt\n"
                 "LISTNO 3\nNEWFILESLIST new3.txt\n"),
            0);
  EXPECT_EQ(cfg().filelist.layout.columns, COL_SIZE);
  // After the full read, list 1 holds the bare default name, not joined with the directory.
  EXPECT_EQ(cfg().filelist.new_files_list, "newfiles.txt");

  uint16_t n = 2;
  int32_t pos = INT32_MAX;
  ASSERT_EQ(reread(SECTION_FILELIST, n, false, pos), 0);
  // Layout columns add to list 1's: SIZE from list 1 plus DATE from list 2.
  EXPECT_EQ(cfg().filelist.layout.columns, COL_SIZE | COL_DATE);
  EXPECT_EQ(cfg().filelist.layout.line_len, 100);
  // A relative name is joined to the temporary directory.
  EXPECT_EQ(cfg().filelist.all_files_list, dir / "two.txt");
  // List 2 names no NEWFILESLIST, so it has none; only list 1 gets the default.
  EXPECT_EQ(cfg().filelist.new_files_list, "");

  n = 3;
  ASSERT_EQ(reread(SECTION_FILELIST, n, false, pos), 0);
  EXPECT_EQ(cfg().filelist.new_files_list, dir / "new3.txt");
  // List 3's all-files list falls back to the default allfiles.txt, joined the same way.
  EXPECT_EQ(cfg().filelist.all_files_list, dir / "allfiles.txt");
}

TEST_F(NumberedTest, NumberErrors) {
  // Two errors: message 2 before message 1, and MSGNO 0. After the first, the rest of that
  // [NETMAIL] section is skipped, so ATTRIB BAD counts nothing.
  EXPECT_EQ(load("[NETMAIL]\nMSGNO 2\nFROM x\nMSGNO 1\nFROM y\nATTRIB BAD\n[SQUISH]\nMSGNO 0\n"), 2);
  EXPECT_TRUE(msgs.contains("Line    4: Message no.1 must be defined as first!"));
  EXPECT_TRUE(msgs.contains("Line    8: Value 0 is out of range for \"MSGNO\"."));
  EXPECT_FALSE(msgs.contains("ATTRIB"));  // skipped after the error

  // A list handler error does not skip the rest of the list.
  EXPECT_EQ(load("[FILELIST]\nMAXDAYS 0\nMAXLEVEL 7\n"), 1);
  EXPECT_EQ(cfg().filelist.max_level, 7);

  ASSERT_EQ(load("[FILELIST]\nLISTNO 2\n[NETMAIL]\n"), 0);
  msgs.lines.clear();
  // Number 5 exists in neither section: each lookup counts one error and names the section, as a
  // list or a message.
  uint16_t n = 5;
  int32_t pos = INT32_MAX;
  EXPECT_EQ(reread(SECTION_FILELIST, n, false, pos), 1);
  EXPECT_TRUE(msgs.contains("List no.5 not defined in \"[FILELIST]\" section."));
  EXPECT_EQ(reread(SECTION_NETMAIL, n, false, pos), 1);
  EXPECT_TRUE(msgs.contains("Message no.5 not defined in \"[NETMAIL]\" section."));
}

TEST_F(NumberedTest, ReReadHandsUpTheFaultOfAMissingFile) {
  ASSERT_EQ(load("[NETMAIL]\nMSGNO 2\n"), 0);
  std::filesystem::remove(cfg_path());
  uint16_t n = 2;
  int32_t pos = 0;
  // The configuration file was removed after the full read, so the fetch fails with its path and
  // ENOENT instead of counting an error.
  ConfigRead read = reread_section(SECTION_NETMAIL, n, false, pos);
  ASSERT_TRUE(read.fault.failed());
  EXPECT_EQ(read.fault.path, cfg_path());
  EXPECT_EQ(read.fault.err, ENOENT);
}

// ---- end-of-reading checks ------------------------------------------------------

TEST_F(NumberedTest, FreeSpaceThresholds) {
  ASSERT_EQ(load("[SYSTEM]\n"), 0);
  // Below 300,000 bytes the space counts as one problem and is called insufficient; from 300,000
  // to 499,999 it only draws a warning; from 500,000 there is none. The level each message carries
  // is part of the expectation.
  struct Case { uint64_t bytes; int problems; const char* warning; int level; } cases[] = {
      {299999, 1, " This is insufficient!", 0},
      {300000, 0, " This may be insufficient!", 0},
      {499999, 0, " This may be insufficient!", 0},
      {500000, 0, nullptr, 2},
  };
  for (const Case& k : cases) {
    // Captures k by reference; the stub is used only by this iteration's check_settings call.
    set_free_space_source([&](const std::string&, uint64_t& bytes) {
      bytes = k.bytes;
      return true;
    });
    msgs.lines.clear();
    EXPECT_EQ(check_settings(), k.problems) << k.bytes;
    std::string expect = "has " + std::to_string(k.bytes) + " bytes available.";
    bool found = false;
    // Every message that carries the byte count is checked, and at least one must exist.
    for (const auto& l : msgs.lines) {
      if (l.second.find(expect) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(l.first, k.level);
      if (k.warning) EXPECT_NE(l.second.find(k.warning), std::string::npos) << l.second;
      else EXPECT_EQ(l.second.find("insufficient"), std::string::npos) << l.second;
    }
    EXPECT_TRUE(found) << k.bytes;
  }
  // A failing query counts as one problem and names the temp path with an error number.
  set_free_space_source([](const std::string&, uint64_t&) { return false; });
  msgs.lines.clear();
  EXPECT_EQ(check_settings(), 1);
  EXPECT_TRUE(msgs.contains("TEMPDRIVE \"" + dir.path() + "/\": Error no.14: "));
}

TEST_F(NumberedTest, ChecksOfDependentSettings) {
  ASSERT_EQ(load("[SYSTEM]\nBBSADDRESS 2:240/5\nNOTIFYMSGTYPE FIDO,TEXT\n"
                 "[REPACK]\nREPACKCOMMAND arj a %s\n"
                 "[ANNOUNCE]\nMSGTYPE FIDO,ECHO,SQUISH\n"
                 "[NETMAIL]\nORIGADDR 0:99/1\n"),
            0);
  // check_settings counts seven problems here, one per text listed below, and corrects some values
  // as it goes.
  EXPECT_EQ(check_settings(), 7);
  for (const char* text : {"Only one notify type allowed!", "Repack extension missing!", "Trashpath missing!",
                           "Netmail path missing!", "Squishmail areapath missing!", "Echomail path missing!",
                           "No Hudson Board defined!"})
    EXPECT_TRUE(msgs.contains(text)) << text;
  Config& c = mutable_cfg();
  // The refused notify types leave 0.
  EXPECT_EQ(c.system.notify_type, 0);
  EXPECT_EQ(format_address(c.netmail.orig_addr), "2:240/5");  // incomplete: replaced
  // MSGHEADER was never given, so the default name is joined with the directory; the template
  // exists from SetUp.
  EXPECT_EQ(c.announce.layout.header, dir / "msghead.txt");
  EXPECT_EQ(c.lists.killall_lst, "");                          // not found: off
  EXPECT_EQ(c.announce.list_file, dir / "pellox.old");

  // Netmail path from the announce section gets its separator and is tested.
  std::filesystem::create_directories(dir / "netmail");
  std::filesystem::create_directories(dir / "trash");
  write_file(dir / "killall.lst", "*.bak\r\n");
  platform::forget_dir_cache();
  mutable_cfg() = Config{};
  // NOTIFYMSGAREA 201 is taken at load and refused only by check_settings.
  ASSERT_EQ(load("[SYSTEM]\nNOTIFYMSGTYPE ECHO\nNOTIFYMSGAREA 201\n[MAINTENANCE]\nTRASHPATH " + dir.path() +
                 "/trash\n[ANNOUNCE]\nMSGTYPE FIDO\nNETPATH " + dir.path() + "/netmail\n"),
            0);
  msgs.lines.clear();
  EXPECT_EQ(check_settings(), 1);
  EXPECT_TRUE(msgs.contains("Value 201 is out of range for \"NOTIFYMSGAREA\"."));
  EXPECT_EQ(cfg().netmail.area_path, dir / "netmail/");
  EXPECT_EQ(cfg().lists.killall_lst, dir / "killall.lst");
  // With no path of its own, the extra list path follows the area list path.
  EXPECT_EQ(cfg().maint.extra_list_path, cfg().system.area_list_path);
}

TEST_F(NumberedTest, MissingDirectoriesAndTemplatesAreCounted) {
  ASSERT_EQ(load("[SYSTEM]\nAREALISTPATH " + dir.path() + "/nosuch/\n"
                 "[ANNOUNCE]\nMSGHEADER msghead.txt, gone.txt\n"
                 "[FILELIST]\nALLFILESLIST " + dir.path() + "/nodir/all.txt\n"),
            0);
  // Three problems, one per absent item: for a path ending in a slash and for a list file, the
  // message names the directory without its trailing slash; for a template list, the absent file
  // itself.
  EXPECT_EQ(check_settings(), 3);
  EXPECT_TRUE(msgs.contains("AREALISTPATH \"" + dir.path() + "/nosuch\": Error no."));
  EXPECT_TRUE(msgs.contains("MSGHEADER \"" + dir.path() + "/gone.txt\": Error no."));
  EXPECT_TRUE(msgs.contains("ALLFILESLIST \"" + dir.path() + "/nodir\": Error no."));
}

// ---- board types ----------------------------------------------------------------

TEST_F(ConfigTest, BoardTypeResolution) {
  {
    // With only RA set and no BBSTYPE, the board type becomes RA, and its area list path comes
    // from the variable with a separator added.
    pellox::test::ScopedEnv ra("RA", "/srv/ra");
    ASSERT_EQ(load("[SYSTEM]\n"), 0);
    EXPECT_EQ(cfg().system.bbs_type, BOARD_RA);
    EXPECT_EQ(cfg().system.area_list_type, BOARD_RA);
    EXPECT_EQ(cfg().system.area_list_path, "/srv/ra/");
  }
  {
    pellox::test::ScopedEnv pb("PB", "/srv/pb");
    mutable_cfg() = Config{};
    // An area list type other than the board's leaves the path empty; without AREALISTTYPE, the
    // next load takes the path from PB.
    ASSERT_EQ(load("[SYSTEM]\nBBSTYPE PB\nAREALISTTYPE WME\n"), 0);
    EXPECT_EQ(cfg().system.area_list_type, BOARD_WME);
    EXPECT_EQ(cfg().system.area_list_path, "");
    mutable_cfg() = Config{};
    ASSERT_EQ(load("[SYSTEM]\nBBSTYPE PB\n"), 0);
    EXPECT_EQ(cfg().system.area_list_path, "/srv/pb/");
    // PB also forces its listing values: a '+' continuation and a 63-column description.
    EXPECT_EQ(cfg().maint.board.cont_char, '+');
    EXPECT_EQ(cfg().maint.board.descr_width, 63);
  }
  // The variables are unset again once their scopes end, so the default board is SBBS.
  mutable_cfg() = Config{};
  ASSERT_EQ(load("[SYSTEM]\n"), 0);
  EXPECT_EQ(cfg().system.bbs_type, BOARD_SBBS);
  EXPECT_EQ(cfg().system.area_list_type, BOARD_SBBS);
}

TEST(BoardListing, ForcedValuesPerBoard) {
  MaintenanceSettings m;
  // apply_board_listing overrides maintenance values per board; RBBS gets the fitting download
  // counter and no continuation character.
  apply_board_listing(m, BOARD_RBBS);
  EXPECT_EQ(m.layout.dl_counter, DL_FIT);
  EXPECT_EQ(m.board.cont_char, '\0');
  m = MaintenanceSettings{};
  apply_board_listing(m, BOARD_WME);
  EXPECT_EQ(m.long_descr_mark, '\r');
  EXPECT_EQ(m.board.descr_width, 43);
  m = MaintenanceSettings{};
  m.autowrap = WRAP_NONE;
  // RA sets width 78 and column 31 even with wrapping off.
  apply_board_listing(m, BOARD_RA);
  EXPECT_EQ(m.board.descr_width, 78);
  EXPECT_EQ(m.board.descr_column, 31);
  // Keyword lookup ignores case but needs the whole word.
  EXPECT_EQ(board_type_of("wc3x"), BOARD_WC3X);
  EXPECT_EQ(board_type_of("RA2"), BOARD_NONE);
}

// ---- the sample configuration ----------------------------------------------------

TEST_F(ConfigTest, SampleConfigurationLoadsCleanly) {
  // The sample pellox.cfg under PELLOX_SOURCE_DIR must read without a single error.
  mutable_cfg().file_name = std::string(PELLOX_SOURCE_DIR) + "/pellox.cfg";
  ASSERT_TRUE(std::filesystem::exists(cfg().file_name));
  EXPECT_EQ(count_of(readcfg()), 0);
  // No message may carry level 0, the level the insufficient-space report also uses.
  for (const auto& l : msgs.lines) EXPECT_NE(l.first, 0) << l.second;
  EXPECT_TRUE(cfg().filelists_enabled);
}

}  // namespace
