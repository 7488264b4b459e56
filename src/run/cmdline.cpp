/*
 * Turns the command line into run settings in three stages. translate_gnu_options rewrites
 * GNU-style and split arguments into the DOS one-letter form. check_switches validates every
 * argument before the configuration is read and records the configuration name, silent and dry-run
 * flags, the /o type and the numbered /l and /m choices. After the configuration is read,
 * apply_switches lets the switches override its values. run_passes then loops over numbered
 * sections, rereading each one's settings before run_pass posts its message or walks its file
 * list.
 */
#include "run/cmdline.h"

#include "run/recover.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "announce/newfiles.h"
#include "areas/walk.h"
#include "base/text.h"
#include "config/msgkinds.h"
#include "config/readcfg.h"
#include "config/settings.h"
#include "console/console.h"
#include "log/output.h"
#include "log/paths.h"
#include "msgbase/echomail.h"
#include "msgbase/post.h"
#include "platform/fs.h"
#include "run/exit.h"
#include "run/recover.h"

namespace pellox {

namespace {

// An empty argument starts with '\0' and is no switch.
bool is_switch(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The usual decimal conversion to a 16-bit section number: leading blanks
// skipped, stops at the first non-digit, no digits give 0.
unsigned decimal(const char* s) {
  long v = std::strtol(s, nullptr, 10);
  // Negative values give 0; larger ones wrap through uint16_t, so "70000" gives 4464.
  return v < 0 ? 0u : static_cast<uint16_t>(v);
}

// Whether the switch letters after "-" or "/" are acceptable in the first pass.
bool switch_ok(const char* arg) {
  if (!is_switch(arg)) return false;
  // Letters are upper-cased, so "/c" and "/C" match; A, C, D, S and U accept any remainder here.
  switch (upper_char(arg[1])) {
    case 'A': case 'C': case 'D': case 'S': case 'U':
      return true;
    case 'N':
      return arg[2] == '\0';
    case 'O':
      // Only a board type that board_type_of does not map to 0 is accepted.
      return board_type_of(arg + 2) != 0;
    case 'L':
      // "/l12" and "/lA" pass; "/l" and "/lx" fail.
      return arg[2] != '\0' && (is_digit(arg[2]) || upper_char(arg[2]) == 'A');
    case 'M': {
      const char letter = upper_char(arg[2]);
      const std::optional<MessageKind> kind = kind_of_key_letter(letter);
      // A non-Text kind letter needs a digit or A after it: "/mN3" and "/mEA" pass, "/mN" fails.
      // Otherwise the character after M must be '0' or 'A'.
      if (kind && *kind != MessageKind::Text) return is_digit(arg[3]) || upper_char(arg[3]) == 'A';
      return arg[2] == '0' || letter == 'A';
    }
    default:
      return false;
  }
}

// Help and then the end of the process: no exit routine runs, so the
// temporary log of the start-up goes as well.
[[noreturn]] void help_and_exit() {
  show_help();
  // Skipped when no temporary log name was set.
  if (!temp_log_name().empty()) {
    close_temp_log(false);
    (void)platform::remove_file(temp_log_name());  // a temporary log left by an earlier run goes if it can
  }
  close_logs();
  console_close();
  platform::exit_now(EXIT_NO_MESSAGES);
}

}  // namespace

namespace {

// Long options with a value: the DOS switch they stand for, and whether the
// value may be "all" (then the switch letter A).
struct LongOption {
  const char* name;
  const char* dos;     // DOS switch the value is appended to
  // When set, a value is required, after '=' or as the next argument; a mismatch leaves the
  // argument unchanged, and check_switches later refuses it.
  bool takes_value;
};
// Names are matched exactly and case-sensitively; "silent" and "quiet" both become /s. The value
// is appended to dos, so "--netmail=3" gives "/mN3".
constexpr LongOption kLongOptions[] = {
    {"config", "/c", true},        {"silent", "/s", false},
    {"quiet", "/s", false},
    {"descriptions", "/d", true},  {"update-listings", "/a", true},
    {"listing-type", "/o", true},  {"no-list-update", "/u0", false},
    {"no-message", "/m0", false},  {"all-messages", "/mA", false},
    {"netmail", "/mN", true},      {"echomail", "/mE", true},
    {"squish", "/mS", true},       {"jam", "/mJ", true},          {"filelist", "/l", true},
    {"no-filelist", "/l0", false},  {"dry-run", "/n", false},
};

std::string dos_value(std::string_view value) {
  // "--filelist=ALL" gives "/lA"; other values pass unchanged.
  return equal_nocase(value, "all") ? std::string("A") : std::string(value);
}

}  // namespace

CommandLine translate_gnu_options(int argc, char** argv) {
  CommandLine cl;
  // args[0] is kept so that later passes start at index 1 as with argv.
  if (argc > 0) cl.args.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    // Translation stops here; arguments after --help or --version are dropped.
    if (arg == "--help") {
      cl.action = CommandLineAction::Help;
      return cl;
    }
    if (arg == "--version") {
      cl.action = CommandLineAction::Version;
      return cl;
    }
    // "-c FILE" / "/c FILE": the configuration name as the next argument.
    if ((arg == "-c" || arg == "/c" || arg == "-C" || arg == "/C") && i + 1 < argc) {
      cl.args.push_back(std::string("/c") + argv[++i]);
      continue;
    }
    // Anything without "--" is already in DOS form or is no switch, and is kept.
    if (arg.substr(0, 2) != "--") {
      cl.args.emplace_back(arg);
      continue;
    }
    // With no next argument, or an empty one, a bare "--summary" falls to the table, is not found,
    // and is kept and later refused.
    if (arg == "--summary" && i + 1 < argc && argv[i + 1][0] != '\0') {
      cl.summary_file = argv[++i];
      continue;
    }
    if (arg == "--diff") {
      cl.show_diff = true;
      continue;
    }
    // 10 is the length of "--summary=", so an empty value is not taken.
    if (arg.starts_with("--summary=") && arg.size() > 10) {
      cl.summary_file = arg.substr(10);
      continue;
    }
    // Split at the first '=': "--config=a=b" gives name "config", value "a=b".
    std::string_view body = arg.substr(2), value;
    const size_t eq = body.find('=');
    const bool has_value = eq != std::string_view::npos;
    if (has_value) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const LongOption* found = nullptr;
    for (const LongOption& o : kLongOptions)
      if (body == o.name) found = &o;
    if (!found || has_value != found->takes_value) {
      // "--config FILE" with the value as the next argument.
      if (found && found->takes_value && !has_value && i + 1 < argc) {
        cl.args.push_back(found->dos + dos_value(argv[++i]));
        continue;
      }
      cl.args.emplace_back(arg);
      continue;
    }
    cl.args.push_back(found->takes_value ? found->dos + dos_value(value) : std::string(found->dos));
  }
  return cl;
}

std::string version_text(const char* variant) {
  return strfmt("%s%s %s (compiled %s at %s)\n", kProgramTitle, variant, kProgramVersion, build_date(), build_time());
}

void check_switches(RunState& rs, int argc, char** argv) {
  std::string summary;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Every argument goes into the log line, but only if no bad switch ends the run first.
    summary += arg;
    summary += ' ';
    // Checked before switch_ok, which has no '?' or 'H'; any argument starting "/h", such as
    // "/help", qualifies.
    if (is_switch(arg) && (arg[1] == '?' || upper_char(arg[1]) == 'H')) help_and_exit();
    if (!switch_ok(arg)) {
      show_help();
      fatal_exit(EXIT_ERROR, "Bad command line option: %s.", arg);
    }
    // A, D and U only pass the check here; they take effect in apply_switches.
    switch (upper_char(arg[1])) {
      // A bare "/c" leaves an empty name, which choose_config replaces with pellox.cfg.
      case 'C': rs.config_name = arg + 2; break;
      case 'S': set_silent(true); break;
      case 'N': rs.dry_run = true; break;
      case 'O': rs.special_listing_type = board_type_of(arg + 2); break;
      case 'L':
        // A numbered "/l3" turns "all lists" off; "/lA" leaves the flag unchanged.
        if (is_digit(arg[2])) rs.all_lists = 0;
        break;
      case 'M':
        // "/mN3" clears netmail's "all" flag; "/mNA" and "/m0" leave the flags, as arg[3] is no
        // digit.
        if (is_digit(arg[3])) {
          if (std::optional<MessageKind> kind = kind_of_key_letter(upper_char(arg[2]))) rs.all_of(*kind) = 0;
        }
        break;
      default: break;
    }
  }
  report(1, "Command line parameters: %s", summary.c_str());
}

