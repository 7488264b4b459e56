// The seven area list readers and the walk's area list.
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

constexpr size_t kRbbsHeader = 251;
// Room of a QuickBBS line before its line end.
constexpr size_t kQbbsLineMax = 254;
constexpr size_t kNameMax = 80;

uint8_t byte_at(std::string_view rec, size_t off) {
  return off < rec.size() ? static_cast<uint8_t>(rec[off]) : 0;
}

uint16_t word_at(std::string_view rec, size_t off) {
  return static_cast<uint16_t>(byte_at(rec, off) | (byte_at(rec, off + 1) << 8));
}

// A counted string in a field of size bytes at off: the length byte, then at
// most size - 1 characters, however large the length byte is.
std::string counted_string(std::string_view rec, size_t off, size_t size) {
  if (off >= rec.size() || size == 0) return {};
  size_t len = std::min<size_t>(byte_at(rec, off), size - 1);
  return std::string(rec.substr(off + 1, std::min(len, rec.size() - off - 1)));
}

// A zero-terminated string filling a field of size bytes at off; a field
// without a zero byte is taken whole.
std::string zstring(std::string_view rec, size_t off, size_t size) {
  if (off >= rec.size()) return {};
  std::string_view field = rec.substr(off, size);
  size_t end = field.find('\0');
  return std::string(end == std::string_view::npos ? field : field.substr(0, end));
}

// The directory of an area: lower case, ending in a separator; empty stays empty.
std::string area_dir(std::string path) {
  if (!path.empty()) add_backslash(path);
  return path;
}

std::string directory_listing(const FileArea& area) { return area.path + "files.bbs"; }

bool is_line_end(char c) { return c == '\n'; }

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

size_t arealist_record_size(uint16_t type) {
  switch (type) {
    case BOARD_SBBS: return 253;
    case BOARD_PB: return 266;
    case BOARD_RA: return 126;
    case BOARD_RBBS: return 251;
    case BOARD_WME: return 429;
    case BOARD_WC3X: return 303;
    default: return 0;
  }
}

AreaListReader::AreaListReader(AreaListSettings settings) : s_(std::move(settings)) {
  file_name_ = join_path(s_.list_path, arealist_file(s_.list_type));
}

AreaListReader::OpenResult AreaListReader::open() {
  if (!file_.open(file_name_, platform::Access::Read, platform::Share::DenyWrite,
                  s_.list_type == BOARD_QBBS)) {
    return OPEN_FAILED;
  }
  errno = 0;
  std::string contents = file_.read_all();
  // A short read with errno set is a read error, not the end of the file.
  if (errno != 0) {
    int err = errno;
    file_.close();
    errno = err;
    return READ_FAILED;
  }
  load(std::move(contents));
  return OPEN_OK;
}

void AreaListReader::load(std::string contents) {
  data_ = std::move(contents);
  pos_ = 0;
  number_ = 0;
  ended_ = false;
  count_areas();
  // The first area record follows the RoboBBS header.
  if (s_.list_type == BOARD_RBBS) {
    if (!data_.empty() && data_.size() < kRbbsHeader) {
      report(0, "\"%s\": Header record is incomplete (%zu of %zu bytes) - no areas!", file_name_.c_str(),
             data_.size(), kRbbsHeader);
    }
    pos_ = std::min(kRbbsHeader, data_.size());
  }
}

void AreaListReader::close() {
  file_.close();
  data_.clear();
  pos_ = 0;
  ended_ = true;
}

void AreaListReader::count_areas() {
  counted_ = 0;
  if (s_.list_type == BOARD_QBBS) {
    counted_ = static_cast<unsigned>(std::count_if(data_.begin(), data_.end(), is_line_end));
    return;
  }
  size_t rec = arealist_record_size(s_.list_type);
  if (rec == 0) return;
  size_t start = s_.list_type == BOARD_RBBS ? kRbbsHeader : 0;
  for (size_t off = start; off + rec <= data_.size(); off += rec) {
    std::string_view r = std::string_view(data_).substr(off, rec);
    bool used = false;
    switch (s_.list_type) {
      case BOARD_SBBS: used = byte_at(r, 61) != 0; break;
      case BOARD_PB: used = byte_at(r, 160) != 0; break;
      case BOARD_RA: used = byte_at(r, 32) != 0; break;
      case BOARD_RBBS: used = byte_at(r, 49) != 0; break;
      case BOARD_WME: used = byte_at(r, 0) != 0; break;
      case BOARD_WC3X: used = byte_at(r, 0) != 0; break;
      default: break;
    }
    if (used) ++counted_;
  }
}

