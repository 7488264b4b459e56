#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/dir.h"
#include "platform/fs.h"
#include "platform/internal.h"

namespace pellox::platform {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kWriteChunk = 65536;

#ifdef PELLOX_TEST_SEAMS
std::function<void(const std::string&)> g_commit_hook;
#endif

bool stamp_from(const struct stat& st, FileStamp& out) {
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool host_stamp(const std::string& host, FileStamp& out) {
  out = FileStamp{};
  struct stat st{};
  if (stat(host.c_str(), &st) == 0) return stamp_from(st, out);
  return errno == ENOENT;
}

std::string dir_of(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
}

// Unnamed temporary files need the file system's support and /proc to link
// them at commit.
bool unnamed_files_possible() {
  static const bool possible = access("/proc/self/fd", X_OK) == 0;
  return possible;
}

}  // namespace

bool lock_descriptor(int fd, Share share) {
  if (share == Share::None) return true;
  struct flock fl{};
  fl.l_type = share == Share::Exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) errno = EACCES;  // a sharing violation
  return false;
}

namespace {

// Writes n bytes, a write that puts down fewer bytes going on with the rest;
// host names the file for the test seam.
bool write_all(int fd, const char* p, size_t n, const std::string& host) {
  // The last line of the dry run's guard: a file opened for writing outside
  // the scratch directory is a shadow already, so this refuses only a write
  // through a descriptor opened for reading.
  if (n > 0 && dry_refuse("write", host)) {
    errno = EROFS;
    return false;
  }
  while (n > 0) {
    if (PELLOX_FAULT(Write, host)) return false;
    ssize_t w = ::write(fd, p, PELLOX_WRITE_PART(n));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 || PELLOX_FAULT_AFTER(Write)) return false;
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace


// a destructor has no one to tell; writers close and check first
File::~File() { (void)close(); }

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)close();  // a moved-over handle is dropped as the destructor would
    fd_ = o.fd_;
    text_ = o.text_;
    eof_ = o.eof_;
    ctrl_z_text_until_ = o.ctrl_z_text_until_;
    host_ = std::move(o.host_);
    rbuf_ = std::move(o.rbuf_);
    rpos_ = o.rpos_;
    wbuf_ = std::move(o.wbuf_);
    pos_ = o.pos_;
    o.fd_ = -1;
  }
  return *this;
}

bool stamp_of(std::string_view path, FileStamp& stamp) {
  auto h = host_path(path);
  if (!h) return false;
  return host_stamp(*h, stamp);
}

bool File::open(std::string_view path, Access access, Share share, bool text) {
  (void)close();  // reopening drops the old handle as the destructor would
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  auto h = host_path(path);
  if (!h) return false;
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_RDWR | O_CREAT; break;  // truncated after the lock is held
    case Access::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Access::Update: flags |= O_RDWR | O_CREAT; break;
  }
  // A shared lock needs a readable descriptor, an exclusive one a writable one.
  if (share == Share::DenyWrite && access == Access::Append) flags = (flags & ~O_WRONLY) | O_RDWR;
  if (share == Share::Exclusive && access == Access::Read) flags = (flags & ~O_RDONLY) | O_RDWR;
  // A dry run writes to the file's shadow in its scratch directory instead.
  if (access == Access::Read) {
    *h = dry_read_target(*h);
  } else if (dry_run() && !dry_inside_scratch(*h)) {
    const bool there = dry_exists(*h);
    if (access == Access::Create && there) {
      errno = EEXIST;
      return false;
    }
    if (access == Access::ReadWrite && !there) {
      errno = ENOENT;
      return false;
    }
    std::string shadow = dry_write_target(*h, access != Access::Write && access != Access::Create);
    if (shadow.empty()) return false;
    *h = shadow;
  }
  if ((flags & O_CREAT) && PELLOX_FAULT(Create, *h)) return false;
  int fd = ::open(h->c_str(), flags, 0666);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  if (!lock_descriptor(fd, share)) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  if (access == Access::Write && ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  if (flags & O_CREAT) cache_note_created(*h);
  adopt(fd, *h, text);
  if (access == Access::Append) pos_ = lseek(fd, 0, SEEK_END);
  return true;
}

void File::adopt(int fd, std::string host, bool text) {
  (void)close();  // the failed open is what is reported
  fd_ = fd;
  text_ = text;
  eof_ = false;
  ctrl_z_text_until_ = -1;
  host_ = std::move(host);
  rbuf_.clear();
  rpos_ = 0;
  wbuf_.clear();
  pos_ = 0;
}

