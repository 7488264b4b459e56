/*
 * Implements directory handles that reach every entry through an open descriptor and the *at
 * calls, so nothing below the root is reached through a symbolic link. A Dir owns one descriptor
 * and the host path of that directory, ending in "/"; that path only builds the full paths passed
 * to cache_note_created and cache_note_removed. open starts from a host path, and open_sub then
 * descends one component at a time. resolve maps a name to its spelling on disk; when there is no
 * exact match it reads and scans the whole directory.
 */
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"
#include "platform/internal.h"

namespace pellox::platform {

namespace {

// Upper-cases ASCII letters only; every other byte, including UTF-8, must match exactly.
char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

// A name must be one component: no separator, not "." or "..", not empty.
bool valid_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool bad_name() {
  errno = EINVAL;
  return false;
}

Dir::Kind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Dir::Kind::File;
  if (S_ISDIR(st.st_mode)) return Dir::Kind::Directory;
  return Dir::Kind::Other;
}

// Every name in the directory open as fd, except "." and "..".
bool read_names(int fd, std::vector<std::string>& names) {
  names.clear();
  // A second descriptor is opened because closedir closes the one fdopendir was given; handing it
  // fd would close the Dir's own.
  int dup_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return false;
  DIR* d = fdopendir(dup_fd);
  if (!d) {
    close(dup_fd);
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  // Sorting makes the choice repeatable when several names match ignoring case: asked for "Readme"
  // with "README" and "readme" present, resolve returns "README", because upper case sorts first.
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

Dir::~Dir() { close(); }

Dir::Dir(Dir&& other) noexcept { *this = std::move(other); }

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    host_ = std::move(other.host_);
    // Leaves other holding no descriptor, so its destructor does not close the one now owned here.
    other.fd_ = -1;
  }
  return *this;
}

void Dir::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  host_.clear();
}

bool Dir::open(std::string_view path) {
  close();
  auto h = host_path(path);
  if (!h) return false;
  // An empty host path stands for the current directory.
  int fd = ::open(h->empty() ? "." : h->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  host_ = *h;
  if (host_.empty() || host_.back() != '/') host_ += '/';
  return true;
}

bool Dir::open_sub(const Dir& parent, std::string_view name, bool create) {
  if (!valid_component(name)) return bad_name();
  std::string disk = parent.resolve(name);
  int fd = openat(parent.fd_, disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The directory is created only when nothing of that name exists; a file or link already there
  // makes the first openat fail with ENOTDIR or ELOOP.
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is accepted in case the entry appeared meanwhile; the second openat still refuses it
    // if it is not a real directory.
    if (mkdirat(parent.fd_, disk.c_str(), 0777) != 0 && errno != EEXIST) return false;
    cache_note_created(parent.host_ + disk);
    fd = openat(parent.fd_, disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  // Built before close(), because parent may be this same Dir, and close() clears its host_.
  std::string host = parent.host_ + disk + "/";
  close();
  fd_ = fd;
  host_ = std::move(host);
  return true;
}

std::string Dir::resolve(std::string_view name) const {
  struct stat st{};
  std::string exact(name);
  if (fstatat(fd_, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::vector<std::string> names;
  // If the directory cannot be read, the name is used as given.
  if (!read_names(fd_, names)) return exact;
  for (const auto& n : names)
    if (same_nocase(n, name)) return n;
  return exact;
}

Dir::Kind Dir::kind(std::string_view name) const {
  if (!valid_component(name)) return Kind::Missing;
  struct stat st{};
  if (fstatat(fd_, resolve(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
  return kind_of(st);
}

bool Dir::list(std::vector<Item>& out) const {
  out.clear();
  std::vector<std::string> names;
  if (!read_names(fd_, names)) return false;
  for (auto& n : names) {
    struct stat st{};
    // Entries that vanish between listing and stat are skipped.
    if (fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(Item{std::move(n), kind_of(st)});
  }
  return true;
}

bool Dir::create_file(std::string_view name, File& out) const {
  if (!valid_component(name)) return bad_name();
  std::string n(name);
  // With "README.TXT" on disk, a request for "readme.txt" resolves to "README.TXT" and is refused.
  if (resolve(name) != n) {  // another case of the name is there already
    errno = EEXIST;
    return false;
  }
  // O_EXCL also fails on a dangling symbolic link, so the new file is never made through a link.
  int fd = openat(fd_, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  out.adopt(fd, host_ + n, false);
  cache_note_created(out.host_name());
  return true;
}

bool Dir::remove_file(std::string_view name) const {
  if (!valid_component(name)) return bad_name();
  std::string disk = resolve(name);
  if (unlinkat(fd_, disk.c_str(), 0) != 0) return false;
  cache_note_removed(host_ + disk);
  return true;
}

bool Dir::remove_dir(std::string_view name) const {
  if (!valid_component(name)) return bad_name();
  std::string disk = resolve(name);
  if (unlinkat(fd_, disk.c_str(), AT_REMOVEDIR) != 0) return false;
  cache_note_removed(host_ + disk);
  return true;
}

bool Dir::clear() const {
  std::vector<Item> items;
  if (!list(items)) return false;
  bool ok = true;
  int err = 0;
  for (const auto& item : items) {
    if (item.kind == Kind::Directory) {
      Dir sub;
      // Subdirectories are emptied, then removed; a failure is noted and the remaining items are
      // still processed.
      if (!sub.open_sub(*this, item.name, false) || !sub.clear() || !remove_dir(item.name)) {
        ok = false;
        err = errno;
      }
    } else if (unlinkat(fd_, item.name.c_str(), 0) != 0) {
      ok = false;
      err = errno;
    } else {
      cache_note_removed(host_ + item.name);
    }
  }
  // errno reports only the last failure seen.
  if (!ok) errno = err;
  return ok;
}

bool Dir::free_space(uint64_t& bytes) const {
  struct statvfs sv{};
  if (fstatvfs(fd_, &sv) != 0) return false;
  // Blocks free for unprivileged use times fragment size; for example 1000 blocks of 4096 bytes
  // give 4096000.
  bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  return true;
}

bool Dir::rename(const Dir& from, std::string_view from_name, const Dir& to, std::string_view to_name) {
  if (!valid_component(from_name) || !valid_component(to_name)) return bad_name();
  std::string f(from_name), t(to_name);
  // Names are passed literally, not resolved, so a target differing only in case is not replaced.
  if (renameat(from.fd_, f.c_str(), to.fd_, t.c_str()) != 0) return false;
  cache_note_removed(from.host_ + f);
  cache_note_created(to.host_ + t);
  return true;
}

unsigned creation_mask() {
  // umask(2) can only be read by setting it; put the old value straight back.
  mode_t old = umask(022);
  umask(old);
  return static_cast<unsigned>(old);
}

}  // namespace pellox::platform
