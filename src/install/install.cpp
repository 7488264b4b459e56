/*
 * Runs the interactive install as a fixed series of steps: language, build, information, drive,
 * directory, creating the target, detecting an existing installation, unpacking and the closing
 * message. Each archive is extracted into a fresh scratch directory inside the target, and
 * move_tree then moves it into the target with the mode chosen earlier. Any step can end the run
 * by throwing InstallExit; run catches it, and error_exit removes the scratch directory and shows
 * the message. A break sets a flag that is checked around every key read and before every progress
 * line, so an interrupt becomes an abort with code 3.
 */
#include "install/install.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include "base/state.h"
#include "base/text.h"
#include "console/console.h"
#include "install/extract.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace pellox::install {

namespace {

constexpr int kEnter = 13;
// Set only by the signal handler, hence the volatile sig_atomic_t type; Installer::check_break
// reads it.
volatile std::sig_atomic_t g_break = 0;

void on_break(int) { g_break = 1; }

// Both separators count, so "a/b\\c" and "a\\b/c" both give "c".
std::string leaf_of(std::string_view path) {
  const size_t p = path.find_last_of("\\/");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

}  // namespace

// Always reports 386, so choose_build always shows its window and never takes the 286 shortcut.
int detect_cpu() { return 386; }

bool is_program_file(std::string_view name) {
  // Compared in lower case, so "PEL386" and "SETUP.EXE" are program files; ".exe" alone is not,
  // because a name needs more than four characters.
  const std::string n = to_lower(leaf_of(name));
  return n == "pellox" || n == "pel386" || n == "pellox-install" ||
         (n.size() > 4 && n.compare(n.size() - 4, 4, ".exe") == 0);
}

std::string backup_name(std::string_view path, const std::function<bool(const std::string&)>& exists) {
  std::string name(path);
  // Start of the file's own name, so that neither the extension search nor the counter reaches
  // into a directory part.
  const size_t leaf_start = name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1;
  for (unsigned counter = 0; exists(name); ++counter) {
    // Counters 0 to 999 are tried; if all of them are taken the result is empty.
    if (counter > 999) return {};
    // The extension is looked for in the file's own name only: a dot in a
    // directory name must not make "readme" lose its last letters.
    if (name.find('.', leaf_start) == std::string::npos) name += ".000";
    const std::string digits = std::to_string(counter);
    // The counter may not spill into the directory part: a one-letter name like "a" becomes
    // "a.000", which has room for three digits, while "x.y" runs out at counter 100.
    if (digits.size() > name.size() - leaf_start) return {};
    // The counter overwrites the name's last characters: counter 12 turns "pellox.cfg" into
    // "pellox.c12".
    name.replace(name.size() - digits.size(), digits.size(), digits);
  }
  return name;
}

std::string backup_name(std::string_view path) {
  return backup_name(path, [](const std::string& p) { return platform::exists(p); });
}

void move_tree(const platform::Dir& from, const platform::Dir& to, const std::string& shown, InstallMode mode,
               Lang lang, const std::function<void(const std::string&)>& print) {
  // Every failure to put something in place becomes InstallExit code 3, naming the item and the
  // errno text.
  auto cant = [&](const std::string& what, int err) -> InstallExit {
    return InstallExit{3, strfmt(text(lang, Msg::CantInstall), what.c_str(), err, platform::errno_text(err).c_str())};
  };
  std::vector<platform::Dir::Item> items;
  if (!from.list(items)) throw cant(from.host(), errno);
  for (const auto& item : items) {
    const std::string target = shown + "\\" + item.name;
    if (item.kind == platform::Dir::Kind::Directory) {
      platform::Dir sub_from, sub_to;
      // The source is opened without creating anything; the destination subdirectory is created
      // when it is missing (the true argument).
      if (!sub_from.open_sub(from, item.name, false)) throw cant(from.host() + item.name, errno);
      if (!sub_to.open_sub(to, item.name, true)) throw cant(target, errno);
      // An upgrade replaces files inside subdirectories, so below the top level Upgrade becomes
      // Anew; Keep stays Keep so the user's files keep backups at every level.
      move_tree(sub_from, sub_to, target, mode == InstallMode::Keep ? InstallMode::Keep : InstallMode::Anew, lang,
                print);
      continue;
    }
    if (item.kind != platform::Dir::Kind::File) continue;  // extraction makes only files and directories
    // existing_name is how to names the entry, which may differ in case from item.name.
    const platform::Dir::Kind existing = to.kind(item.name);
    const std::string existing_name = to.resolve(item.name);
    bool replaced_other_case = false;
    // A directory where a file must go cannot be replaced, so the whole install aborts.
    if (existing == platform::Dir::Kind::Directory) throw cant(target, EISDIR);
    if (existing != platform::Dir::Kind::Missing) {
      // Anew replaces everything; Upgrade replaces only program files such as "pellox" or "*.exe";
      // Keep replaces nothing.
      const bool replace = mode == InstallMode::Anew || (mode == InstallMode::Upgrade && is_program_file(item.name));
      if (replace) {
        replaced_other_case = existing_name != item.name;
      } else {
        // Free names are checked inside the destination directory itself, through to.kind, not
        // through a path lookup.
        const std::string backup =
            backup_name(existing_name, [&](const std::string& n) { return to.kind(n) != platform::Dir::Kind::Missing; });
        if (backup.empty()) throw InstallExit{3, strfmt(text(lang, Msg::NoBackupName), target.c_str())};
        if (!platform::Dir::rename(to, existing_name, to, backup)) throw cant(target, errno);
        // The message shows the backup's path in lower case, joined to the shown directory.
        print(strfmt(text(lang, Msg::BackupMade), to_lower(shown + "\\" + backup).c_str()));
      }
    }
    print(strfmt(text(lang, Msg::Installing), target.c_str()));
    // The rename replaces a file being replaced in one step: there is never
    // a moment without either the old or the new file.
    if (!platform::Dir::rename(from, item.name, to, item.name)) throw cant(target, errno);
    // the differently cased old name goes if it can; the new file is in place
    if (replaced_other_case) (void)to.remove_file(existing_name);
  }
}

namespace {

class Installer {
 public:
  int run();