void AreaListReader::extra_listing_rule(FileArea& area) const {
  if (!s_.extra_list_path.empty() && s_.extra_type == BOARD_NONE) {
    std::string extra = s_.extra_list_path + strfmt("files.%u", area.number);
    if (platform::is_file(extra)) {
      area.listing = lower_path(extra);
      area.cdrom = 1;
      return;
    }
  }
  area.listing = directory_listing(area);
}

bool AreaListReader::read_binary(FileArea& area) {
  size_t rec_size = arealist_record_size(s_.list_type);
  if (rec_size == 0 || pos_ >= data_.size()) return false;
  if (data_.size() - pos_ < rec_size) {
    report(0, "\"%s\": Record no.%u is incomplete (%zu of %zu bytes) - ignored!", file_name_.c_str(),
           area.number, data_.size() - pos_, rec_size);
    pos_ = data_.size();
    return false;
  }
  std::string_view r = std::string_view(data_).substr(pos_, rec_size);
  pos_ += rec_size;

  switch (s_.list_type) {
    case BOARD_SBBS: {
      area.name = counted_string(r, 0, 61);
      area.path = area_dir(counted_string(r, 61, 80));
      area.level = word_at(r, 141);
      area.attribute = byte_at(r, 154);
      std::string listing = counted_string(r, 155, 98);
      if (!listing.empty() && listing[0] != '*') {
        area.listing = listing;
        area.cdrom = 1;
      } else {
        area.listing = directory_listing(area);
      }
      break;
    }
    case BOARD_PB:
      area.name = zstring(r, 0, 80);
      area.listing = zstring(r, 80, 80);
      area.path = area_dir(zstring(r, 160, 80));
      area.level = word_at(r, 240);
      area.cdrom = byte_at(r, 246);
      break;
    case BOARD_RA:
      area.name = counted_string(r, 0, 32);
      area.path = area_dir(counted_string(r, 32, 82));
      area.level = word_at(r, 114);
      if (!area.path.empty()) extra_listing_rule(area);
      break;
    case BOARD_RBBS: {
      area.name = counted_string(r, 0, 47);
      area.level = byte_at(r, 47);
      std::string dir = counted_string(r, 49, 202);
      size_t semi = dir.find(';');
      if (semi == std::string::npos) {
        area.path = area_dir(dir);
        area.listing = directory_listing(area);
      } else {
        area.path = area_dir(dir.substr(0, semi));
        area.listing = s_.extra_list_path + "files." + dir.substr(semi + 1);
        area.cdrom = 1;
      }
      break;
    }
    case BOARD_WME:
      area.name = zstring(r, 0, 82);
      if (!area.name.empty()) {
        area.path = area_dir(zstring(r, 82, 41));
        area.level = word_at(r, 123);
        area.listing = s_.extra_list_path + strfmt("filearea.%u", area.number);
      }
      break;
    case BOARD_WC3X:
      area.name = counted_string(r, 0, 31);
      if (!area.name.empty()) {
        area.path = area_dir(counted_string(r, 31, 272));
        area.listing = s_.bbs_type == BOARD_WC3X ? join_path(s_.workpath, "allfiles.dat")
                                                 : directory_listing(area);
      }
      break;
    default:
      return false;
  }
  return true;
}