bool File::stamp(FileStamp& out) const {
  struct stat st{};
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (fstat(fd_, &st) != 0) return false;
  return stamp_from(st, out);
}

bool File::close() {
  if (fd_ < 0) return true;
  bool ok = flush();
  int e = errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    e = errno;
  }
  fd_ = -1;
  rbuf_.clear();
  rpos_ = 0;
  wbuf_.clear();
  errno = e;
  return ok;
}

bool File::fill() {
  if (eof_ || fd_ < 0) return false;
  if (rpos_ > 0) {
    pos_ += static_cast<int64_t>(rpos_);
    rbuf_.erase(0, rpos_);
    rpos_ = 0;
  }
  size_t old = rbuf_.size();
  rbuf_.resize(old + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, rbuf_.data() + old, kReadChunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    rbuf_.resize(old);
    return false;
  }
  rbuf_.resize(old + static_cast<size_t>(n));
  return true;
}

int File::getc() {
  if (eof_) return EOF;
  if (rpos_ >= rbuf_.size() && !fill()) {
    eof_ = true;
    return EOF;
  }
  unsigned char c = static_cast<unsigned char>(rbuf_[rpos_]);
  if (text_) {
    if (c == 0x1A) {
      if (ctrl_z_ends_file()) {
        eof_ = true;
        return EOF;
      }
      ++rpos_;
      return c;
    }
    if (c == '\r') {
      if (rpos_ + 1 >= rbuf_.size()) fill();
      if (rpos_ + 1 < rbuf_.size() && rbuf_[rpos_ + 1] == '\n') {
        rpos_ += 2;
        return '\n';
      }
    }
  }
  ++rpos_;
  return c;
}

// The Ctrl-Z at rpos_ ends the file when only line ends and further Ctrl-Z
// bytes follow it. Looking ahead remembers how far the text goes on, so that
// many stray Ctrl-Z bytes cost one look each.
bool File::ctrl_z_ends_file() {
  if (pos_ + static_cast<int64_t>(rpos_) < ctrl_z_text_until_) return false;
  size_t k = rpos_ + 1;
  for (;;) {
    if (k >= rbuf_.size()) {
      size_t shift = rpos_;  // fill() drops what was consumed before rpos_
      if (!fill()) return true;
      k -= shift;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(rbuf_[k]);
    if (b != '\r' && b != '\n' && b != 0x1A) {
      ctrl_z_text_until_ = pos_ + static_cast<int64_t>(k);
      return false;
    }
    ++k;
  }
}

bool File::gets(std::string& line, size_t max) {
  line.clear();
  if (max < 2) return false;
  while (line.size() < max - 1) {
    // A run of bytes that no mode translates is taken at once.
    if (!eof_ && rpos_ < rbuf_.size()) {
      const char* p = rbuf_.data() + rpos_;
      const size_t avail = std::min(max - 1 - line.size(), rbuf_.size() - rpos_);
      size_t k = avail;
      for (char stop : {'\n', '\r', '\x1A'})
        if (const void* at = std::memchr(p, stop, k)) k = static_cast<size_t>(static_cast<const char*>(at) - p);
      if (k > 0) {
        line.append(p, k);
        rpos_ += k;
        continue;
      }
    }
    int c = getc();
    if (c == EOF) break;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

size_t File::read(void* buf, size_t n) {
  char* out = static_cast<char*>(buf);
  size_t got = 0;
  if (!text_) {
    while (got < n) {
      if (rpos_ >= rbuf_.size() && !fill()) break;
      size_t take = std::min(n - got, rbuf_.size() - rpos_);
      std::memcpy(out + got, rbuf_.data() + rpos_, take);
      rpos_ += take;
      got += take;
    }
    if (got < n) eof_ = true;
    return got;
  }
  while (got < n) {
    int c = getc();
    if (c == EOF) break;
    out[got++] = static_cast<char>(c);
  }
  return got;
}

std::string File::read_all() {
  std::string out;
  char buf[8192];
  for (;;) {
    size_t n = read(buf, sizeof buf);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  return out;
}

bool File::write(std::string_view data) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (text_) {
    while (!data.empty()) {
      const size_t nl = data.find('\n');
      wbuf_.append(data.substr(0, nl));
      if (nl == std::string_view::npos) break;
      wbuf_.append("\r\n");
      data.remove_prefix(nl + 1);
    }
  } else {
    wbuf_.append(data);
  }
  if (wbuf_.size() >= kWriteChunk) return flush();
  return true;
}

bool File::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  bool ok;
  if (n < 0) {
    ok = false;
  } else if (static_cast<size_t>(n) < sizeof small) {
    ok = write(std::string_view(small, static_cast<size_t>(n)));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    ok = write(big);
  }
  va_end(ap);
  return ok;
}

bool File::flush() {
  if (fd_ < 0 || wbuf_.empty()) return true;
  bool ok = write_all(fd_, wbuf_.data(), wbuf_.size(), host_);
  pos_ += static_cast<int64_t>(wbuf_.size());
  wbuf_.clear();
  return ok;
}

bool File::sync() {
  if (!flush()) return false;
  if (fd_ >= 0 && PELLOX_FAULT(Sync, host_)) return false;
  return fd_ >= 0 && fsync(fd_) == 0 && !PELLOX_FAULT_AFTER(Sync);
}

bool File::seek(int64_t pos) {
  if (!flush()) return false;
  if (lseek(fd_, pos, SEEK_SET) < 0) return false;
  rbuf_.clear();
  rpos_ = 0;
  pos_ = pos;
  eof_ = false;
  ctrl_z_text_until_ = -1;
  return true;
}

bool File::truncate(int64_t size) {
  if (!flush()) return false;
  if (dry_refuse("write", host_)) return true;
  return ftruncate(fd_, size) == 0;
}

namespace {
bool set_range_lock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool File::lock_range(int64_t offset, int64_t length, unsigned wait_ms) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  double deadline = monotonic_seconds() + wait_ms / 1000.0;
  unsigned pause = 5;
  for (;;) {
    if (set_range_lock(fd_, F_WRLCK, offset, length)) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (monotonic_seconds() >= deadline) {
      errno = EACCES;
      return false;
    }
    sleep_ms(pause);
    if (pause < 100) pause *= 2;
  }
}

bool File::unlock_range(int64_t offset, int64_t length) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return set_range_lock(fd_, F_UNLCK, offset, length);
}

int64_t File::tell() const {
  if (!wbuf_.empty()) return pos_ + static_cast<int64_t>(wbuf_.size());
  return pos_ + static_cast<int64_t>(rpos_);
}

int64_t File::size() const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size) + static_cast<int64_t>(wbuf_.size());
}

