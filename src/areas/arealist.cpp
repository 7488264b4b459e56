// The area list readers and the walk's area list.
#include "areas/arealist.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/console.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// Room of a QuickBBS line before its line end.
constexpr size_t kQbbsLineMax = 254;
// Longest area name kept; next cuts longer names to this length.
constexpr size_t kNameMax = 80;

// The directory of an area: lower case, ending in a separator; empty stays empty.
std::string area_dir(std::string path) {
  // Only the separator is added here; next lower-cases the path afterwards.
  if (!path.empty()) add_backslash(path);
  return path;
}

// The path already ends in its separator, so the name is simply appended.
std::string directory_listing(const FileArea& area) { return area.path + "files.bbs"; }

bool is_line_end(char c) { return c == '\n'; }

// The extra listing rule: files.N under EXTRALISTPATH makes a CD-ROM area,
// unless an extra listing type is set; otherwise files.bbs in the directory.
void extra_listing_rule(const AreaListSettings& s, FileArea& area) {
  // The area number is appended to EXTRALISTPATH as it stands: area 12 looks for that path plus
  // "files.12".
  if (!s.extra_list_path.empty() && s.extra_type == BOARD_NONE) {
    std::string extra = s.extra_list_path + strfmt("files.%u", area.number);
    if (platform::is_file(extra)) {
      area.listing = lower_path(extra);
      area.cdrom = 1;
      return;
    }
  }
  area.listing = directory_listing(area);
}

// ---- one reader per binary record layout ---------------------------------------

void read_sbbs(const AreaListSettings&, std::string_view r, FileArea& area) {
  using namespace arealist::sbbs;
  area.name = get_counted(r, kName);
  area.path = area_dir(get_counted(r, kPath));
  area.level = get16(r, kLevel);
  area.attribute = get8(r, kAttribute);
  std::string listing = get_counted(r, kListing);
  // An empty listing field, or one starting with "*", means the listing in the area directory.
  if (!listing.empty() && listing[0] != '*') {
    area.listing = listing;
    area.cdrom = 1;
  } else {
    area.listing = directory_listing(area);
  }
}

void read_pb(const AreaListSettings&, std::string_view r, FileArea& area) {
  using namespace arealist::pb;
  area.name = get_text(r, kName);
  area.listing = get_text(r, kListing);
  area.path = area_dir(get_text(r, kPath));
  area.level = get16(r, kLevel);
  // The record's own byte sets the CD-ROM mark.
  area.cdrom = get8(r, kCdrom);
}

void read_ra(const AreaListSettings& s, std::string_view r, FileArea& area) {
  using namespace arealist::ra;
  area.name = get_counted(r, kName);
  area.path = area_dir(get_counted(r, kPath));
  area.level = get16(r, kLevel);
  // Areas without a directory get no listing, since next skips them anyway.
  if (!area.path.empty()) extra_listing_rule(s, area);
}

void read_rbbs(const AreaListSettings& s, std::string_view r, FileArea& area) {
  using namespace arealist::rbbs;
  area.name = get_counted(r, kName);
  area.level = get8(r, kLevel);
  std::string dir = get_counted(r, kDir);
  // A directory field "dir;7" means directory "dir" with the listing "files.7" under the extra
  // list path.
  size_t semi = dir.find(';');
  if (semi == std::string::npos) {
    area.path = area_dir(dir);
    area.listing = directory_listing(area);
  } else {
    area.path = area_dir(dir.substr(0, semi));
    area.listing = s.extra_list_path + "files." + dir.substr(semi + 1);
    area.cdrom = 1;
  }
}

void read_wme(const AreaListSettings& s, std::string_view r, FileArea& area) {
  using namespace arealist::wme;
  area.name = get_text(r, kName);
  // An unused record keeps an empty path, so next skips it.
  if (area.name.empty()) return;
  area.path = area_dir(get_text(r, kPath));
  area.level = get16(r, kLevel);
  area.listing = s.extra_list_path + strfmt("filearea.%u", area.number);
}

