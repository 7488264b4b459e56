#include "filebase/descript_import.h"

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "filebase/archiver.h"
#include "filebase/area_work.h"
#include "filebase/descript.h"
#include "filebase/moves.h"
#include "filebase/picture.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "model/announced.h"
#include "model/filearea.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The DESCRFILENAME names, trimmed, in order. Only plain names: a name that
// would leave the scratch directory is never looked for.
std::vector<std::string> description_names() {
  std::vector<std::string> names;
  const std::string& value = cfg().maint.descr_filename;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string name = trimmed(std::string_view(value).substr(start, comma - start));
    if (!name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos)
      names.push_back(std::move(name));
    start = comma + 1;
  }
  return names;
}

// One unpacker run: the names it is asked for (for %descrfiles%) and the names
// then looked for in the scratch directory, in order.
struct Attempt {
  std::vector<std::string> asked;
  std::vector<std::string> wanted;
};

// With %descrfiles% in the template the unpacker runs once per name, so that
// its exit code speaks about that name alone (unzip ends with 11 when any name
// it was given is missing, although it extracted the others): first the name
// as written, then in upper case for unpackers that match names with case,
// as arj does on Linux. Without the macro one run extracts what it extracts.
std::vector<Attempt> plan_attempts(const std::string& templ, const std::vector<std::string>& names) {
  std::vector<Attempt> attempts;
  if (find_nocase(templ, "%descrfiles%") == std::string::npos) {
    attempts.push_back({{}, names});
    return attempts;
  }
  for (const std::string& name : names) {
    attempts.push_back({{name}, {name}});
    std::string upper = to_upper(name);
    if (upper != name) attempts.push_back({{upper}, {name}});
  }
  return attempts;
}

std::string first_line(const std::string& text, size_t limit) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > limit) line.resize(limit);
  return line;
}

// Why an unpacker run failed, or "" when it ran: exit code 0, 1 (a warning,
// and arj's "not found") and 11 (unzip's "no matching file") only say whether
// the name was there; other codes, a signal or the time limit mean that the
// archive could not be read.
std::string unpacker_failure(const platform::ChildResult& r) {
  switch (r.status) {
    case platform::ChildResult::TimedOut: return strfmt("did not end within %u seconds", archiver_timeout());
    case platform::ChildResult::Signalled: return strfmt("was ended by signal %i", r.code);
    case platform::ChildResult::Exited:
      if (r.code == 0 || r.code == 1 || r.code == 11) return "";
      return strfmt("ended with exit code %i", r.code);
    case platform::ChildResult::NotStarted: break;
  }
  return "could not be started";
}

bool ends_in_picture_extension(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view ext = name.substr(name.size() - 3);
  return equal_nocase(ext, "GIF") || equal_nocase(ext, "PCX");
}

}  // namespace

std::string decode_description_file(std::string_view raw) {
  const MaintenanceSettings& m = cfg().maint;
  // A Ctrl-Z ends the text only in the run of line ends and Ctrl-Z bytes that closes it.
  size_t closing = raw.size();
  while (closing > 0 && (raw[closing - 1] == '\r' || raw[closing - 1] == '\n' || raw[closing - 1] == '\x1a')) --closing;
  size_t end = std::min(raw.size(), raw.find('\x1a', closing));
  const bool join_lines = m.autowrap == WRAP_SMART && !m.keep_diz;
  std::string text;
  // Control bytes other than the line ends never reach a listing: a DOS board
  // stops reading one at a Ctrl-Z, and the others garble its lines.
  for (size_t i = 0; i < end && text.size() < MAX_DESCR; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r' && i + 1 < end && raw[i + 1] == '\n') continue;  // CR LF is one line end
    if (c == '\r') c = '\n';                                       // so is a CR alone
    if (c == '\n')
      text += join_lines ? ' ' : '\n';
    else if (c == '\t' && !m.strip_hiascii)
      text += ' ';
    else if (is_control(static_cast<char>(c)) || (m.strip_hiascii && c > 0x7F))
      continue;
    else
      text += static_cast<char>(c);
  }
  trim(text);
  return text;
}