// Runs after the configuration is read, so these values replace the file's; /c and /n were used
// earlier and are ignored here.
void apply_switches(unsigned& requested_list, int argc, char** argv) {
  Config& c = mutable_cfg();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!is_switch(arg)) continue;
    char next = arg[2];
    switch (upper_char(arg[1])) {
      case 'A':
        // Other digits after /a leave the setting unchanged.
        if (next == '0') c.maint.update_area_file = false;
        if (next == '1') c.maint.update_area_file = true;
        break;
      case 'D':
        // "/d3" and higher are ignored.
        if (next >= '0' && next <= '2') c.maint.update_4dos_descr = static_cast<uint16_t>(next - '0');
        break;
      case 'U':
        if (next == '0') c.announce.update_list = false;
        break;
      case 'M':
        if (next == '0') c.announce.create_message = false;
        break;
      case 'S':
        c.system.text_window = false;
        break;
      case 'O':
        // The board type of /o names the extra listing to write; it was
        // checked in the first pass and overrides EXTRAAREAFILETYPE.
        if (uint16_t type = board_type_of(arg + 2)) c.maint.extra_area_file_type = type;
        break;
      case 'L':
        if (next == '0') {
          c.filelists_enabled = false;
          c.filelist.create = false;
        }
        // Once requested_list is 1 it stays 1. Otherwise each numbered /l replaces it: "/l3 /l5"
        // ends at 5, "/l0" gives 0, and "/lA" leaves it unchanged.
        if (upper_char(next) != 'A' && requested_list != 1) requested_list = decimal(arg + 2);
        break;
      default:
        break;
    }
  }
}