void read_wc3x(const AreaListSettings& s, std::string_view r, FileArea& area) {
  using namespace arealist::wc3x;
  area.name = get_counted(r, kName);
  if (area.name.empty()) return;
  area.path = area_dir(get_counted(r, kPath));
  const BoardTraits& bbs = board_traits(s.bbs_type);
  // Boards that keep descriptions in a database point every area at the one database file in the
  // work path.
  area.listing = bbs.listing == ListingKind::Database ? join_path(s.workpath, bbs.database_file)
                                                      : directory_listing(area);
}

// How each board's area list is read: the one place that picks a reader by
// board type. A list without a record size is a text list of one area per line.
struct AreaListFormat {
  BoardType type;
  size_t header;  // bytes before the first record
  size_t record;  // record size; 0 for a text list
  Field used;     // a first byte other than 0 marks a used record
  void (*read)(const AreaListSettings&, std::string_view, FileArea&);
};

// Board types missing from this table have no format, and such a list yields no areas. The entry
// without a record size or reader is the text list.
constexpr AreaListFormat kFormats[] = {
    {BOARD_SBBS, 0, arealist::sbbs::kSize, arealist::sbbs::kUsed, read_sbbs},
    {BOARD_QBBS, 0, 0, {0, 0}, nullptr},
    {BOARD_PB, 0, arealist::pb::kSize, arealist::pb::kUsed, read_pb},
    {BOARD_RA, 0, arealist::ra::kSize, arealist::ra::kUsed, read_ra},
    {BOARD_RBBS, arealist::rbbs::kHeaderSize, arealist::rbbs::kSize, arealist::rbbs::kUsed, read_rbbs},
    {BOARD_WME, 0, arealist::wme::kSize, arealist::wme::kUsed, read_wme},
    {BOARD_WC3X, 0, arealist::wc3x::kSize, arealist::wc3x::kUsed, read_wc3x},
};

const AreaListFormat* format_of(uint16_t type) {
  for (const AreaListFormat& f : kFormats)
    if (f.type == type) return &f;
  return nullptr;
}

// An unknown type counts as binary; read_binary then finds no format and ends the list.
bool is_text_list(uint16_t type) {
  const AreaListFormat* f = format_of(type);
  return f && f->record == 0;
}

}  // namespace

AreaListSettings AreaListSettings::from_config() {
  const Config& c = cfg();
  AreaListSettings s;
  s.list_type = c.system.area_list_type;
  s.bbs_type = c.system.bbs_type;
  s.list_path = c.system.area_list_path;
  s.extra_list_path = c.maint.extra_list_path;
  s.extra_type = c.maint.extra_area_file_type;
  s.workpath = run_state().workpath;
  return s;
}

AreaListReader::AreaListReader(AreaListSettings settings) : s_(std::move(settings)) {
  file_name_ = join_path(s_.list_path, arealist_file(s_.list_type));
}

// Text mode is used only for a text list.
AreaListReader::OpenResult AreaListReader::open() {
  if (!file_.open(file_name_, platform::Access::Read, platform::Share::DenyWrite, is_text_list(s_.list_type))) {
    return OPEN_FAILED;
  }
  // errno is cleared first, so a value set afterwards can only come from the read.
  errno = 0;
  std::string contents = file_.read_all();
  // A short read with errno set is a read error, not the end of the file.
  if (errno != 0) {
    int err = errno;
    (void)file_.close();  // the read failed already and is reported with its errno
    errno = err;
    return READ_FAILED;
  }
  load(std::move(contents));
  return OPEN_OK;
}

