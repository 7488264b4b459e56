#include "filebase/repack.h"

#include <cerrno>
#include <vector>

#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "filebase/archiver.h"
#include "filebase/area_work.h"
#include "filebase/descript.h"
#include "filebase/killtrash.h"
#include "filebase/moves.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/filearea.h"
#include "model/progress.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr const char* kModule = "source\\repack";

bool starts_with(std::string_view head, std::string_view magic, size_t at = 0) {
  return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

uint8_t byte_at(std::string_view head, size_t at) { return static_cast<uint8_t>(head[at]); }

// The first bytes of a file of the area; empty when it cannot be read.
std::string file_head(const std::string& path) {
  platform::File f;
  std::string head(ARCHIVE_HEAD_BYTES, '\0');
  if (!f.open(path, platform::Access::Read, platform::Share::DenyWrite, false)) return {};
  head.resize(f.read(head.data(), head.size()));
  return head;
}

bool is_archive(const std::string& path, std::string_view name) {
  return find_unpack_command(name) != nullptr || archive_signature(file_head(path));
}

// A failed repack counts as skipped and moves the area's progress bar on.
void count_skipped() {
  ++run_state().repack.skipped;
  area_progress_step(1);
}

// The new file's name on disk follows the case of the old one's.
std::string host_style(const std::string& old_path, const std::string& new_name) {
  platform::DosEntry old;
  if (!platform::stat_entry(old_path, old)) return to_lower(new_name);
  for (char c : old.host_name)
    if (c >= 'a' && c <= 'z') return to_lower(new_name);
  return to_upper(new_name);
}

// The repack command for the file name as the plan shows it.
std::string repack_command_line(const std::string& name) {
  std::string command;
  for (const std::string& a : expand_command(cfg().repack.command, {{"%%", {"%"}}, {"%s", {name}}}))
    command += (command.empty() ? "" : " ") + a;
  return command;
}

}  // namespace

std::string repacked_name(std::string_view name, std::string_view extension) {
  std::string base(name.substr(0, name.find('.')));
  return extension.empty() ? base : base + "." + std::string(extension);
}

bool archive_signature(std::string_view head) {
  if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06") || starts_with(head, "PK\x07\x08"))
    return true;                                                    // ZIP (also empty and spanned)
  if (head.size() >= 2 && byte_at(head, 0) == 0x60 && byte_at(head, 1) == 0xEA) return true;  // ARJ
  if (head.size() >= 7 && head[2] == '-' && head[6] == '-' &&
      (starts_with(head, "lh", 3) || starts_with(head, "lz", 3) || starts_with(head, "pm", 3)))
    return true;                                                    // LHA, LArc, PMarc
  if (starts_with(head, "Rar!\x1a\x07")) return true;               // RAR
  if (starts_with(head, "7z\xBC\xAF\x27\x1C")) return true;         // 7-Zip
  if (starts_with(head, "\xDC\xA7\xC4\xFD", 20)) return true;       // ZOO
  if (starts_with(head, "ustar", 257)) return true;                 // tar
  if (starts_with(head, "\x1F\x8B") || starts_with(head, "BZh") ||
      starts_with(head, std::string_view("\xFD" "7zXZ\0", 6)) || starts_with(head, "\x28\xB5\x2F\xFD"))
    return true;                                                    // gzip, bzip2, xz, zstd
  if (starts_with(head, "MSCF") || starts_with(head, "HLSQZ") || starts_with(head, "UC2\x1A")) return true;
  // ARC and PAK: a 0x1A mark, a method byte and a zero-terminated DOS name.
  if (head.size() >= 15 && byte_at(head, 0) == 0x1A && byte_at(head, 1) >= 1 && byte_at(head, 1) <= 20) {
    size_t end = head.find('\0', 2);
    if (end == std::string::npos || end == 2 || end > 14) return false;
    for (size_t i = 2; i < end; ++i)
      if (!is_name_char(head[i]) && head[i] != '.') return false;
    return true;
  }
  return false;
}