void show_help() {
  static const char* const kLines[] = {
      "\xFF",
      "Usage:",
      "\xFF",
      "  PELLOX /c<filename>  use 'filename' as configuration file\n",
      "\tPELLOX /s    \twork silent, without most of the screen writes\n",
      "\tPELLOX /d0   \tdo not update DESCRIPT.IONs\n",
      "\tPELLOX /d1   \tadd new files to DESCRIPT.IONs\n",
      "\tPELLOX /d2   \tupdate DESCRIPT.IONs completely\n",
      "\tPELLOX /a0   \tdo not update FILES.BBS\n",
      "\tPELLOX /oX   \tcreate X-style FILES.BBS\n",
      "\tPELLOX /u0   \tsuppress updating of announced files list\n",
      "\tPELLOX /m0   \tdoes not create a message\n",
      "\tPELLOX /mNn  \tcreate netmail no n\n",
      "\tPELLOX /mEn  \tcreate echomail no n\n",
      "\tPELLOX /mSn  \tcreate squish style message no n\n",
      "\tPELLOX /mA   \tcreate all messages\n",
      "\tPELLOX /mXA  \tcreate all X-style messages (X=E,S,A)\n",
      "\tPELLOX /l0   \twill not create a filelist\n",
      "\tPELLOX /ln   \tcreate filelist defined in section n\n",
      "\tPELLOX /lA   \tcreate all filelists\n",
      "\tPELLOX /n    \tdry run: show what would be done, change nothing\n",
      "\tPELLOX /? and /h     display this help\n\n",
      "!",
      nullptr,
  };
  static const ColourPair kColours[] = {{colour::white, colour::blue}, {colour::light_cyan, colour::blue}};
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  set_background(colour::blue);
  clear_region();
  show_banner(run_state().variant.c_str());
  show_pages(kLines, kColours, [](const char* line) { report(255, "%s", line); });
  show_description();
}

// One poster per message kind, with the settings of the number just loaded.
int post_message(MessageKind kind, MessageIds& ids, const std::string& body) {
  // Uses the settings of the kind's section as currently loaded, so a reread must come first.
  const MessageSettings& settings = message_settings(kind_info(kind).section);
  const PostSettings post = announcement_post(settings, cfg().announce.layout);
  // Echomail goes to the Hudson poster at echo_path; every other kind goes to its own base.
  if (kind == MessageKind::Echomail) return post_hudson(post, cfg().announce.echo_path, body, ids);
  return post_to_base(kind, post, body, ids);
}