// Resets the cursor, the area numbers and the end mark, so the same reader can load other
// contents.
void AreaListReader::load(std::string contents) {
  data_ = std::move(contents);
  pos_ = 0;
  number_ = 0;
  ended_ = false;
  count_areas();
  // The first area record follows the header record.
  const AreaListFormat* f = format_of(s_.list_type);
  // A header shorter than its size leaves no records and is reported unless the file is empty: a
  // 60-byte file with a 100-byte header gives no areas.
  if (f && f->header > 0) {
    if (!data_.empty() && data_.size() < f->header) {
      report(0, "\"%s\": Header record is incomplete (%zu of %zu bytes) - no areas!", file_name_.c_str(),
             data_.size(), f->header);
    }
    pos_ = std::min(f->header, data_.size());
  }
}

// After close, next returns false until load runs again.
void AreaListReader::close() {
  (void)file_.close();  // read only here: closing loses nothing
  data_.clear();
  pos_ = 0;
  ended_ = true;
}

void AreaListReader::count_areas() {
  counted_ = 0;
  const AreaListFormat* f = format_of(s_.list_type);
  if (!f) return;
  // A text list counts line feeds, so a last line without one is not counted; binary lists count
  // complete records whose used byte is not 0.
  if (f->record == 0) {
    counted_ = static_cast<unsigned>(std::count_if(data_.begin(), data_.end(), is_line_end));
    return;
  }
  for (size_t off = f->header; off + f->record <= data_.size(); off += f->record) {
    std::string_view r = std::string_view(data_).substr(off, f->record);
    if (get8(r, f->used) != 0) ++counted_;
  }
}

bool AreaListReader::read_binary(FileArea& area) {
  const AreaListFormat* f = format_of(s_.list_type);
  if (!f || f->record == 0 || pos_ >= data_.size()) return false;
  const size_t rec_size = f->record;
  // A trailing partial record is reported under the number it would have had, and reading ends
  // there.
  if (data_.size() - pos_ < rec_size) {
    report(0, "\"%s\": Record no.%u is incomplete (%zu of %zu bytes) - ignored!", file_name_.c_str(),
           area.number, data_.size() - pos_, rec_size);
    pos_ = data_.size();
    return false;
  }
  std::string_view r = std::string_view(data_).substr(pos_, rec_size);
  pos_ += rec_size;
  f->read(s_, r, area);
  return true;
}

bool AreaListReader::read_qbbs(FileArea& area) {
  std::string line;
  for (;;) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    if (end == std::string::npos) end = data_.size();
    line = data_.substr(pos_, end - pos_);
    // The cursor moves past the line feed; a last line without one ends at the end of the data.
    pos_ = end < data_.size() ? end + 1 : end;
    if (line.size() > kQbbsLineMax) {
      line.resize(kQbbsLineMax);
      report_event("\"%s\": Line too long - truncated!", file_name_.c_str());
    }
    // Lines that are blank once trimmed are skipped.
    trim(line);
    if (!line.empty()) break;
  }

  // Up to four blank-separated words: directory, level, name, listing. As a
  // formatted scan would, a level that is not a number ends the line there.
  std::string words[4];
  size_t count = 0;
  // Words past the fourth are ignored; the line is not empty, so it holds at least one word.
  for (size_t i = 0; i < line.size() && count < 4;) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words[count++] = line.substr(start, i - start);
  }
  area.path = area_dir(words[0]);
  if (count >= 2) {
    const std::string& w = words[1];
    // An optional "+" may precede the digits. The value stops at the first non-digit and is
    // capped: "+12x" gives 12, and "70000" gives 65535.
    size_t i = (w[0] == '+') ? 1 : 0;
    if (i < w.size() && w[i] >= '0' && w[i] <= '9') {
      unsigned long level = 0;
      for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
        level = std::min<unsigned long>(level * 10 + static_cast<unsigned>(w[i] - '0'), 0xFFFF);
      }
      area.level = static_cast<uint16_t>(level);
    } else {
      // Without a number, the name and the listing count as missing, so the area gets a
      // placeholder name and the extra listing rule.
      count = 1;
    }
  }
  if (count >= 3) {
    area.name = words[2];
    // Underscores in the name stand for blanks.
    replace_char(area.name, '_', ' ');
  } else {
    area.name = strfmt("Area no.%u: Area tag missing!", area.number);
  }
  if (count >= 4) {
    area.listing = words[3];
  } else {
    extra_listing_rule(s_, area);
  }
  return true;
}

