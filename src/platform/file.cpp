#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "platform/internal.h"

namespace pellox::platform {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kWriteChunk = 65536;

bool lock_fd(int fd, Share share) {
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

unsigned g_fail_countdown = 0;  // the test seam: 0 off, else writes to go until the failing one
int g_fail_errno = 0;

bool injected_failure() {
  if (g_fail_countdown == 0 || --g_fail_countdown > 0) return false;
  errno = g_fail_errno;
  return true;
}

bool write_all(int fd, const char* p, size_t n) {
  if (injected_failure()) return false;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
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

void fail_nth_write(unsigned n, int err) {
  g_fail_countdown = n;
  g_fail_errno = err;
}

File::~File() { close(); }

File::File(File&& o) noexcept { *this = std::move(o); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    text_ = o.text_;
    eof_ = o.eof_;
    host_ = std::move(o.host_);
    rbuf_ = std::move(o.rbuf_);
    rpos_ = o.rpos_;
    wbuf_ = std::move(o.wbuf_);
    pos_ = o.pos_;
    o.fd_ = -1;
  }
  return *this;
}

bool File::open(std::string_view path, Access access, Share share, bool text) {
  close();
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
  int fd = ::open(h->c_str(), flags, 0666);
  if (fd < 0) return false;
  if (!lock_fd(fd, share)) {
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
  fd_ = fd;
  text_ = text;
  eof_ = false;
  host_ = *h;
  rbuf_.clear();
  rpos_ = 0;
  wbuf_.clear();
  pos_ = access == Access::Append ? lseek(fd, 0, SEEK_END) : 0;
  return true;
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
      eof_ = true;
      return EOF;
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

bool File::gets(std::string& line, size_t max) {
  line.clear();
  if (max < 2) return false;
  while (line.size() < max - 1) {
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
    for (char c : data) {
      if (c == '\n') wbuf_ += '\r';
      wbuf_ += c;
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
  bool ok = write_all(fd_, wbuf_.data(), wbuf_.size());
  pos_ += static_cast<int64_t>(wbuf_.size());
  wbuf_.clear();
  return ok;
}

bool File::sync() {
  if (!flush()) return false;
  return fd_ >= 0 && fsync(fd_) == 0;
}

bool File::seek(int64_t pos) {
  if (!flush()) return false;
  if (lseek(fd_, pos, SEEK_SET) < 0) return false;
  rbuf_.clear();
  rpos_ = 0;
  pos_ = pos;
  eof_ = false;
  return true;
}

bool File::truncate(int64_t size) {
  if (!flush()) return false;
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

AtomicFile::~AtomicFile() { abort(); }

bool AtomicFile::open(std::string_view target, bool text) {
  abort();
  auto h = host_path(target);
  if (!h) return false;
  target_host_ = *h;
  size_t slash = target_host_.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : target_host_.substr(0, slash + 1);
  std::string tmpl = dir + ".pellox-rewrite-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  temp_host_ = tmpl;
  // The temporary name is a host path already; open it as one.
  if (!file_.open(temp_host_, Access::Write, Share::Exclusive, text)) {
    int e = errno;
    unlink(temp_host_.c_str());
    temp_host_.clear();
    errno = e;
    return false;
  }
  active_ = true;
  return true;
}

bool AtomicFile::commit() {
  if (!active_) {
    errno = EBADF;
    return false;
  }
  bool ok = file_.sync();
  int e = errno;
  if (!file_.close() && ok) {
    ok = false;
    e = errno;
  }
  struct stat st{};
  if (ok && stat(target_host_.c_str(), &st) == 0) chmod(temp_host_.c_str(), st.st_mode & 07777);
  if (ok && rename(temp_host_.c_str(), target_host_.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(temp_host_.c_str());
    cache_note_removed(temp_host_);
    active_ = false;
    errno = e;
    return false;
  }
  cache_note_removed(temp_host_);
  cache_note_created(target_host_);
  // Make the rename itself durable.
  size_t slash = target_host_.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : target_host_.substr(0, slash + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  active_ = false;
  return true;
}

void AtomicFile::abort() {
  if (!active_) return;
  file_.close();
  unlink(temp_host_.c_str());
  cache_note_removed(temp_host_);
  active_ = false;
}

}  // namespace pellox::platform