void post_notify_message(MessageKind kind, const std::string& body_file, MessageIds& ids) {
  switch (kind) {
    case MessageKind::Netmail:
    case MessageKind::Squish:
    case MessageKind::Jam:
      post_notify_to_base(kind, body_file, ids);
      break;
    case MessageKind::Echomail:
      post_notify_hudson(body_file, ids);
      break;
    // Text has no notify poster; only a level-0 report is written.
    case MessageKind::Text:
      report(0, "Notify message not created: posting of these messages is not available.");
      break;
  }
}

namespace {
// A base's path as the posters open it: without trailing separators.
std::string base_path(std::string path) {
  strip_backslashes(path);
  return path;
}
}  // namespace

void run_pass(int kind, unsigned number, MessageIds& ids, RunWork& work) {
  switch (kind) {
    // A file-list section walks the bases and posts nothing.
    case SECTION_FILELIST:
      process_base(work, WALK_LIST, static_cast<uint16_t>(number));
      return;
    default:
      break;
  }
  const std::optional<MessageKind> found = kind_of_section(kind);
  // A section kind with no message kind does nothing.
  if (!found) return;
  const MessageKind k = *found;
  switch (k) {
    case MessageKind::Netmail: report_event("Creating fido style message no.%u.", number); break;
    case MessageKind::Echomail: report_event("Creating echomail message no.%u.", number); break;
    case MessageKind::Squish: report_event("Creating squish style message no.%u.", number); break;
    case MessageKind::Jam: report_event("Creating JAM message no.%u.", number); break;
    case MessageKind::Text: break;
  }
  // Echomail's base comes from the announce settings; the others come from the loaded section's
  // area_path.
  const std::string& base = k == MessageKind::Echomail ? cfg().announce.echo_path : message_settings(kind).area_path;
  (void)post_journaled(work, ids, kind_info(k).key_letter, number, base_path(base),
                       [&](const std::string& body) { return post_message(k, ids, body); });
}

int read_count_or_end(const ConfigRead& read) {
  // A failed read never returns; otherwise its error count is returned.
  if (read.fault.failed()) fatal_exit(read.fault);
  return read.errors;
}

void run_passes(int kind, unsigned number, int all, const char* prefix, int argc, char** argv, MessageIds& ids,
                RunWork& work) {
  // Binds reread_section and run_pass into the general driver below.
  run_passes(
      kind, number, all, prefix, argc, argv,
      [](int k, uint16_t& n, bool sequential, int32_t& position) {
        return read_count_or_end(reread_section(k, n, sequential, position));
      },
      [&](int k, unsigned n) { run_pass(k, n, ids, work); });
}

void run_passes(int kind, unsigned number, int all, const char* prefix, int argc, char** argv,
                const RereadFn& reread, const RunPassFn& run) {
  if (all) {
    // For message kinds, number 1 runs at once with the settings already loaded, without a reread.
    if (kind != SECTION_FILELIST) run(kind, 1);
    uint16_t current = 1;
    int32_t position = INT32_MAX;
    for (;;) {
      check_break();
      // The loop ends when a reread reports errors or sets current to 0.
      if (reread(kind, current, true, position) != 0 || current == 0) break;
      run(kind, current);
    }
    return;
  }
  // Named mode: switches whose letters start with prefix, in any case, pick numbers. With prefix
  // "MN", "/mN3" picks 3.
  std::string want(prefix);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!is_switch(arg)) continue;
    std::string_view letters(arg + 1);
    if (letters.size() < want.size() || !equal_nocase(letters.substr(0, want.size()), want)) continue;
    // decimal stops at a non-digit, so "/mNA" gives 0.
    unsigned wanted = decimal(arg + 1 + want.size());
    // A number equal to number is skipped because that section was already handled.
    if (wanted == number) continue;
    check_break();
    uint16_t n = static_cast<uint16_t>(wanted);
    int32_t position = 0;
    // A single reread of that number; when it reports errors, that number is skipped and the loop
    // goes on.
    if (reread(kind, n, false, position) == 0) run(kind, wanted);
  }
}

}  // namespace pellox
