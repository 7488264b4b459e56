#include "install/extract.h"

#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "base/text.h"
#include "install/arj_header.h"
#include "install/crc32.h"
#include "install/decoder.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox::install {

namespace {

// Ends the extraction: the archive cannot be read any further.
struct Fatal {
  std::string text;
};

// The archive's bytes from one entry, bounded by its compressed size. A file
// that ends before is remembered: that is a read error, not damaged codes.
class EntrySource : public ByteSource {
 public:
  EntrySource(platform::File& file, uint64_t size) : file_(file), left_(size) {}
  size_t pull(uint8_t* buf, size_t max) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, left_));
    if (want == 0) return 0;
    const size_t got = file_.read(buf, want);
    left_ -= got;
    return got;
  }

 private:
  platform::File& file_;
  uint64_t left_;
};

bool native_host(uint8_t host) { return host == HOST_MSDOS || host == HOST_UNIX; }

// Why a stored name may not be written: absolute, a drive, or climbing out.
// On success parts holds its directory components and the file name.
bool split_safe(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return false;
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += name[i];
    }
  }
  return !parts.empty();
}

// The time stamp of a header: MS-DOS date and time, except that arj on Unix
// stores the Unix time.
time_t to_time(const ArjHeader& h) {
  if (h.host_os == HOST_UNIX) return static_cast<time_t>(h.time_stamp);
  const DosTime t = dos_time(h.time_stamp);
  struct tm tm{};
  tm.tm_year = static_cast<int>(t.year) - 1900;
  tm.tm_mon = static_cast<int>(t.month) - 1;
  tm.tm_mday = static_cast<int>(t.day);
  tm.tm_hour = static_cast<int>(t.hour);
  tm.tm_min = static_cast<int>(t.minute);
  tm.tm_sec = static_cast<int>(t.second);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

class Extractor {
 public:
  Extractor(std::string_view archive, std::string_view destination, const ExtractOptions& options)
      : archive_(archive), destination_(destination), opt_(options) {}

  void run(ExtractResult& result);

 private:
  const char* t(Msg m) const { return text(opt_.lang, m); }
  void say(const std::string& s) const {
    if (opt_.print) opt_.print(s);
  }
  [[noreturn]] void fatal(Msg m) const { throw Fatal{t(m)}; }
  void read_exact(void* buf, size_t n) {
    if (file_.read(buf, n) != n) fatal(Msg::CantRead);
  }
  bool read_header(bool main, ArjHeader& h);
  void skip_extended_headers();
  void extract_entry(const ArjHeader& h, ExtractResult& result);
  // Prints the reason, then "Skipped", and counts the error.
  void skip(const std::string& reason, const std::string& name, ExtractResult& result) const {
    say(reason);
    say(strfmt(t(Msg::Skipped), name.c_str()));
    ++result.errors;
  }

  std::string archive_;
  std::string destination_;
  const ExtractOptions& opt_;
  platform::File file_;
  platform::Dir root_;
  unsigned spinner_ = 0;
};

bool Extractor::read_header(bool main, ArjHeader& h) {
  uint8_t id_size[block::kSize];
  read_exact(id_size, sizeof id_size);
  if (get16(id_size, block::kId) != kHeaderId) {
    if (main) throw Fatal{strfmt(t(Msg::NotInstallArchive), archive_.c_str())};
    fatal(Msg::BadHeader);
  }
  const size_t size = get16(id_size, block::kBasicSize);
  if (size == 0) {
    if (main) fatal(Msg::BadComment);
    return false;
  }
  if (size > kMaxBasicHeader) fatal(Msg::BadHeader);
  uint8_t basic[kMaxBasicHeader + 4];
  read_exact(basic, size + 4);
  const uint32_t stored = get32(basic, size);
  if (crc32_of(basic, size) != stored) fatal(Msg::HeaderCrc);
  if (!parse_basic_header(std::span<const uint8_t>(basic, size), h)) fatal(Msg::BadHeader);
  if (!native_host(h.host_os)) {
    for (char& c : h.name) c = static_cast<char>(c & 0x7F);
    for (char& c : h.comment) c = static_cast<char>(c & 0x7F);
  }
  if (h.flags & FLAG_PATHSYM) replace_char(h.name, '/', '\\');
  skip_extended_headers();
  return true;
}

void Extractor::skip_extended_headers() {
  for (;;) {
    uint8_t size_bytes[2];
    read_exact(size_bytes, 2);
    const size_t size = get16(size_bytes, 0);
    if (size == 0) return;
    // Each extended header takes at least 6 bytes of the file, so a chain of
    // them ends at the end of the file at the latest.
    if (!file_.seek(file_.tell() + static_cast<int64_t>(size) + 4)) fatal(Msg::CantRead);
  }
}

void Extractor::run(ExtractResult& result) {
  say(strfmt(t(Msg::Processing), archive_.c_str()));
  if (!file_.open(archive_, platform::Access::Read, platform::Share::DenyWrite, false))
    throw Fatal{strfmt(t(Msg::CantOpen), archive_.c_str())};
  if (!root_.open(destination_)) throw Fatal{strfmt(t(Msg::CantOpen), destination_.c_str())};

  // The main header may follow a self-extracting stub.
  std::vector<uint8_t> head(kMainHeaderSearch + 2 + 2 + kMaxBasicHeader + 4);
  head.resize(file_.read(head.data(), head.size()));
  const auto main_at = find_main_header(head);
  if (!main_at) throw Fatal{strfmt(t(Msg::NotInstallArchive), archive_.c_str())};
  if (!file_.seek(static_cast<int64_t>(*main_at))) fatal(Msg::CantRead);

  ArjHeader main;
  read_header(true, main);
  DosTime c = dos_time(main.time_stamp);
  if (main.host_os == HOST_UNIX) {
    const time_t when = to_time(main);
    struct tm tm{};
    localtime_r(&when, &tm);
    c = DosTime{static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec)};
  }
  const char* date_form = opt_.lang == Lang::German ? "%02u.%02u.%04u %02u:%02u:%02u" : "%02u-%02u-%04u %02u:%02u:%02u";
  say(strfmt(t(Msg::ArchiveCreated), strfmt(date_form, c.day, c.month, c.year, c.hour, c.minute, c.second).c_str()));

  ArjHeader h;
  while (read_header(false, h)) {
    const int64_t data_start = file_.tell();
    extract_entry(h, result);
    if (!file_.seek(data_start + static_cast<int64_t>(h.compressed))) fatal(Msg::CantRead);
  }
}