int run_repack_command(const std::string& archive_host, const ScratchDir& scratch, std::string_view name,
                       RepackFailure& failure) {
  failure = RepackFailure{};
  std::vector<std::string> args =
      expand_command(cfg().repack.command, {{"%%", {"%"}}, {"%s", {archive_host}}});
  // The copy lies in the scratch directory: the command sees nothing else.
  platform::ChildOptions options = archiver_options(scratch, "");
  // It converts a copy and writes only there: a dry run runs it too.
  options.unpacks = true;
  platform::ChildResult result = run_program(args, options);

  int code = -1;
  switch (result.status) {
    case platform::ChildResult::Exited:
      if (result.code == 0) return 0;
      code = result.code;
      break;
    case platform::ChildResult::Signalled:
      code = 128 + result.code;
      break;
    case platform::ChildResult::TimedOut:
      // A command that hangs says nothing about the archive: it stays.
      failure.text = strfmt("Stopped after %u seconds", options.timeout_seconds);
      break;
    case platform::ChildResult::NotStarted:
      // A command that cannot start is a fault of the set-up, not of the
      // archive: the archive stays.
      failure.text = trimmed(platform::errno_text(result.error));
      break;
  }
  if (code >= 0) {
    const RepackMessage* entry = nullptr;
    for (const RepackMessage& m : cfg().repack_msgs)
      if (m.exit_code == code) {
        entry = &m;
        break;
      }
    if (entry) {
      failure.text = entry->message;
      failure.trash = entry->trash;
    } else {
      failure.text = strfmt("Unknown error code (%i).", code);
      failure.trash = true;
    }
  }
  report(0, "Unable to repack \"%s\"! Error no.%i: %s.", to_lower(name).c_str(), code, failure.text.c_str());
  if (!args.empty()) log_child_output(0, args[0], result.output);
  return 1;
}

