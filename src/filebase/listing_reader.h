// Reading a listing into the file table: the three line sources (text
// listings, WME record listings, the shared WC3.x file database) and the line
// grammar that turns lines into file and comment entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "filebase/listing.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

struct AreaWork;

// Record sizes of the binary listings.
constexpr size_t WME_RECORD_SIZE = 102;
constexpr size_t WC3X_RECORD_SIZE = 297;

// One line source over an open listing.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line end; false at the end of the listing.
  virtual bool next(std::string& line) = 0;
  // Bytes consumed so far (for the progress bar).
  int64_t position() const { return file_.tell(); }

 protected:
  explicit LineSource(platform::File& file) : file_(file) {}
  platform::File& file_;
};

// Text listing: lines of at most MAX_LISTING_LINE characters; longer lines are
// cut and reported with the listing's name. A last line without a line end is
// kept whole.
class TextLineSource : public LineSource {
 public:
  TextLineSource(platform::File& file, std::string name) : LineSource(file), name_(std::move(name)) {}
  bool next(std::string& line) override;

 private:
  std::string name_;
};

// WME record listing: 102-byte records of a name (22 bytes) and a text (80).
class WmeLineSource : public LineSource {
 public:
  explicit WmeLineSource(platform::File& file) : LineSource(file) {}
  bool next(std::string& line) override;
};

// The WC3.x file database: 297-byte records of every area; only the current
// area's live records give lines.
class Wc3xLineSource : public LineSource {
 public:
  Wc3xLineSource(platform::File& file, uint16_t area, const CounterStyle& style)
      : LineSource(file), area_(area), style_(style) {}
  bool next(std::string& line) override;

 private:
  uint16_t area_;
  CounterStyle style_;
};

// The line source of a board type over the open listing file.
std::unique_ptr<LineSource> make_line_source(uint16_t board, platform::File& file,
                                             const std::string& listing, uint16_t area);

// Builds the table of work from listing lines of the area of ctx, counting
// into its counters; the settings come from cfg().
class ListingParser {
 public:
  // maintenance: the maintenance walk (notify lines and descript.ion filling).
  // area_dir: the area directory as read for this area, which answers whether
  // and how large a listed file is; without it each file is looked up on disk.
  ListingParser(AreaContext& ctx, AreaWork& work, bool maintenance,
                const platform::DirSnapshot* area_dir = nullptr);

  // Handles one line as read. Returns false when finishing the pending entry
  // overflowed the table or the pool (reported); the area must then be left.
  bool feed(std::string line);
  // Finishes the pending entry at the end of the listing; false on overflow.
  bool finish();

 private:
  void start_comment(const std::string& line);
  void start_file(std::string line);
  void append_continuation(std::string line);
  bool finish_entry();

  AreaContext& ctx_;
  AreaWork& work_;
  bool maintenance_;
  const platform::DirSnapshot* area_dir_;
  bool started_ = false;       // a file or comment line has been seen in this listing
  bool file_pending_ = false;  // the pending entry comes from a file line
  FileEntry pending_;
  std::string linebuff_;
};

// The file-line test: the first character is a name character other than "-"
// and the first word has at most 12 characters.
bool is_file_line(const std::string& line);

// The size recorded for a file of bytes on disk (never the missing mark).
uint32_t entry_size(uint64_t bytes);

}  // namespace pellox
