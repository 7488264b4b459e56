// Reading a listing into the file table: the three line sources (text
// listings, WME record listings, the shared WC3.x file database) and the line
// grammar that turns lines into file and comment entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/record.h"

#include "filebase/listing.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

struct AreaWork;

// The records of the binary listings (little-endian numbers; a counted text
// is a length byte and the characters).
//
// WME record listing "filearea.N": one record per listing line.
namespace wme_listing {
inline constexpr Field kName{0, 22};  // file name, zero-terminated; empty in a continuation record
inline constexpr Field kText{22, 80}; // description text, zero-terminated
inline constexpr Field kFields[] = {kName, kText};
inline constexpr size_t kSize = 102;
static_assert(fields_cover(kFields, kSize));
}  // namespace wme_listing

// WC3.x file database "allfiles.dat": the files of every area.
namespace wc3x_database {
inline constexpr Field kStatus{0, 4};         // 32-bit; records where it is not 0 are passed over
inline constexpr Field kUnread1{4, 4};
inline constexpr Field kName{8, 40};          // file name, counted
inline constexpr Field kUploader{48, 26};     // uploader's name, counted
inline constexpr Field kDescription{74, 65};  // counted
inline constexpr Field kDownloads{139, 2};    // download count, 16-bit
inline constexpr Field kUnread2{141, 2};
inline constexpr Field kArea{143, 2};         // area number, 16-bit
inline constexpr Field kUnread3{145, 152};
inline constexpr Field kFields[] = {kStatus,    kUnread1,  kName, kUploader, kDescription,
                                    kDownloads, kUnread2, kArea, kUnread3};
inline constexpr size_t kSize = 297;
static_assert(fields_cover(kFields, kSize));
}  // namespace wc3x_database

constexpr size_t WME_RECORD_SIZE = wme_listing::kSize;
constexpr size_t WC3X_RECORD_SIZE = wc3x_database::kSize;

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

  // Handles one line as read.
  void feed(std::string line);
  // Finishes the pending entry at the end of the listing.
  void finish();

 private:
  void start_comment(const std::string& line);
  void start_file(std::string line);
  void append_continuation(std::string line);
  void finish_entry();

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