bool extract_file_id(const FileArea& area, AreaWork& work, FileEntry& entry, std::string& text) {
  const MaintenanceSettings& m = cfg().maint;
  if (m.use_file_id == FILEID_NO || m.unpack_cmd.empty()) return false;
  const std::vector<std::string> names = description_names();
  if (names.empty()) return false;
  const std::string lower = to_lower(entry.name);
  const std::string archive = join_path(area.path, lower);
  if (!platform::is_file(archive)) return false;
  const UnpackCommand* command = find_unpack_command(entry.name);
  if (!command) return false;
  ScratchDir scratch;
  if (!scratch.create()) return false;

  // The macros give the real host names, in their real case.
  std::optional<std::string> archive_host = platform::host_path(archive);
  const std::string temp_host = scratch.host_path();
  std::string raw, found_name;
  bool failed = false;
  for (const Attempt& attempt : plan_attempts(command->command, names)) {
    scratch.clear();
    std::vector<std::string> args = expand_command(
        command->command, {{"%archive%", {archive_host ? *archive_host : archive}},
                           {"%temppath%", {temp_host}},
                           {"%descrfiles%", attempt.asked}});
    if (args.empty()) return false;
    platform::ChildOptions options = archiver_options(scratch, archive_host ? *archive_host : archive);
    options.unpacks = true;
    platform::ChildResult r = run_program(args, options);
    if (r.status == platform::ChildResult::NotStarted) {
      report(0, "Can't execute \"%s\"! Error no.%i: %s", args[0].c_str(), r.error, platform::errno_text(r.error).c_str());
      return false;
    }
    const std::string why = unpacker_failure(r);
    if (!why.empty()) {
      // A damaged archive fails the same way for every name: one report, no further runs.
      report(0, "No description imported from \"%s\": the unpacker \"%s\" %s. (Area no.%u)", lower.c_str(),
             args[0].c_str(), why.c_str(), area.number);
      log_child_output(0, args[0], r.output);
      return false;
    }
    log_child_output(2, args[0], r.output);
    if (r.code != 0) continue;  // this name is not in the archive: next name
    for (const std::string& name : attempt.wanted) {
      if (scratch.read_file(name, DIZ_READ_LIMIT, raw)) {
        found_name = name;
        break;
      }
      if (errno == ENOENT) continue;
      int err = errno;  // there, but a link, a directory or unreadable
      report(0, "Can't open \"%s\"! Error no.%i: %s", lower.c_str(), err, platform::errno_text(err).c_str());
      failed = true;
      break;
    }
    if (failed || !found_name.empty()) break;
  }
  if (found_name.empty()) return false;

  std::string imported = decode_description_file(raw);
  if (imported.empty()) return false;  // a description file of blanks describes nothing
  text = std::move(imported);
  std::string shown = first_line(text, 80);
  report(1, "Description (\"%s\") added to \"%s\": %.120s", found_name.c_str(), lower.c_str(), shown.c_str());
  notify_note("Description (\"%s\") added to \"%s\": %.120s", found_name.c_str(), lower.c_str(), shown.c_str());
  if (work.descriptions.open && m.update_4dos_descr != UPDATE4DOS_NO)
    append_description(work.descriptions, entry.name, text);
  bool recorded = mark_announced(entry.name, OLD_DESCRIBED);
  entry.flags = static_cast<uint16_t>(recorded ? entry.flags | OLD_DESCRIBED : OLD_DESCRIBED);
  note_settled_flag(work, area, entry.name, OLD_DESCRIBED);
  work.table.changed = true;
  return true;
}