void Extractor::extract_entry(const ArjHeader& h, ExtractResult& result) {
  const bool native = native_host(h.host_os);
  if (h.min_version >= 4) return skip(strfmt(t(Msg::VersionNotSupported), h.min_version), h.name, result);
  if (h.flags & FLAG_GARBLED) return skip(t(Msg::Encrypted), h.name, result);
  if (h.method > 4 || (h.method == 4 && h.archiver_version == 1))
    return skip(strfmt(t(Msg::MethodNotSupported), h.method), h.name, result);
  if (h.file_type > 1) return skip(strfmt(t(Msg::TypeNotSupported), h.file_type), h.name, result);

  std::vector<std::string> parts;
  if (!split_safe(h.name, parts)) return skip(t(Msg::UnsafePath), h.name, result);
  if (!native)
    for (auto& p : parts) p = to_upper(p);

  // Directories one level after another, never through a symbolic link.
  platform::Dir dir;
  const platform::Dir* at = &root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    platform::Dir sub;
    if (!sub.open_sub(*at, parts[i], true)) {
      const int e = errno;
      return skip(strfmt(t(Msg::CantMakeDir), e, platform::errno_text(e).c_str()), h.name, result);
    }
    dir = std::move(sub);
    at = &dir;
  }
  const std::string& leaf = parts.back();
  if (at->kind(leaf) != platform::Dir::Kind::Missing)
    return skip(strfmt(t(Msg::AlreadyExists), h.name.c_str()), h.name, result);

  // A small entry may claim a huge size: check it before writing anything.
  uint64_t free_bytes = 0;
  if (h.original > opt_.size_limit || (at->free_space(free_bytes) && h.original > free_bytes)) fatal(Msg::CantWrite);

  platform::File out;
  if (!at->create_file(leaf, out)) {
    say(strfmt(t(Msg::CantOpen), (at->host() + leaf).c_str()));
    say("\n\r");
    ++result.errors;
    return;
  }
  say(strfmt(t(Msg::Defrosting), to_lower(h.name).c_str()) +
      (!native && h.file_type == 0 ? t(Msg::BinaryFile) : "") + "  ");

  EntrySource source(file_, h.compressed);
  std::unique_ptr<Decoder> decoder = make_decoder(h.method, source, h.compressed, h.original);
  const bool text = h.file_type == 1;
  const bool strip = text && !native;
  const bool crlf = text && h.host_os != HOST_UNIX;
  Crc32 crc;
  std::vector<uint8_t> block(26624);
  std::string converted;
  bool after_cr = false;
  static const char kSpinner[4] = {'|', '/', '-', '\\'};
  auto discard = [&] {
    (void)out.close();  // the partial file is removed next
    (void)at->remove_file(leaf);  // clean-up after a failure that is reported
  };
  while (!decoder->done()) {
    say(strfmt("(%c)\b\b\b", kSpinner[spinner_++ & 3]));
    const size_t n = decoder->read(block.data(), block.size());
    if (n == 0) break;
    crc.update(block.data(), n);
    converted.clear();
    for (size_t i = 0; i < n; ++i) {
      char ch = static_cast<char>(strip ? block[i] & 0x7F : block[i]);
      // DOS text mode: a line feed becomes CR LF; one already after a CR stays.
      if (crlf && ch == '\n' && !after_cr) converted += '\r';
      after_cr = ch == '\r';
      converted += ch;
    }
    if (!out.write(converted)) {
      discard();
      fatal(Msg::CantWrite);
    }
  }
  switch (decoder->error()) {
    case DecodeError::None: break;
    case DecodeError::BadTable: discard(); fatal(Msg::BadHuffman);
    case DecodeError::PastEnd: discard(); fatal(Msg::CantRead);
    case DecodeError::Corrupt:
      discard();
      say(t(Msg::CrcError));
      ++result.errors;
      return;
  }
  bool ok = out.set_mtime(to_time(h));
  (void)ok;  // a time stamp that cannot be set does not spoil the file
  // the mode, like the time stamp, does not spoil the file
  if (h.host_os == HOST_UNIX) (void)out.set_mode(h.access_mode);
  // the attributes, like the time stamp, do not spoil the file
  else if (h.host_os == HOST_MSDOS) (void)out.set_dos_attrib(static_cast<uint8_t>(h.access_mode & 0x27));
  if (!out.close()) {
    (void)at->remove_file(leaf);  // clean-up after a failure that is reported
    fatal(Msg::CantWrite);
  }
  if (crc.value() == h.crc) {
    say(t(Msg::CrcOk));
  } else {
    (void)at->remove_file(leaf);  // clean-up after a failure that is reported
    say(t(Msg::CrcError));
    ++result.errors;
  }
}

}  // namespace

ExtractResult extract_archive(std::string_view archive, std::string_view destination, const ExtractOptions& options) {
  ExtractResult result;
  Extractor x(archive, destination, options);
  try {
    x.run(result);
  } catch (const Fatal& f) {
    result.fatal = true;
    result.fatal_text = f.text;
    ++result.errors;
  } catch (const std::bad_alloc&) {
    result.fatal = true;
    result.fatal_text = text(options.lang, Msg::OutOfMemory);
    ++result.errors;
  }
  return result;
}

}  // namespace pellox::install