bool AreaListReader::read_qbbs(FileArea& area) {
  std::string line;
  for (;;) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    if (end == std::string::npos) end = data_.size();
    line = data_.substr(pos_, end - pos_);
    pos_ = end < data_.size() ? end + 1 : end;
    if (line.size() > kQbbsLineMax) {
      line.resize(kQbbsLineMax);
      report(0, "\"%s\": Line too long - truncated!", file_name_.c_str());
    }
    trim(line);
    if (!line.empty()) break;
  }

  // Up to four blank-separated words: directory, level, name, listing. As a
  // formatted scan would, a level that is not a number ends the line there.
  std::string words[4];
  size_t count = 0;
  for (size_t i = 0; i < line.size() && count < 4;) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words[count++] = line.substr(start, i - start);
  }
  area.path = area_dir(words[0]);
  if (count >= 2) {
    const std::string& w = words[1];
    size_t i = (w[0] == '+') ? 1 : 0;
    if (i < w.size() && w[i] >= '0' && w[i] <= '9') {
      unsigned long level = 0;
      for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
        level = std::min<unsigned long>(level * 10 + static_cast<unsigned>(w[i] - '0'), 0xFFFF);
      }
      area.level = static_cast<uint16_t>(level);
    } else {
      count = 1;
    }
  }
  if (count >= 3) {
    area.name = words[2];
    replace_char(area.name, '_', ' ');
  } else {
    area.name = strfmt("Area no.%u: Area tag missing!", area.number);
  }
  if (count >= 4) {
    area.listing = words[3];
  } else {
    extra_listing_rule(area);
  }
  return true;
}

bool AreaListReader::read_record(FileArea& area) {
  return s_.list_type == BOARD_QBBS ? read_qbbs(area) : read_binary(area);
}

void AreaListReader::board_listing(FileArea& area) const {
  switch (s_.bbs_type) {
    case BOARD_SBBS:
    case BOARD_QBBS:
    case BOARD_PB:
      if (s_.list_type != BOARD_SBBS && s_.list_type != BOARD_QBBS && s_.list_type != BOARD_PB) {
        area.listing = directory_listing(area);
      }
      break;
    case BOARD_RA:
    case BOARD_RBBS:
      extra_listing_rule(area);
      break;
    case BOARD_WME:
      area.listing = lower_path(s_.list_path + strfmt("filearea.%u", area.number));
      break;
    default:
      break;
  }
}

bool AreaListReader::next(FileArea& area) {
  if (ended_) return false;
  for (;;) {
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
    if (!area.path.empty()) break;
  }
  if (s_.bbs_type != s_.list_type) board_listing(area);
  return true;
}

// ---- the walk's area list ----------------------------------------------------

namespace {

std::unique_ptr<AreaListReader> g_list;
Rallye g_total_rallye;
bool g_total_open = false;

}  // namespace

void open_arealist() {
  AreaListSettings settings = AreaListSettings::from_config();
  g_list = std::make_unique<AreaListReader>(settings);
  const std::string& name = g_list->file_name();
  switch (g_list->open()) {
    case AreaListReader::OPEN_OK: break;
    case AreaListReader::OPEN_FAILED: fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", name.c_str());
    case AreaListReader::READ_FAILED: fatal_exit(2, "Can't read \"%s\"! Error no.%i: %s", name.c_str());
  }
  report(2, "Using listfile \"%s\" (%s-type).", name.c_str(), board_name(settings.list_type));
  if (cfg().system.text_window) {
    if (rallye_open(g_total_rallye, colour::white, colour::cyan, colour::yellow, 2, 2, 75) != 0) {
      fail_at(3, "%s: Out of memory!", "open_arealist(): totalrallye.open", "source\\arealist", __LINE__);
    }
    window_title(g_total_rallye, colour::black, colour::light_grey, "Listfile \"%-12s\" (%s-type): %i areas total",
                 arealist_file(settings.list_type), board_name(settings.list_type),
                 static_cast<int>(g_list->counted()));
    g_total_open = true;
  }
}

bool next_area() {
  if (!g_list) return false;
  FileArea& area = current_area();
  if (!g_list->next(area)) return false;
  if (g_total_open) {
    // A list may hold more areas than it counted (a last line without a line
    // end), or none at all: the bar never divides by 0 nor passes 100.
    unsigned counted = g_list->counted();
    unsigned percent = counted == 0 ? 100 : std::min(100u, area.number * 100u / counted);
    rallye_set(g_total_rallye, static_cast<int>(percent));
  }
  return true;
}

void close_arealist() {
  if (g_list) g_list->close();
  g_list.reset();
  if (g_total_open) rallye_close(g_total_rallye);
  g_total_open = false;
}

}  // namespace pellox
