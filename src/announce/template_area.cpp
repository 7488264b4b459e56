// Outputs with their header and footer templates, and the area template.
#include <cerrno>

#include "announce/format.h"
#include "announce/template.h"
#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "model/filearea.h"

namespace pellox {

namespace {

// Expands one template line (ending in a line feed) into out. Returns true
// when the line held "~!" (the file lines were written there).
bool expand_line(platform::File& out, std::string_view path, const ListLayout& layout,
                 const ListingStyle& style, const AreaContext& ctx, EntryList& entries, const std::string& line) {
  const FileArea& area = ctx.area;
  const AreaCounters& n = ctx.counters;
  const RequestStatus& req = ctx.request;
  bool token = false;
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    // A "~" that ends the line is kept as it is.
    if (ch != '~' || i + 1 >= line.size()) {
      text += ch;
      continue;
    }
    // Token letters match in either case; an unknown token is written back unchanged, "~"
    // included.
    char written = line[++i];
    switch (upper_char(written)) {
      case '!':
        // The text gathered so far is written before the file lines, so those lines appear at the
        // token's place.
        put_text(out, path, text);
        text.clear();
        write_file_lines(out, path, layout, style, entries);
        token = true;
        ++i;  // the character after "!" (as a rule the line feed) is dropped
        break;
      case '#': text += strfmt("%3u", unsigned{area.number}); break;
      case '+': text += strfmt("%3u", unsigned{area.attribute}); break;
      case 'A': text += strfmt("%-40.40s", area.name.c_str()); break;
      case 'B': text += strfmt("%40.40s", area.name.c_str()); break;
      case 'L': text += strfmt("%10u", unsigned{area.level}); break;
      case 'F': text += strfmt("%5u", unsigned{n.count}); break;
      case 'G': text += strfmt("%5u", unsigned{n.rated}); break;
      // Sizes are shown in KiB, or in MiB for M: 3,500,000 bytes give 3417 and 3.
      case 'S': text += strfmt("%6lu", static_cast<unsigned long>(n.size >> 10)); break;
      case 'M': text += strfmt("%6lu", static_cast<unsigned long>(n.size >> 20)); break;
      case 'N': text += strfmt("%4u", unsigned{n.new_count}); break;
      case 'O': text += strfmt("%6lu", static_cast<unsigned long>(n.new_size >> 10)); break;
      case 'D': text += strfmt("%4u", unsigned{n.downloads}); break;
      case 'R': text += strfmt("%-10.10s", req.short_text.c_str()); break;
      case 'T': {
        // Centred on the description width in listings and on the line length otherwise: a width
        // of 40 and a 10-character text give 15 blanks, and a longer text gets none.
        long pad = (static_cast<long>(layout.kind == LAYOUT_LISTING ? style.rules.descr_width
                                                                    : layout.line_len) -
                    static_cast<long>(req.long_text.size())) / 2;
        if (pad > 0) text.append(static_cast<size_t>(pad), ' ');
        text += req.long_text;
        break;
      }
      // The date is taken from the local time at the moment of expansion.
      case '%': {
        std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        text += format_date(t);
        break;
      }
      case '$': text += time_text(cfg().system.time_format.c_str(), 41); break;
      default:
        text += '~';
        text += written;
        break;
    }
  }
  put_text(out, path, text);
  return token;
}

// Writes the lines between "HEADSTART" and "HEADEND"; true when "~!" occurred.
bool expand_area_template(platform::File& in, const std::string& name, platform::File& out,
                          std::string_view path, const ListLayout& layout, const ListingStyle& style,
                          const AreaContext& ctx, EntryList& entries) {
  const bool listing = layout.kind == LAYOUT_LISTING;
  bool started = false;
  bool token = false;
  std::string line;
  // Lines before HEADSTART are skipped, and their length is never reported. HEADEND anywhere in a
  // line, or the end of the file, ends the block.
  while (read_template_line(in, line, name, started)) {
    if (!started) {
      // Only a line that equals HEADSTART in any case, once trimmed, starts the block.
      started = equal_nocase(trimmed(line), "HEADSTART");
      continue;
    }
    if (find_nocase(line, "HEADEND") != std::string::npos) break;
    trim_right(line);
    // Header lines of a listing carry the mark that makes the reader skip
    // them; an empty one too, or it would come back as a comment line.
    if (listing && line.find("~!") == std::string::npos)
      line.insert(0, style.rules.header_mark);
    line += '\n';
    if (expand_line(out, path, layout, style, ctx, entries, line)) token = true;
  }
  return token;
}

}  // namespace