 private:
  const char* t(Msg m) const { return text(lang_, m); }
  [[noreturn]] void abort_with(int code, const std::string& message) { throw InstallExit{code, message}; }
  [[noreturn]] void aborted(int code) { abort_with(code, t(Msg::Aborted)); }
  // Aborts with code 3 as soon as a break has been seen.
  void check_break() {
    if (g_break) aborted(3);
  }
  int key();
  std::string read_line(size_t max);
  // Text on the console; as a plain line "\n\r" ends a line.
  void show(const std::string& s) {
    draw_text(s);
    plain_text(plain_form(s));
  }
  static std::string plain_form(const std::string& s);
  // Text in a window; it becomes plain lines as well.
  void window_say(TextWindow& w, const std::string& s);
  void open_window(TextWindow& w, int text_colour, int background, int frame, int column, int row, int width,
                   int height);
  int error_exit(const InstallExit& e);

  void choose_language();
  int choose_build();
  void show_information();
  void choose_drive();
  void choose_directory();
  void make_target();
  void find_existing();
  void unpack();
  void unpack_one(const std::string& archive);
  void remove_scratch();
  void complete();

  Lang lang_ = Lang::English;
  int build_ = 286;
  char drive_ = 'C';
  std::string dir_;     // as the user gave it, lower case, without trailing backslashes
  std::string target_;  // "%c:%s"
  InstallMode mode_ = InstallMode::Anew;
  TextWindow progress_;
  std::string scratch_;
  bool scratch_made_ = false;
};

int Installer::key() {
  // Checked both before the wait and after it, so a break during the wait ends the dialogue at
  // once rather than being taken as a key.
  check_break();
  const int k = console_read_key(-1);
  check_break();
  return k;
}

std::string Installer::read_line(size_t max) {
  std::string line;
  for (;;) {
    const int k = key();
    // A negative key, Enter or newline ends the line; the text typed so far is returned.
    if (k < 0 || k == kEnter || k == '\n') break;
    // Backspace and DEL remove the last character and rub it out on screen with back, space, back.
    if (k == 8 || k == 127) {
      if (!line.empty()) {
        line.pop_back();
        draw_text("\b \b");
      }
    } else if (k >= 32 && line.size() < max) {
      line += static_cast<char>(k);
      draw_text(std::string(1, static_cast<char>(k)));
    }
  }
  return line;
}

std::string Installer::plain_form(const std::string& s) {
  // "\n\r" ends a line, and a text that ends in a lone "\r" would be
  // dropped as a progress text, so it ends its line instead.
  std::string plain;
  for (size_t i = 0; i < s.size(); ++i) {
    // "a\n\rb\r" becomes "a\nb" here and then "a\nb\n" below.
    if (s[i] == '\r' && i > 0 && s[i - 1] == '\n') continue;
    plain += s[i];
  }
  if (!plain.empty() && plain.back() == '\r') plain.back() = '\n';
  return plain;
}

void Installer::window_say(TextWindow& w, const std::string& s) {
  window_print(w, "%s", s.c_str());
  // The window breaks its lines at its width: the plain lines break there too,
  // so that words the window puts on two lines do not run together.
  const std::string plain = plain_form(s);
  std::string wrapped;
  int column = 0;
  for (char c : plain) {
    // The break comes before a character that would go past the width: with width 3, "abcdef"
    // becomes "abc\ndef".
    if (c != '\n' && w.width > 0 && column == w.width) {
      wrapped += '\n';
      column = 0;
    }
    wrapped += c;
    column = c == '\n' ? 0 : column + 1;
  }
  plain_text(wrapped);
}

void Installer::open_window(TextWindow& w, int text_colour, int background, int frame, int column, int row, int width,
                            int height) {
  if (window_open(w, text_colour, background, frame, column, row, width, height, 1) != 0)
    abort_with(3, t(Msg::OutOfMemory));
}

void Installer::choose_language() {
  TextWindow w;
  open_window(w, colour::light_cyan, colour::red, colour::light_green, 25, 18, 25, 6);
  window_title(w, colour::yellow, colour::red, "Please choose language:");
  window_say(w, "\n\r  1...English  (default)\n\r  2...deutsch");
  const int k = key();
  window_close(w);
  // Enter or '1' selects English and '2' German; any other key aborts with code 3.
  if (k == kEnter || k == '\n' || k == '1') lang_ = Lang::English;
  else if (k == '2') lang_ = Lang::German;
  else aborted(3);
}

int Installer::choose_build() {
  const int cpu = detect_cpu();
  if (cpu == 86) {
    set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    clear_region();
    abort_with(3, strfmt(t(Msg::OldProcessor), 86));
  }
  if (cpu == 286) return 286;
  TextWindow w;
  open_window(w, colour::white, colour::magenta, colour::yellow, 10, 16, 58, 7);
  window_title(w, colour::yellow, colour::red, "%s", t(Msg::BuildTitle));
  window_say(w, t(Msg::BuildOption1));
  window_say(w, t(Msg::BuildOption2));
  const int k = key();
  window_close(w);
  if (k == kEnter || k == '\n' || k == '1') return 286;
  if (k == '2') return 386;
  aborted(3);
}

void Installer::show_information() {
  set_region(1, 2, SCREEN_COLUMNS, SCREEN_ROWS);
  clear_region();
  TextWindow w;
  open_window(w, colour::white, colour::cyan, colour::light_green, 1, 4, 78, 20);
  window_title(w, colour::yellow, colour::red, "INFO");
  window_say(w, t(Msg::Welcome));
  const int k = key();
  window_close(w);
  // Only Enter continues; any other key aborts with code 2.
  if (k != kEnter && k != '\n') aborted(2);
}

void Installer::choose_drive() {
  set_text_colour(colour::yellow);
  show(t(Msg::DrivePrompt));
  int k = key();
  // Enter selects drive C; A and B are refused along with anything outside C to Z.
  if (k == kEnter || k == '\n') k = 'C';
  k = upper_char(static_cast<char>(k));
  if (k < 'C' || k > 'Z') aborted(3);
  drive_ = static_cast<char>(k);
  show(strfmt("%c:", drive_));
  if (!platform::is_dir(strfmt("%c:\\", drive_))) abort_with(3, t(Msg::BadDrive));
}

void Installer::choose_directory() {
  show(t(Msg::DirPrompt));
  std::string line = read_line(78);
  // An empty answer selects "\pellox".
  if (line.empty()) line = "\\pellox";
  show(strfmt("\r%s\n\n\r", line.c_str()));
  while (!line.empty() && (line.back() == '\\' || line.back() == '/')) line.pop_back();
  dir_ = to_lower(line);
  // "\Games\Pellox\" on drive D gives dir_ "\games\pellox" and target_ "D:\games\pellox"; a lone
  // backslash leaves dir_ empty and target_ just "D:".
  target_ = strfmt("%c:%s", drive_, dir_.c_str());
}

void Installer::make_target() {
  if (platform::is_dir(target_)) return;
  set_text_colour(colour::light_red);
  show(t(Msg::CreateDir));
  const int k = key();
  // Only the language's yes letter goes on; any other key or a failed read aborts with code 2.
  if (k < 0 || upper_char(static_cast<char>(k)) != yes_letter(lang_)) aborted(2);
  if (!platform::is_dir(strfmt("%c:\\", drive_))) abort_with(3, t(Msg::DirBadDrive));
  // One level after another.
  std::string path = strfmt("%c:", drive_);
  size_t i = 0;
  // For "\games\pellox": the empty first part only adds "\" after "D:", then "D:\games" and
  // "D:\games\pellox" are made in turn, each only if missing.
  while (i < dir_.size()) {
    size_t j = dir_.find_first_of("\\/", i);
    if (j == std::string::npos) j = dir_.size();
    path += dir_.substr(i, j - i);
    // A directory that appears between the check and make_dir (EEXIST) is accepted.
    if (j > i && !platform::is_dir(path) && !platform::make_dir(path) && errno != EEXIST) {
      const int e = errno;
      abort_with(2, strfmt(t(Msg::DirError), e, platform::errno_text(e).c_str()));
    }
    if (j < dir_.size()) path += dir_[j];
    i = j + 1;
  }
}

void Installer::find_existing() {
  bool installed = false;
  // Any one of the four names counts as an installation.
  for (const char* name : {"pellox.exe", "pellox", "pel386", "pellox.cfg"})
    if (platform::is_file(target_ + "\\" + name)) installed = true;
  if (installed) {
    show(strfmt(t(Msg::InstallationFound), drive_, dir_.c_str()));
    const int k = key();
    const char answer = k < 0 ? 0 : upper_char(static_cast<char>(k));
    // Anew needs a second confirmation with the yes letter; upgrade is chosen with one key;
    // anything else aborts with code 2.
    if (answer == anew_letter(lang_)) {
      show(strfmt(t(Msg::AnewConfirm), drive_, dir_.c_str()));
      const int c = key();
      if (c < 0 || upper_char(static_cast<char>(c)) != yes_letter(lang_)) aborted(2);
      show(t(Msg::YesEcho));
      mode_ = InstallMode::Anew;
    } else if (answer == upgrade_letter(lang_)) {
      show(t(Msg::UpgradeEcho));
      mode_ = InstallMode::Upgrade;
    } else {
      aborted(2);
    }
    return;
  }
  std::vector<platform::DosEntry> entries;
  bool has_file = false;
  // A directory that cannot be listed counts as empty, so the install goes on in Anew mode.
  if (platform::list_all(target_, entries))
    for (const auto& e : entries)
      if (!(e.attrib & platform::ATTR_DIRECTORY)) has_file = true;
  if (has_file) {
    show(strfmt(t(Msg::NotEmpty), drive_, dir_.c_str()));
    const int k = key();
    if (k < 0 || upper_char(static_cast<char>(k)) != yes_letter(lang_)) aborted(2);
    // Files of the user's that the archives would replace keep backup names.
    mode_ = InstallMode::Keep;
    return;
  }
  mode_ = InstallMode::Anew;
}

void Installer::unpack_one(const std::string& archive) {
  ExtractOptions options;
  options.lang = lang_;
  options.print = [this](const std::string& s) {
    check_break();
    window_say(progress_, s);
  };
  // Extraction goes into scratch_, never straight into the target.
  const ExtractResult r = extract_archive(archive, scratch_, options);
  if (r.fatal) abort_with(3, r.fatal_text);
  // Any damaged or skipped file stops the install before anything of this archive is moved into
  // the target.
  if (r.errors) abort_with(3, strfmt(t(Msg::UnpackErrors), r.errors));
  platform::Dir from, to;
  if (!from.open(scratch_) || !to.open(target_))
    abort_with(3, strfmt(t(Msg::CantInstall), target_.c_str(), errno, platform::errno_text(errno).c_str()));
  // The same break check and progress window serve the moving as the extraction.
  move_tree(from, to, target_, mode_, lang_, [this](const std::string& s) {
    check_break();
    window_say(progress_, s);
  });
  (void)from.clear();  // scratch clean-up: what stays is removed with the scratch directory or the next run
}

void Installer::remove_scratch() {
  // Does nothing unless unpack made the scratch directory, so error_exit can call it at any stage.
  if (!scratch_made_) return;
  platform::Dir d;
  // scratch clean-up: what stays is removed with the scratch directory or the next run
  if (d.open(scratch_)) (void)d.clear();
  // scratch clean-up: what stays is removed with the scratch directory or the next run
  (void)platform::remove_dir(scratch_);
  // Cleared so that a second call, as from error_exit after an abort, does nothing.
  scratch_made_ = false;
}

void Installer::unpack() {
  if (window_open(progress_, colour::yellow, colour::green, colour::light_green, 7, 4, 65, 20, 1) != 0)
    abort_with(3, t(Msg::OutOfMemory));
  window_title(progress_, colour::white, colour::red, t(Msg::ProgressTitle), drive_, dir_.c_str());

  for (int n = 0;; ++n) {
    // Names temp.000 to temp.999 are tried; when all exist the install stops with the EEXIST
    // message.
    if (n > 999) abort_with(3, strfmt(t(Msg::ScratchError), EEXIST, platform::errno_text(EEXIST).c_str()));
    scratch_ = strfmt("%s\\temp.%03i", target_.c_str(), n);
    // Only a name taken already (EEXIST) leads to the next number; any other failure aborts.
    if (platform::make_dir(scratch_)) break;
    if (errno != EEXIST) {
      const int e = errno;
      abort_with(3, strfmt(t(Msg::ScratchError), e, platform::errno_text(e).c_str()));
    }
  }
  scratch_made_ = true;

  // Opened by its bare name, so it is looked for relative to the current directory.
  unpack_one("pellox.dat");
  window_say(progress_, "\n\r-------------------------------------------\n\r");
  // Read from the target directory, after the first archive's files have been moved there.
  unpack_one(strfmt("%s\\%s", target_.c_str(), lang_ == Lang::German ? "supfiles\\deutsch.arj" : "supfiles\\english.arj"));
  remove_scratch();

  // The chosen build takes the main program's name.
  platform::Dir to;
  if (!to.open(target_))
    abort_with(3, strfmt(t(Msg::CantInstall), target_.c_str(), errno, platform::errno_text(errno).c_str()));
  if (build_ == 386) {
    // The 386 build is renamed over the 286 build "pellox" in the target; resolve finds "pel386"
    // whatever its case.
    if (!platform::Dir::rename(to, to.resolve("pel386"), to, "pellox"))
      abort_with(3, strfmt(t(Msg::CantInstall), (target_ + "\\pellox").c_str(), errno,
                           platform::errno_text(errno).c_str()));
  } else if (to.kind("pel386") != platform::Dir::Kind::Missing) {
    (void)to.remove_file("pel386");  // an old program file that cannot be removed does no harm
  }
  // Closed only when every archive is in place; on an abort the window is left to error_exit's
  // screen clear.
  window_close(progress_);
}

void Installer::complete() {
  TextWindow w;
  open_window(w, 142, colour::brown, colour::light_magenta, 9, 10, 61, 9);
  window_say(w, t(Msg::Completion));
  key();
  window_close(w);
}

int Installer::error_exit(const InstallExit& e) {
  // Scratch files go first, so an abort at any step leaves no temp.NNN directory behind.
  remove_scratch();
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  set_text_attribute(make_attr(colour::white, colour::black));
  clear_region();
  put_text(strfmt("\r\n%s\r\n%s\r\n", e.message.c_str(), t(Msg::Incomplete)));
  // The code the step gave when it threw, passed back to run_install.
  return e.code;
}

int Installer::run() {
  try {
    set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    set_text_attribute(make_attr(colour::yellow, colour::blue));
    clear_region();
    set_text_attribute(make_attr(colour::yellow, colour::red));
    clear_line_end();
    put_text(strfmt("The FilePellox INSTALL %s\r\n", kProgramVersion));
    set_region(1, 2, SCREEN_COLUMNS, SCREEN_ROWS);
    set_text_attribute(make_attr(colour::white, colour::blue));
    show(strfmt("\r\nThe FilePellox \"%s\" - announcement, filelist and filebase maintenance\r\nutility.\r\n\r\n",
                kProgramVersion));

    // The order matters: the target must exist before find_existing lists it, and the mode it
    // chooses is what unpack passes to move_tree.
    choose_language();
    build_ = choose_build();
    show_information();
    choose_drive();
    choose_directory();
    make_target();
    find_existing();
    unpack();
    complete();
    return 0;
  } catch (const InstallExit& e) {
    return error_exit(e);
  }
}

}  // namespace

int run_install() {
  // Installed before any key is read, so a break at any prompt sets g_break.
  platform::install_break_handler(on_break);
  int code;
  {
    // Single keys without echo for the whole dialogue, so that keys typed
    // ahead are neither echoed nor held back until a line ends.
    platform::KeyboardGuard keyboard;
    Installer installer;
    code = installer.run();
  }
  // The keyboard guard's scope has closed by now, so the keyboard is restored before the console
  // is closed.
  console_close();
  return code;
}

}  // namespace pellox::install