bool AreaListReader::read_record(FileArea& area) {
  return is_text_list(s_.list_type) ? read_qbbs(area) : read_binary(area);
}

// Used when the list comes from a board type other than the one the listings belong to; Keep
// leaves the listing that the reader set.
void AreaListReader::foreign_listing(FileArea& area) const {
  switch (board_traits(s_.bbs_type).foreign) {
    case ForeignListing::FilesBbs:
      // The directory listing replaces the reader's listing unless the list type names its own.
      if (!board_traits(s_.list_type).list_names_listing) area.listing = directory_listing(area);
      break;
    case ForeignListing::ExtraRule: extra_listing_rule(s_, area); break;
    case ForeignListing::NumberedFile:
      area.listing = lower_path(s_.list_path + strfmt("filearea.%u", area.number));
      break;
    case ForeignListing::Keep: break;
  }
}

bool AreaListReader::next(FileArea& area) {
  if (ended_) return false;
  for (;;) {
    // Each record read, skipped ones included, takes the next number, so numbers follow record
    // positions; the level stays NO_LEVEL unless the reader sets one.
    area = FileArea{};
    area.number = ++number_;
    area.level = NO_LEVEL;
    if (!read_record(area)) {
      ended_ = true;
      return false;
    }
    area.path = lower_path(area.path);
    area.listing = lower_path(area.listing);
    if (area.name.size() > kNameMax) area.name.resize(kNameMax);
    // Records without a directory are skipped and read past.
    if (!area.path.empty()) break;
  }
  if (s_.bbs_type != s_.list_type) foreign_listing(area);
  return true;
}

// ---- the walk's area list ----------------------------------------------------

void WalkAreaList::open() {
  // Either open failure ends the run with exit class 2.
  AreaListSettings settings = AreaListSettings::from_config();
  list_ = std::make_unique<AreaListReader>(settings);
  const std::string& name = list_->file_name();
  switch (list_->open()) {
    case AreaListReader::OPEN_OK: break;
    case AreaListReader::OPEN_FAILED: fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", name.c_str());
    case AreaListReader::READ_FAILED: fatal_exit(2, "Can't read \"%s\"! Error no.%i: %s", name.c_str());
  }
  report(2, "Using listfile \"%s\" (%s-type).", name.c_str(), board_name(settings.list_type));
  // The progress window shows the counted total, which may differ from the number of areas
  // actually read.
  if (cfg().system.text_window) {
    if (rallye_open(total_, colour::white, colour::cyan, colour::yellow, 2, 2, 75) != 0) {
      fail_at(3, "%s: Out of memory!", "open_arealist(): totalrallye.open", "source\\arealist", __LINE__);
    }
    window_title(total_, colour::black, colour::light_grey, "Listfile \"%-12s\" (%s-type): %i areas total",
                 arealist_file(settings.list_type), board_name(settings.list_type),
                 static_cast<int>(list_->counted()));
    total_open_ = true;
  }
}

bool WalkAreaList::next(FileArea& area) {
  if (!list_) return false;
  if (!list_->next(area)) return false;
  if (total_open_) {
    // A list may hold more areas than it counted (a last line without a line
    // end), or none at all: the bar never divides by 0 nor passes 100.
    unsigned counted = list_->counted();
    // Area 3 of 4 counted gives 75; area 5 of 4 is capped at 100, and a count of 0 shows 100.
    unsigned percent = counted == 0 ? 100 : std::min(100u, area.number * 100u / counted);
    rallye_set(total_, static_cast<int>(percent));
  }
  return true;
}

// A reader or window that was never opened is skipped, so close works without a prior open.
void WalkAreaList::close() {
  if (list_) list_->close();
  list_.reset();
  if (total_open_) rallye_close(total_);
  total_open_ = false;
}

}  // namespace pellox