// ---- AtomicFile ---------------------------------------------------------------

#ifdef PELLOX_TEST_SEAMS
void set_commit_hook(std::function<void(const std::string&)> hook) { g_commit_hook = std::move(hook); }
#endif

AtomicFile::~AtomicFile() { abort(); }

bool AtomicFile::open(std::string_view target, bool text) {
  abort();
  changed_ = false;
  check_target_ = false;
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  auto h = host_path(target);
  if (!h) return false;
  struct stat st{};
  if (stat(h->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  target_host_ = *h;
  // A dry run writes the new bytes in its scratch directory.
  dir_host_ = dry_inside_scratch(target_host_) ? dir_of(target_host_) : dry_scratch() + ".dryrun/";
  temp_host_.clear();
  int fd = -1;
  unnamed_ = false;
  if (PELLOX_FAULT(Create, dir_host_)) return false;
  if (unnamed_files_possible()) {
    fd = ::open(dir_host_.empty() ? "." : dir_host_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    unnamed_ = fd >= 0;
  }
  if (fd < 0) {
    std::string tmpl = dir_host_ + REWRITE_PREFIX + "XXXXXX";
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    temp_host_ = tmpl;
  }
  if (!lock_descriptor(fd, Share::Exclusive)) {
    int e = errno;
    ::close(fd);
    if (!temp_host_.empty()) unlink(temp_host_.c_str());
    temp_host_.clear();
    errno = e;
    return false;
  }
  if (!temp_host_.empty()) cache_note_created(temp_host_);
  // An unnamed file goes by its target's name, or in a dry run by a name in
  // the scratch directory, where its writes are let through.
  std::string name = temp_host_.empty() ? target_host_ : temp_host_;
  if (!dry_inside_scratch(name)) name = dir_host_ + "unnamed";
  file_.adopt(fd, name, text);
  active_ = true;
  flush_error_ = 0;
  changed_ = false;
  kept_ = false;
  return true;
}

void AtomicFile::expect_target(const FileStamp& read_state) {
  expected_ = read_state;
  check_target_ = true;
}

namespace {

// True when host names the file open as fd; errno is kept.
bool names_file(int fd, const std::string& host) {
  const int e = errno;
  struct stat mine{}, there{};
  const bool same = fstat(fd, &mine) == 0 && lstat(host.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
                    mine.st_ino == there.st_ino;
  errno = e;
  return same;
}

}  // namespace

// Gives the unnamed temporary file its name beside the target.
bool AtomicFile::link_temp() {
  std::string proc = "/proc/self/fd/" + std::to_string(file_.fd());
  static uint64_t seed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir_host_ + REWRITE_PREFIX;
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      name += kChars[(seed >> 33) % (sizeof kChars - 1)];
    }
    if (PELLOX_FAULT(Link, name)) return false;
    if ((linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 &&
         !PELLOX_FAULT_AFTER(Link)) ||
        names_file(file_.fd(), name)) {
      // A link reported as failed may stand all the same (a reply lost on a
      // network file system): a name that is this file is ours, and is
      // removed with it on abort.
      temp_host_ = name;
      cache_note_created(temp_host_);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AtomicFile::commit() {
  if (!active_) {
    errno = EBADF;
    return false;
  }
  // New bytes that equal the target's leave the target as it is: its inode,
  // its time and whatever links it has; nothing is synced or renamed.
  if (flush_error_ == 0 && same_as_target()) {
    abort();
    kept_ = true;
    return true;
  }
  // The descriptor (and with it the lock) stays open until the rename is done.
  bool ok = flush_error_ == 0 && file_.sync();
  int e = flush_error_ ? flush_error_ : errno;
  // The replaced file's mode is kept; a new file gets what the umask allows
  // (a named temporary file was made private while it was being written).
  struct stat st{};
  if (ok) {
    if (stat(target_host_.c_str(), &st) == 0) {
      fchmod(file_.fd(), st.st_mode & 07777);
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(file_.fd(), 0666 & ~mask);
    }
  }
  if (ok && unnamed_ && !link_temp()) {
    ok = false;
    e = errno;
  }
#ifdef PELLOX_TEST_SEAMS
  if (ok && g_commit_hook) g_commit_hook(target_host_);
#endif
  // A writer that takes the target's lock (an upload processor appending to
  // a listing) waits from the check until the rename is done: its change can
  // neither slip in between and be lost, nor be missed by the check.
  int guard = -1;
  if (ok && check_target_) {
    guard = ::open(dry_read_target(target_host_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (guard >= 0 && !lock_descriptor(guard, Share::DenyWrite)) {
      changed_ = true;
      ok = false;
      e = EAGAIN;
    }
  }
  if (ok && check_target_) {
    FileStamp now;
    if (!host_stamp(dry_read_target(target_host_), now) || !(now == expected_)) {
      changed_ = true;
      ok = false;
      e = EAGAIN;
    }
  }
  const std::string dest = dry_write_target(target_host_, false);
  if (ok && dest.empty()) {
    ok = false;
    e = errno;
  }
  if (ok && (PELLOX_FAULT(Rename, dest) || rename(temp_host_.c_str(), dest.c_str()) != 0 ||
             PELLOX_FAULT_AFTER(Rename))) {
    ok = false;
    e = errno;
  }
  if (guard >= 0) ::close(guard);
  if (!ok) {
    abort();
    errno = e;
    return false;
  }
  (void)file_.close();  // the temporary file is gone; the failure is reported
  cache_note_removed(temp_host_);
  cache_note_created(dest);
  temp_host_.clear();
  // Make the rename itself durable.
  int dfd = ::open(dir_host_.empty() ? "." : dir_host_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  active_ = false;
  return true;
}

bool AtomicFile::same_as_target() {
  if (!active_) return false;
  if (!file_.flush()) {
    flush_error_ = errno;  // commit() fails with it: the bytes did not all land
    return false;
  }
  struct stat mine{}, theirs{};
  if (fstat(file_.fd(), &mine) != 0) return false;
  int fd = ::open(dry_read_target(target_host_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = fstat(fd, &theirs) == 0 && S_ISREG(theirs.st_mode) && theirs.st_size == mine.st_size;
  char a[65536], b[sizeof a];
  for (off_t at = 0; same && at < mine.st_size;) {
    ssize_t n = pread(file_.fd(), a, sizeof a, at);
    if (n <= 0) {
      same = false;
      break;
    }
    ssize_t m = 0;
    while (m < n) {
      ssize_t got = pread(fd, b + m, static_cast<size_t>(n - m), at + m);
      if (got <= 0) break;
      m += got;
    }
    same = m == n && std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    at += n;
  }
  ::close(fd);
  return same;
}

void AtomicFile::abort() {
  if (!active_) return;
  if (!temp_host_.empty()) {
    if (!PELLOX_FAULT(Remove, temp_host_)) unlink(temp_host_.c_str());
    cache_note_removed(temp_host_);
    temp_host_.clear();
  }
  (void)file_.close();  // the temporary file is gone; the failure is reported
  active_ = false;
}

std::vector<std::string> remove_stale_rewrites(std::string_view dir) {
  std::vector<std::string> removed;
  auto h = host_path(dir);
  if (!h) return removed;
  std::string host = *h;
  if (host.empty() || host.back() != '/') host += '/';
  for (const std::string& name : cached_names_with_prefix(host, REWRITE_PREFIX)) {
    std::string full = host + name;
    int fd = ::open(full.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st{};
    // Free to lock: the process that wrote it is gone.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_descriptor(fd, Share::Exclusive) &&
        !PELLOX_FAULT(Remove, full) && (dry_refuse("remove", full) || unlink(full.c_str()) == 0)) {
      cache_note_removed(full);
      removed.push_back(full);
    }
    ::close(fd);
  }
  return removed;
}

// ---- LockFile -------------------------------------------------------------------

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LockFile::try_lock(std::string_view path, bool create) {
  release();
  auto h = host_path(path);
  if (!h) return false;
  // A dry run locks an existing lock file (opening it changes nothing) and
  // makes a missing one in its scratch directory; it never writes a note.
  no_notes_ = dry_run() && !dry_inside_scratch(*h);
  struct stat there{};
  if (no_notes_ && lstat(h->c_str(), &there) != 0) {
    *h = dry_write_target(*h, false);
    if (h->empty()) return false;
  } else if (no_notes_) {
    create = false;
  }
  if (create && PELLOX_FAULT(Create, *h)) return false;
  int fd = ::open(h->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return false;
  if (!lock_descriptor(fd, Share::Exclusive)) {
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  cache_note_created(*h);
  fd_ = fd;
  return true;
}

bool LockFile::create_locked(std::string_view path) {
  release();
  auto h = host_path(path);
  if (!h) return false;
  no_notes_ = false;
  *h = dry_write_target(*h, false);
  if (h->empty()) return false;
  if (PELLOX_FAULT(Create, *h)) return false;
  std::string tmpl = dir_of(*h) + ".pellox-lock-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = lock_descriptor(fd, Share::Exclusive) && link(tmpl.c_str(), h->c_str()) == 0;
  int e = errno;
  unlink(tmpl.c_str());
  if (!ok) {
    ::close(fd);
    errno = e;
    return false;
  }
  cache_note_created(*h);
  fd_ = fd;
  return true;
}

bool LockFile::write_note(std::string_view note) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (no_notes_) return true;  // the lock is the run's own: its note changes nothing of the board
  if (ftruncate(fd_, 0) != 0) return false;
  if (PELLOX_FAULT(Write, std::string("lock file"))) return false;
  return pwrite(fd_, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
}

std::string LockFile::read_note(std::string_view path) {
  auto h = host_path(path);
  if (!h) return {};
  int fd = ::open(h->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool read_regular_file(std::string_view path, size_t max_bytes, std::string& out) {
  out.clear();
  auto h = host_path(path);
  if (!h) return false;
  *h = dry_read_target(*h);
  int fd = ::open(h->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = e;
    return false;
  }
  out.resize(max_bytes);
  size_t got = 0;
  while (got < max_bytes) {
    ssize_t n = ::read(fd, out.data() + got, max_bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      out.clear();
      errno = e;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

}  // namespace pellox::platform

namespace pellox::platform {

bool File::set_mode(unsigned mode) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (dry_refuse("attrib", host_)) return true;
  return fchmod(fd_, static_cast<mode_t>(mode & 0777 & ~creation_mask())) == 0;
}

bool File::set_mtime(time_t mtime) {
  if (!flush()) return false;
  struct timespec ts[2];
  ts[0].tv_sec = mtime;
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  if (dry_refuse("time", host_)) return true;
  return futimens(fd_, ts) == 0;
}

bool File::set_dos_attrib(uint8_t attrib) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (dry_refuse("attrib", host_)) return true;
  struct stat st{};
  if (fstat(fd_, &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attrib & ATTR_READONLY) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && fchmod(fd_, mode) != 0) return false;
  const uint8_t keep = attrib & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", keep);
  if (keep != 0) fsetxattr(fd_, "user.DOSATTRIB", buf, std::strlen(buf), 0);  // failure ignored
  return true;
}

}  // namespace pellox::platform