void write_area_block(platform::File& out, std::string_view path, const ListLayout& layout,
                      const ListingStyle& style, const AreaContext& ctx, EntryList& entries) {
  // For boards whose listings take a plain block, no template is read.
  if (layout.kind == LAYOUT_LISTING && board_traits(style.board).rules.plain_area_block) {
    write_file_lines(out, path, layout, style, entries);
    return;
  }
  const std::string& name = layout.area_template;
  bool exists = false;
  bool token = false;
  // No template name, or a missing template file, leaves the block without a token; any other open
  // error ends the run.
  if (!name.empty()) {
    platform::File in;
    if (in.open(name, platform::Access::Read, platform::Share::DenyWrite, true)) {
      exists = true;
      token = expand_area_template(in, name, out, path, layout, style, ctx, entries);
      (void)in.close();  // read only here: closing loses nothing
    } else if (errno != ENOENT) {
      output_failed(kCantOpen, name);
    }
  }
  // Without a "~!" the file lines follow whatever the template wrote, and a file list gets its
  // area heading first.
  if (token) return;
  if (layout.kind == LAYOUT_FILELIST) {
    const FileArea& area = ctx.area;
    put_text(out, path, strfmt("\n*** Area no.%u: \"%s\" ***\n\n", unsigned{area.number}, area.name.c_str()));
  }
  // A notice, not an error: the area block is written all the same.
  if (exists)
    report_event("%s: Token \"~!\" should be defined. Appended area automatically.", name.c_str());
  write_file_lines(out, path, layout, style, entries);
}

// The lower-cased path is kept for messages. The guard is registered as not local, so while it is
// the newest pending output, an output error ends the run.
std::unique_ptr<Output> open_output(std::string_view path, bool text) {
  auto out = std::make_unique<Output>();
  out->path = lower_path(path);
  if (!out->atomic.open(path, text)) output_failed(kCantOpen, path);
  out->pending = std::make_unique<PendingOutput>(out->atomic);
  return out;
}

std::unique_ptr<Output> open_output(std::string_view path, const ListLayout& layout,
                                    std::string_view header_override) {
  // An empty path opens nothing; close_output and commit_output then do nothing with the null
  // result.
  if (path.empty()) return nullptr;
  auto out = open_output(path, true);
  // A non-empty override replaces the layout's list of header templates.
  copy_templates(out->file(), out->path, header_override.empty() ? std::string_view(layout.header) : header_override);
  return out;
}

namespace {

// The closing box of a file list, centred on the list's line length.
void write_banner_box(platform::File& out, std::string_view path, const ListLayout& layout) {
  // A line length of 80 gives 10 blanks; lengths below 62 give none.
  long indent = (static_cast<long>(layout.line_len) - 60) / 2;
  std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
  std::string bar(57, '\xCD');
  std::string box = pad + "\xC9" + bar + "\xBB\n";
  box += pad + "\xBA   This list was created using The FilePellox V1.00-1    \xBA\n";
  box += pad + "\xC8" + bar + "\xBC\n\n";
  put_text(out, path, box);
}

// Copies an info file, read from its start, line by line to the end of a list.
void copy_info_lines(platform::File& out, std::string_view path, platform::File& in, const std::string& info) {
  // Lines are copied as read, without the trimming that copy_templates applies.
  std::string line;
  while (read_template_line(in, line, info, true)) {
    line += '\n';
    put_text(out, path, line);
  }
}

}  // namespace

// The footer templates come first. File lists then get the closing box and, when configured, the
// info file; info_source, when given, is read from its start instead of opening the file again.
void finish_output(Output& out, const ListLayout& layout, std::string_view footer_override,
                   platform::File* info_source) {
  copy_templates(out.file(), out.path, footer_override.empty() ? std::string_view(layout.footer) : footer_override);
  if (layout.kind == LAYOUT_FILELIST) {
    write_banner_box(out.file(), out.path, layout);
    const FileListSettings& fl = cfg().filelist;
    if (fl.append_info && !fl.info_file.empty()) {
      if (info_source) {
        // A failed rewind is reported with the open message.
        if (!info_source->seek(0)) output_failed(kCantOpen, fl.info_file);
        copy_info_lines(out.file(), out.path, *info_source, fl.info_file);
      } else {
        platform::File in;
        if (!in.open(fl.info_file, platform::Access::Read, platform::Share::DenyWrite, true))
          output_failed(kCantOpen, fl.info_file);
        copy_info_lines(out.file(), out.path, in, fl.info_file);
        (void)in.close();  // read only here: closing loses nothing
      }
    }
  }
}

// A null output is ignored; a failed commit ends the run with the write message.
void commit_output(std::unique_ptr<Output> out) {
  if (out && !out->atomic.commit()) output_failed(kCantWrite, out->path);
}

// Footer and info lines are written before the commit, so they belong to the committed file.
void close_output(std::unique_ptr<Output> out, const ListLayout& layout, std::string_view footer_override) {
  if (!out) return;
  finish_output(*out, layout, footer_override);
  commit_output(std::move(out));
}

}  // namespace pellox