bool add_picture_info(const FileArea& area, AreaWork& work, const FileEntry& entry, std::string& text) {
  if (!ends_in_picture_extension(entry.name)) return false;
  unsigned char header[PICTURE_HEADER_READ];
  size_t got = 0;
  {
    platform::File in;
    if (!in.open(join_path(area.path, to_lower(entry.name)), platform::Access::Read, platform::Share::None, false))
      return false;
    got = in.read(header, sizeof header);
  }
  std::optional<std::string> summary = picture_summary(std::span<const unsigned char>(header, got));
  if (!summary) return false;
  // The summary goes behind a description found elsewhere, never in its
  // place, and only once: a description written back by an earlier run (to
  // descript.ion, say) may carry it already.
  trim_right(text);
  std::string bare = *summary;
  trim_right(bare);
  if (text == bare || text.ends_with(" " + bare)) return true;
  text = text.empty() ? *summary : text + " " + *summary;
  std::string lower = to_lower(entry.name);
  report(1, "Graphics format info added to \"%s\": %s. (Area no.%u)", lower.c_str(), text.c_str(), area.number);
  notify_note("Graphics format info added to \"%s\": %s. (Area no.%u)", lower.c_str(), text.c_str(), area.number);
  work.table.changed = true;
  if (work.descriptions.open && cfg().maint.update_4dos_descr != UPDATE4DOS_NO)
    append_description(work.descriptions, entry.name, text);
  return true;
}

bool resolve_description(const AreaContext& ctx, AreaWork& work, FileEntry& entry, std::string& text,
                         const char** source) {
  const char* ignored = nullptr;
  const char*& from = source ? *source : ignored;
  const MaintenanceSettings& m = cfg().maint;
  const FileArea& area = ctx.area;
  Descriptions& d = work.descriptions;
  bool import_tried = false;
  if (m.use_file_id == FILEID_ALWAYS && (ctx.walk.pass != WALK_LIST || m.update_area_file) &&
      announced_flags(entry.name) == 0) {
    import_tried = true;
    from = "archive";
    if (extract_file_id(area, work, entry, text)) return true;
  }
  from = "listing";
  // Only a description that is the MISSINGDESCR text counts as missing, not one
  // that merely contains it (an empty or short MISSINGDESCR would match all).
  if (!trimmed(text).empty() && !is_missing_description(text)) return true;
  text.clear();
  // A line a run cut short added to descript.ion holds only the first line of
  // what it found elsewhere: the other sources come first for it.
  const bool ion = d.open && m.use_4dos_descr;
  const bool ion_last = ion && line_of_cut_run(work, area, entry.name);
  from = "descript.ion";
  if (ion && !ion_last && find_description(d, work.table, DescrSource::DescriptIon, entry.name, text)) {
    if (m.add_graph_info) add_picture_info(area, work, entry, text);
    return true;
  }
  from = "comment list";
  if (find_description(d, work.table, DescrSource::CommentList, entry.name, text)) {
    if (m.add_graph_info) add_picture_info(area, work, entry, text);
    return true;
  }
  from = "archive";
  if (!import_tried && extract_file_id(area, work, entry, text)) return true;
  from = "descript.ion";
  if (ion_last && find_description(d, work.table, DescrSource::DescriptIon, entry.name, text)) {
    if (m.add_graph_info) add_picture_info(area, work, entry, text);
    return true;
  }
  from = "picture";
  if (m.add_graph_info) add_picture_info(area, work, entry, text);
  if (!text.empty()) return true;
  from = "missing";
  text = m.missing_descr;
  return false;
}

bool complete_listed_description(AreaContext& ctx, AreaWork& work, FileEntry& entry, std::string& descr) {
  const MaintenanceSettings& m = cfg().maint;
  trim(descr);
  std::string counter;  // the counter and its blank, kept in front of the text
  std::string text = descr;
  size_t close = descr.find(m.right_bracket, 1);
  if (!descr.empty() && descr[0] == m.left_bracket && close != std::string::npos) {
    counter = descr.substr(0, close + 1) + " ";
    text = descr.substr(close + 1);
    trim_left(text);
  }
  bool present = resolve_description(ctx, work, entry, text);
  descr = counter + text;
  if (descr.size() > MAX_DESCR) descr.resize(MAX_DESCR);
  long value = handle_dl_counter(descr, m.layout.dl_counter, MAX_DESCR + 1,
                                 counter_style(cfg().system.bbs_type, LAYOUT_LISTING));
  if (value > 0) ctx.counters.downloads += static_cast<uint32_t>(value);
  return present;
}

}  // namespace pellox