int repack_file(AreaContext& ctx, AreaWork& work, FileEntry& entry, FileFault& fault) {
  std::vector<FileEntry>& entries = work.table.entries;
  if (entries.empty() || &entry < entries.data() || &entry >= entries.data() + entries.size())
    fail_at(3, "%s: Internal error!", "repack_file()", kModule, __LINE__);
  const size_t index = static_cast<size_t>(&entry - entries.data());
  if (entry.is_comment() || entry.is_missing()) return REPACK_NOT;

  const FileArea& area = ctx.area;
  const RepackSettings& r = cfg().repack;
  const std::string old_lower = to_lower(entry.name);
  const std::string old_path = join_path(area.path, old_lower);
  if (!is_archive(old_path, entry.name)) {
    log_only(2, "\"%s\" is not an archive; it is not repacked.", old_lower.c_str());
    return REPACK_NOT;
  }

  report_event("Repacking \"%s\" to %s...", old_lower.c_str(), r.extension.c_str());
  const std::string new_name = to_upper(repacked_name(entry.name, r.extension));
  const std::string new_lower = to_lower(new_name);
  const bool same_name = new_name == to_upper(entry.name);
  if (!same_name) {
    bool taken = platform::exists(join_path(area.path, new_lower));
    for (const FileEntry& e : entries) taken = taken || (!e.is_comment() && to_upper(e.name) == new_name);
    if (taken) {
      report(0, "Repacking \"%s\" skipped: \"%s\" exists already. (Area no.%u)", old_lower.c_str(),
             new_lower.c_str(), area.number);
      notify_note("Unable to repack \"%s\". (Area no.%u): \"%s\" exists already.", old_lower.c_str(), area.number,
                  new_lower.c_str());
      count_skipped();
      return REPACK_NOT;
    }
  }

  // A dry run names the command, and runs it on the copy in its scratch
  // directory as the real run does: whether it succeeds, and the new
  // archive's name and size, decide the listing, the announcement and the
  // totals. Only placing the new archive in the area is left undone.
  if (platform::dry_run())
    report(1, "Dry run: would repack \"%s\" to \"%s\" with \"%s\".", old_lower.c_str(), new_lower.c_str(),
           repack_command_line(old_lower).c_str());
  // The command converts a copy in its own scratch directory.
  ScratchDir scratch;
  RepackFailure failure;
  bool ran = false;
  if (!scratch.create()) {
    failure.text = "No scratch directory for the archiver";
  } else if (!platform::copy_file(old_path, scratch.path() + old_lower)) {
    failure.text = strfmt("Can't copy it to \"%s\": %s", scratch.path().c_str(), platform::errno_text(errno).c_str());
  } else {
    ran = true;
  }
  if (!ran) report(0, "Unable to repack \"%s\"! %s.", old_lower.c_str(), failure.text.c_str());
  if (ran && run_repack_command(scratch.host_path() + old_lower, scratch, entry.name, failure) == 0) {
    // Only a regular file with content may take the archive's place.
    std::string made = scratch.path() + new_lower;
    platform::DosEntry info;
    if (!platform::is_plain_file(made) || !platform::stat_entry(made, info) || info.size == 0 ||
        info.size >= MISSING_SIZE) {
      failure.text = strfmt("No new archive \"%s\" was made", new_lower.c_str());
      report(0, "Unable to repack \"%s\"! %s.", old_lower.c_str(), failure.text.c_str());
    } else {
      const std::string target = join_path(area.path, same_name ? old_lower : host_style(old_path, new_name));
      // Recorded before the area's file is touched, with the new archive's
      // size and time, by which the next run knows it as this run's own.
      JournalMove move = area_move(MoveOp::Repack, area, entry.name);
      move.target = new_name;
      move.size = info.size;
      move.mtime = info.mtime;
      // A file the run added has no listing entry yet for the next run to rename.
      move.description = entry.filedescr;
      move.flags = entry.flags;
      if (!begin_move(work, std::move(move))) {
        failure.text = "The run's journal could not be written";
      } else if (move_file(made, same_name ? old_path : target, same_name ? MoveMode::Replace : MoveMode::KeepExisting) != 0) {
        cancel_move(work);
        failure.text = "The new archive could not be placed";
      } else if (!same_name && !platform::remove_file(old_path)) {
        int err = errno;
        report(0, "Unable to remove \"%s\"! Error no.%i: %s", old_path.c_str(), err, platform::errno_text(err).c_str());
        // Both would stay otherwise; the old archive keeps its place.
        (void)platform::remove_file(target);  // clean-up after a failure that is reported
        cancel_move(work);
        failure.text = "The old archive could not be removed";
      } else {
        finish_move(work);
        failure.text.clear();
      }
    }
    if (failure.text.empty()) {
      const std::string old_name = entry.name;
      entry.name = new_name;
      if (cfg().maint.update_4dos_descr != UPDATE4DOS_NO) rename_description(work.descriptions, old_name, new_name, entry.filedescr);
      platform::DosEntry made_entry;
      uint32_t new_size = platform::stat_entry(join_path(area.path, new_lower), made_entry)
                              ? static_cast<uint32_t>(made_entry.size)
                              : 0;
      uint32_t old_size = entry.size;
      long long saved = static_cast<long long>(old_size) - static_cast<long long>(new_size);
      long long percent = old_size == 0 ? 0 : 100 - static_cast<long long>(new_size) * 100 / old_size;
      report(1, "Repack success! New filename: \"%s\".", new_lower.c_str());
      report(1, "Orig size: %7lu  bytes  New size: %7lu  bytes", static_cast<unsigned long>(old_size),
             static_cast<unsigned long>(new_size));
      report(1, "Savings: %9lli  bytes  %lli%%   ", saved, percent);
      notify_note("Repacked \"%s\" to %s. (Area no.%u)", join_path(area.path, new_lower).c_str(), r.extension.c_str(),
                  area.number);
      summary_file(SummaryList::Repacked, area.number, old_lower, new_lower, {{"command", repack_command_line(old_lower)}});
      RepackTotals& totals = run_state().repack;
      ++totals.converted;
      totals.orig_size += old_size;
      totals.new_size += new_size;
      area_progress_step(1);
      entry.size = new_size;
      work.table.changed = true;
      rename_settled_flags(work, old_name, new_name);
      note_settled_flag(work, area, new_name, OLD_REPACKED);
      return REPACK_DONE;
    }
  }

  count_skipped();
  if (failure.trash) {
    // A file that cannot be moved stays listed (and counts as repacked).
    return trash_file(ctx, work, index, failure.text, fault, "[REPACK] ERRORLEVEL") == 0 ? REPACK_TRASHED : REPACK_NOT;
  }
  notify_note("Unable to repack \"%s\". (Area no.%u): %s.", old_lower.c_str(), area.number, failure.text.c_str());
  return REPACK_NOT;
}

}  // namespace pellox
