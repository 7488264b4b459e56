// The area's "descript.ion" and the comment list "comment.lst".
//
// descript.ion holds one line per file: the name (up to the first blank, or in
// double quotes for a long name), one blank, the description. It is read once
// per area into a DescriptionFile and looked up there through an index, so an
// area of 1000 files costs one read of it. Appends, removals and renames change
// that copy and reach the disk in one atomic rewrite: at the end of the area,
// or at once for a rename after the area was closed. A rewrite copies every
// line it does not change byte for byte, and when another program changed the
// file meanwhile it is read again and the changes applied to what is there.
//
// comment.lst has the same layout, names may be wildcard patterns, ";" starts
// a comment; it is read once per run and shared by all areas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filebase/listing.h"
#include "log/fatal.h"
#include "model/filearea.h"
#include "platform/fs.h"

namespace pellox {

// Characters of a line that look-ups see; the rest of a longer line is cut.
constexpr size_t DESCR_LINE_LIMIT = 254;
// Characters of description that a written line carries.
constexpr size_t DESCR_WRITE_LIMIT = 120;

// One description file in memory: its lines as they are on disk, and their
// names and descriptions as read.
class DescriptionFile {
 public:
  // Splits raw bytes into lines. CR LF and LF end lines; a Ctrl-Z ends the
  // file only where nothing but line ends and Ctrl-Z bytes follow it. With
  // comment_list, text from the first ";" on is a comment and empty lines
  // carry no name.
  void parse(std::string raw, bool comment_list);
  // The number of lines longer than DESCR_LINE_LIMIT (cut for look-ups).
  size_t cut_lines() const { return cut_lines_; }

  // The description of the first line whose name matches the file name: a
  // plain name equal to it (case ignored), or a wildcard pattern matching it
  // when patterns is set (diagnostics name origin). Lines without a
  // description describe nothing and are passed over.
  std::optional<std::string> find(std::string_view file_name, bool patterns, std::string_view origin) const;
  // Whether a line names the file (plain comparison, case ignored).
  bool has(std::string_view file_name) const;

  // Adds "name text" (name in lower case) at the end unless the file has a
  // line; a last line without a line end is ended first, and the line goes in
  // front of a closing Ctrl-Z. Returns true when a line was added.
  bool append(std::string_view file_name, std::string_view text);
  // Drops every line of the file; returns how many.
  size_t remove(std::string_view file_name);
  // Gives the first line of old_name to new_name and drops the others; returns
  // false when no line had the old name.
  bool rename(std::string_view old_name, std::string_view new_name);

  // The content to write back.
  std::string bytes() const;
  size_t size() const { return lines_.size(); }

 private:
  struct Line {
    std::string raw;   // bytes as on disk, with the line end
    std::string name;  // the name as written, without quotes; empty for none
    size_t name_pos = 0, name_len = 0;  // the name's place in raw, quotes included
    std::string text;  // the description, trimmed
  };
  static Line make_line(std::string raw, bool comment_list, bool& cut);
  void reindex();
  void index_line(size_t i);

  std::vector<Line> lines_;
  std::string tail_;  // the closing Ctrl-Z and what follows it
  size_t cut_lines_ = 0;
  bool comment_list_ = false;
  std::unordered_map<std::string, size_t> described_;  // upper-case name -> first line with text
  std::vector<size_t> patterns_;                       // lines whose name is a pattern, with text
  std::unordered_set<std::string> names_;              // upper-case names of all lines
};

// The description text as a descript.ion line carries it: the first line,
// without a download counter in front, trimmed, at most DESCR_WRITE_LIMIT
// characters.
std::string descript_line_text(std::string_view descr);

// Whether a description stands for a missing one: it equals a non-empty
// MISSINGDESCR (trimmed, case ignored).
bool is_missing_description(std::string_view descr);

// How often descript.ion files were read and written in this run (tests and
// the benchmark count them).
struct DescriptionStats {
  unsigned long reads = 0;
  unsigned long writes = 0;
};

// The descript.ion of the area in hand and the comment list, as the run keeps
// them from area to area (part of the run's AreaWork).
struct Descriptions {
  bool open = false;  // descript.ion is read and in use
  bool fill = false;  // listed files' descriptions are appended to descript.ion

  struct Change {
    enum Kind { Append, Remove, Rename } kind;
    std::string name, new_name, text;
  };
  // The area's descript.ion.
  struct Ion {
    std::string path;              // descript.ion of the area when it is in use, else empty
    bool writable = false;         // lines may be added, removed or renamed
    bool loaded = false;           // file holds the content (from open to close)
    DescriptionFile file;
    platform::DosEntry stamp;      // size and time when read, to notice other writers
    std::vector<Change> changes;   // what this run did since it read the file
    bool write_failed = false;     // a rewrite failed (its changes are not on disk)
  } ion;
  // The comment list, read once per run (again only when its name changes).
  struct Comments {
    std::string name;  // the configured name it was prepared for
    std::string path;  // the list loaded, empty when off
    DescriptionFile file;
  } comments;
  DescriptionStats stats;
};

// Where find_description looks.
enum class DescrSource { DescriptIon, CommentList };

// Prepares descript.ion and comment.lst for the area of ctx in its walk (never
// fails for a descript.ion that cannot be created or read: it is then not
// used). A comment list that exists but cannot be opened is a fault that ends
// the run.
[[nodiscard]] FileFault open_area_descriptions(const AreaContext& ctx, Descriptions& d);
// Looks the file up in descript.ion or the comment list; when found, appends
// the description to text, logs it, passes it on to descript.ion and marks the
// table's listing changed. Returns true when found.
bool find_description(Descriptions& d, FileTable& table, DescrSource source, std::string_view file_name,
                      std::string& text);
// Adds a line for the file to descript.ion unless it has one (only while it is
// open and may be written).
void append_description(Descriptions& d, std::string_view name, std::string_view descr);
// Removes every line of the file from descript.ion (while it is open, with
// REMOVE4DOSDESCR); nothing when the area has no descript.ion in use.
void remove_description(Descriptions& d, std::string_view name);
// Gives the old name's line to the new name (UPDATE4DOSDESCR not NO); without
// such a line and with a real description, adds one. Nothing when the area has
// no descript.ion in use. Works also after the area's descript.ion was closed.
void rename_description(Descriptions& d, std::string_view old_name, std::string_view new_name,
                        std::string_view descr);
// The names of the files whose lines this run added to descript.ion and has
// not written yet.
std::vector<std::string> unwritten_appends(const Descriptions& d);
// Writes descript.ion back when it changed (with write unset: drops the
// changes, which then count as a failed write) and closes it and the comment
// list.
void close_area_descriptions(Descriptions& d, bool write = true);

}  // namespace pellox
