#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/dosname.h"
#include "platform/internal.h"

extern char** environ;

namespace pellox::platform {

namespace {

std::function<void(const std::string&)> g_detail;

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = up(c);
  return out;
}

// Cached directory listings: host directory -> names on disk, grouped by
// their upper-case form, kept true for the program's own changes. A name that
// a cached listing lacks is missing; nothing is read again for it. At most
// kCachedDirs directories are kept, the least recently used going first, so
// that a walk over many directories never piles them up.
constexpr size_t kCachedDirs = 32;
struct DirListing {
  std::unordered_map<std::string, std::vector<std::string>> by_upper;
  uint64_t last_use = 0;
};
std::unordered_map<std::string, DirListing> g_cache;
uint64_t g_cache_clock = 0;
#ifdef PELLOX_TEST_SEAMS
std::function<void(const std::string&)> g_dir_read_observer;
#endif

DIR* open_dir(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
#ifdef PELLOX_TEST_SEAMS
  if (d && g_dir_read_observer) g_dir_read_observer(dir);
#endif
  return d;
}

// Every name in a host directory except "." and "..", in directory order.
bool read_names(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = open_dir(dir);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  return true;
}

DirListing make_listing(const std::vector<std::string>& names) {
  DirListing out;
  for (const auto& n : names) out.by_upper[upper(n)].push_back(n);
  for (auto& [k, v] : out.by_upper) std::sort(v.begin(), v.end());
  return out;
}

DirListing& cache_put(const std::string& dir, DirListing listing) {
  if (g_cache.size() >= kCachedDirs && !g_cache.count(dir)) {
    auto oldest = g_cache.begin();
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    g_cache.erase(oldest);
  }
  listing.last_use = ++g_cache_clock;
  return g_cache.insert_or_assign(dir, std::move(listing)).first->second;
}

// The cached listing of a host directory, read when it is not cached; nullptr
// when the directory cannot be read.
const DirListing* cached_listing(const std::string& dir) {
  auto it = g_cache.find(dir);
  if (it != g_cache.end()) {
    it->second.last_use = ++g_cache_clock;
    return &it->second;
  }
  std::vector<std::string> names;
  if (!read_names(dir, names)) return nullptr;
  return &cache_put(dir, make_listing(names));
}

// Of the names on disk equal to comp ignoring case (sorted), the one a path
// component comp means: the exact name, else the first (logged).
const std::string& pick_name(const std::string& dir, const std::string& comp, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n == comp) return n;
  if (names.size() > 1 && g_detail)
    g_detail("Several names match \"" + comp + "\" in \"" + dir + "\"; using \"" + names.front() + "\".");
  return names.front();
}

// Host form of a directory value, ending in "/".
std::optional<std::string> host_dir(std::string_view dir) {
  auto h = host_path(dir);
  if (h && (h->empty() || h->back() != '/')) *h += '/';
  return h;
}

// Returns the name on disk for component comp in dir, or empty when none.
// A name missing from a cached listing is missing. Only where the path goes on
// below the component (it must be a directory) is the listing read again once:
// a directory made since the listing was read would otherwise leave everything
// beneath it unresolved.
std::string resolve_component(const std::string& dir, const std::string& comp, bool more_follows) {
  const std::string key = upper(comp);
  const bool was_cached = g_cache.count(dir) != 0;
  const DirListing* listing = cached_listing(dir);
  if (!listing) return {};
  auto hit = listing->by_upper.find(key);
  if ((hit == listing->by_upper.end() || hit->second.empty()) && was_cached && more_follows) {
    std::vector<std::string> names;
    if (!read_names(dir, names)) return {};
    listing = &cache_put(dir, make_listing(names));
    hit = listing->by_upper.find(key);
  }
  if (hit == listing->by_upper.end() || hit->second.empty()) return {};
  return pick_name(dir, comp, hit->second);
}

std::string parent_of(const std::string& host) {
  size_t p = host.find_last_of('/');
  if (p == std::string::npos) return {};
  if (p == 0) return "/";
  return host.substr(0, p + 1);
}

std::string leaf_of(const std::string& host) {
  size_t p = host.find_last_of('/');
  return p == std::string::npos ? host : host.substr(p + 1);
}

std::string cache_key(const std::string& dir_with_slash) { return dir_with_slash; }

std::optional<std::string> host_of(std::string_view path) { return host_path(path); }

}  // namespace

void set_detail_logger(std::function<void(const std::string&)> logger) { g_detail = std::move(logger); }

namespace {

// Forgets the cached listings of a host directory and of everything below it.
void forget_tree(const std::string& host) {
  std::string prefix = host;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (auto it = g_cache.begin(); it != g_cache.end();) {
    if (it->first.compare(0, prefix.size(), prefix) == 0) it = g_cache.erase(it);
    else ++it;
  }
}

}  // namespace

void cache_note_created(const std::string& host) {
  auto it = g_cache.find(cache_key(parent_of(host)));
  if (it == g_cache.end()) return;
  std::string leaf = leaf_of(host);
  auto& v = it->second.by_upper[upper(leaf)];
  if (std::find(v.begin(), v.end(), leaf) == v.end()) {
    v.push_back(leaf);
    std::sort(v.begin(), v.end());
  }
}

void cache_note_removed(const std::string& host, bool may_be_dir) {
  auto it = g_cache.find(cache_key(parent_of(host)));
  if (it != g_cache.end()) {
    std::string leaf = leaf_of(host);
    auto hit = it->second.by_upper.find(upper(leaf));
    if (hit != it->second.by_upper.end()) {
      auto& v = hit->second;
      v.erase(std::remove(v.begin(), v.end(), leaf), v.end());
    }
  }
  // A removed or renamed directory takes its cached listings with it.
  if (may_be_dir) forget_tree(host);
}

void forget_dir_cache() { g_cache.clear(); }

void forget_dir(std::string_view dir) {
  auto host = host_dir(dir);
  if (host) g_cache.erase(*host);
}

namespace {

// After a child ended: a sandboxed child can only have changed the
// directories it could write; one told what it changes, those; any other, any.
void forget_child_changes(const ChildOptions& options) {
  std::vector<std::string> dirs;
  if (options.sandbox) dirs = options.sandbox->writable;
  else dirs = options.changes;
  if (dirs.empty() && !options.sandbox) {
    forget_dir_cache();
    return;
  }
  for (const std::string& dir : dirs) {
    std::optional<std::string> host = host_dir(dir);
    if (!host) {
      forget_dir_cache();  // a directory that cannot be named: forget them all
      return;
    }
    forget_tree(*host);
  }
}

// A descriptor that becomes readable when the child ends (-1 where the
// kernel has none, and the wait falls back to short sleeps).
int open_pid_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

}  // namespace

#ifdef PELLOX_TEST_SEAMS
void set_dir_read_observer(std::function<void(const std::string&)> observer) {
  g_dir_read_observer = std::move(observer);
}
#endif

std::vector<std::string> cached_names_with_prefix(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  const DirListing* listing = cached_listing(dir);
  if (!listing) return out;
  for (const auto& [key, names] : listing->by_upper)
    for (const auto& n : names)
      if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
  return out;
}

std::optional<std::string> host_path(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string base;
  size_t start = 0;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    std::string var = "PELLOX_DRIVE_";
    var += up(p[0]);
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) {
      errno = ENOENT;
      return std::nullopt;
    }
    base = root;
    if (base.back() != '/') base += '/';
    start = 2;
  } else if (!p.empty() && p[0] == '/') {
    base = "/";
    start = 1;
  }
  // Walk the components; each existing one is matched without regard to case.
  // Behind a drive letter ".." goes up as DOS takes it, and at the root of the
  // drive stays there: nothing outside the mapped directory is reachable.
  const bool drive = start == 2;
  const size_t floor = base.size();
  std::string out = base;
  bool resolving = true;
  size_t i = start;
  bool trailing = !p.empty() && p.back() == '/' && p.size() > start;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") {
      if (j == p.size()) break;
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    if (comp == ".." && drive) {
      // out ends in "/" here; drop the component before it.
      if (out.size() > floor) out.resize(out.find_last_of('/', out.size() - 2) + 1);
      resolving = true;
    } else if (comp == "..") {
      out += comp;
    } else if (resolving) {
      std::string found = resolve_component(out, comp, j < p.size());
      if (found.empty()) {
        resolving = false;
        out += comp;
      } else {
        out += found;
      }
    } else {
      out += comp;
    }
    if (j == p.size()) break;
  }
  if (out.empty()) out.push_back('.');
  if (trailing && out.back() != '/') out += '/';
  return out;
}

bool is_dos_name(std::string_view name) {
  const auto name_char = is_name_char;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (char c : base)
    if (!name_char(c)) return false;
  for (char c : ext)
    if (!name_char(c)) return false;
  return true;
}

namespace {

uint8_t read_dosattrib(const std::string& host) {
  char buf[16];
  ssize_t n = getxattr(host.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long v = std::strtoul(buf, nullptr, 0);
  return static_cast<uint8_t>(v & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE));
}

// The attributes that the file's type and permissions tell.
uint8_t stat_attrib(const struct stat& st, const std::string& dos_name) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= ATTR_READONLY;
  if (dos_name == "DESCRIPT.ION") a |= ATTR_HIDDEN;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= ATTR_SYSTEM;  // devices, sockets: never normal files
  return a;
}

void set_from_stat(const struct stat& st, const std::string& leaf, DosEntry& e) {
  e.host_name = leaf;
  e.name = upper(leaf);
  e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  e.mtime = st.st_mtime;
  e.attrib = stat_attrib(st, e.name);
}

bool fill_entry(const std::string& host, const std::string& leaf, DosEntry& e, bool attributes = true) {
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) return false;
  set_from_stat(st, leaf, e);
  if (attributes) e.attrib |= read_dosattrib(host);
  return true;
}

// Names of a directory that DOS does not show are mentioned once per directory.
void mention_invisible(const std::string& host, const std::vector<std::string>& invisible) {
  if (invisible.empty() || !g_detail) return;
  static std::set<std::string> mentioned;
  if (!mentioned.insert(host).second) return;
  std::string list;
  for (const auto& n : invisible) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  g_detail(std::to_string(invisible.size()) + " name(s) in \"" + host + "\" are no DOS names and are ignored: " + list);
}

}  // namespace

// The host file a query of path examines: in a dry run what the run's view
// holds there ("" when it removed it).
std::optional<std::string> queried(std::string_view path) {
  auto h = host_of(path);
  if (h) *h = dry_read_target(*h);
  return h;
}

bool exists(std::string_view path) {
  auto h = queried(path);
  struct stat st{};
  return h && stat(h->c_str(), &st) == 0;
}

bool is_dir(std::string_view path) {
  auto h = queried(path);
  struct stat st{};
  return h && stat(h->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(std::string_view path) {
  auto h = queried(path);
  struct stat st{};
  return h && stat(h->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_plain_file(std::string_view path) {
  auto h = queried(path);
  struct stat st{};
  return h && lstat(h->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool stat_entry(std::string_view path, DosEntry& entry, bool attributes) {
  auto h = host_of(path);
  if (!h) return false;
  std::string host = *h;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // The entry keeps the name asked for; its facts are those of the run's view.
  return fill_entry(dry_read_target(host), leaf_of(host), entry, attributes);
}

void DirSnapshot::clear() {
  host_.clear();
  items_.clear();
  by_upper_.clear();
  read_ = false;
  error_ = 0;
}

bool DirSnapshot::read(std::string_view dir) {
  clear();
  auto host = host_dir(dir);
  if (!host) {
    error_ = errno;
    return false;
  }
  host_ = *host;
  DIR* d = open_dir(host_);
  if (!d) {
    error_ = errno;
    return false;
  }
  // Each entry is examined relative to the open directory: no path to resolve.
  const int fd = dirfd(d);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    Item item;
    struct stat st{};
    if (fstatat(fd, n.c_str(), &st, 0) == 0) {
      set_from_stat(st, n, item);
      item.examined = true;
    } else {
      item.host_name = n;
      item.name = upper(n);
    }
    names.push_back(n);
    items_.push_back(std::move(item));
  }
  closedir(d);
  if (dry_run()) apply_dry_view(names);
  for (size_t i = 0; i < items_.size(); ++i) by_upper_[items_[i].name].push_back(i);
  for (auto& [key, v] : by_upper_)
    std::sort(v.begin(), v.end(),
              [this](size_t a, size_t b) { return items_[a].host_name < items_[b].host_name; });
  // Paths into the directory now resolve from this reading.
  cache_put(host_, make_listing(names));
  read_ = true;
  return true;
}

// A dry run's directory reads as the run left it: removed files are gone,
// files written or moved there are present with their facts in the view.
void DirSnapshot::apply_dry_view(std::vector<std::string>& names) {
  std::vector<Item> kept;
  std::set<std::string> present;
  for (Item& item : items_) {
    const std::string full = host_ + item.host_name;
    const std::string target = dry_read_target(full);
    if (target.empty()) continue;
    if (target != full) {
      struct stat st{};
      item.examined = stat(target.c_str(), &st) == 0;
      if (!item.examined) continue;
      set_from_stat(st, item.host_name, item);
    }
    present.insert(item.host_name);
    kept.push_back(std::move(item));
  }
  for (const std::string& n : dry_names_in(host_)) {
    if (present.count(n)) continue;
    struct stat st{};
    const std::string target = dry_read_target(host_ + n);
    if (target.empty() || stat(target.c_str(), &st) != 0) continue;
    Item item;
    set_from_stat(st, n, item);
    item.examined = true;
    kept.push_back(std::move(item));
    names.push_back(n);
  }
  items_ = std::move(kept);
}

const DosEntry* DirSnapshot::find(std::string_view name) const {
  std::string comp(name);
  auto hit = by_upper_.find(upper(comp));
  if (hit == by_upper_.end() || hit->second.empty()) return nullptr;
  if (hit->second.size() == 1) {
    const Item& item = items_[hit->second.front()];
    return item.examined ? &item : nullptr;
  }
  std::vector<std::string> names;
  for (size_t i : hit->second) names.push_back(items_[i].host_name);
  const std::string& chosen = names.size() == 1 ? names.front() : pick_name(host_, comp, names);
  for (size_t i : hit->second)
    if (items_[i].host_name == chosen) return items_[i].examined ? &items_[i] : nullptr;
  return nullptr;
}

std::vector<const DosEntry*> DirSnapshot::dos_entries() {
  std::vector<const DosEntry*> out;
  std::set<std::string> seen;
  std::vector<std::string> invisible;
  for (const Item& item : items_) {
    const std::string& n = item.host_name;
    if (!is_dos_name(n)) {
      invisible.push_back(n);
      continue;
    }
    // FOO.ZIP and foo.zip look the same to DOS: the first is taken.
    auto same = by_upper_.find(item.name);
    if (same != by_upper_.end() && same->second.size() > 1 && !seen.insert(item.name).second) continue;
    if (item.examined) out.push_back(&item);
  }
  mention_invisible(host_, invisible);
  return out;
}

std::vector<std::string> DirSnapshot::foreign_file_names() const {
  std::vector<std::string> out;
  for (const Item& item : items_)
    if (item.examined && !(item.attrib & ATTR_DIRECTORY) && !item.host_name.empty() && item.host_name[0] != '.' &&
        !is_dos_name(item.host_name))
      out.push_back(item.host_name);
  return out;
}

uint8_t DirSnapshot::attributes(const DosEntry& entry) {
  // Entries handed out are items of this snapshot; anything else keeps its own bits.
  const std::less<const DosEntry*> before;
  if (items_.empty() || before(&entry, items_.data()) || before(&items_.back(), &entry)) return entry.attrib;
  Item& item = items_[static_cast<size_t>(static_cast<const Item*>(&entry) - items_.data())];
  if (!item.ext_read) {
    item.attrib |= read_dosattrib(host_ + item.host_name);
    item.ext_read = true;
  }
  return item.attrib;
}

bool list_dir(std::string_view dir, std::vector<DosEntry>& out) {
  out.clear();
  DirSnapshot snapshot;
  if (!snapshot.read(dir)) {
    errno = snapshot.error();
    return false;
  }
  for (const DosEntry* e : snapshot.dos_entries()) {
    DosEntry entry = *e;
    entry.attrib = snapshot.attributes(*e);
    out.push_back(std::move(entry));
  }
  return true;
}

bool list_all(std::string_view dir, std::vector<DosEntry>& out) {
  out.clear();
  auto host = host_dir(dir);
  std::vector<std::string> names;
  if (!host || !read_names(*host, names)) return false;
  for (const auto& n : names) {
    DosEntry entry;
    if (fill_entry(*host + n, n, entry)) {
      entry.name = n;
      out.push_back(std::move(entry));
    }
  }
  return true;
}

bool get_attrib(std::string_view path, uint8_t& attrib) {
  DosEntry e;
  if (!stat_entry(path, e)) return false;
  attrib = e.attrib;
  return true;
}

bool set_attrib(std::string_view path, uint8_t attrib) {
  auto h = host_of(path);
  if (!h) return false;
  struct stat st{};
  if (stat(h->c_str(), &st) != 0) return false;
  if (dry_refuse("attrib", *h)) return true;
  mode_t mode = st.st_mode & 07777;
  if (attrib & ATTR_READONLY) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && chmod(h->c_str(), mode) != 0) return false;
  uint8_t keep = attrib & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", keep);
  if (keep == 0) removexattr(h->c_str(), "user.DOSATTRIB");
  else setxattr(h->c_str(), "user.DOSATTRIB", buf, std::strlen(buf), 0);  // failure ignored
  return true;
}

bool remove_file(std::string_view path) {
  auto h = host_of(path);
  if (!h) return false;
  if (dry_run() && !dry_inside_scratch(*h)) {
    if (!dry_exists(*h)) {
      errno = ENOENT;
      return false;
    }
    dry_refuse("remove", *h);
    dry_forget(*h);
    return true;
  }
  if (PELLOX_FAULT(Remove, *h) || unlink(h->c_str()) != 0) return false;
  cache_note_removed(*h, false);
  if (PELLOX_FAULT_AFTER(Remove)) return false;
  return true;
}

bool rename_file(std::string_view from, std::string_view to) {
  auto hf = host_of(from);
  auto ht = host_of(to);
  if (!hf || !ht) return false;
  if (dry_run() && !(dry_inside_scratch(*hf) && dry_inside_scratch(*ht))) {
    if (!dry_exists(*hf)) {
      errno = ENOENT;
      return false;
    }
    dry_rename(*hf, *ht, "rename");
    return true;
  }
  if (PELLOX_FAULT(Rename, *ht) || rename(hf->c_str(), ht->c_str()) != 0) return false;
  cache_note_removed(*hf, true);
  cache_note_created(*ht);
  return !PELLOX_FAULT_AFTER(Rename);
}

bool link_file(std::string_view from, std::string_view to) {
  auto hf = host_of(from);
  auto ht = host_of(to);
  if (!hf || !ht) return false;
  if (dry_run() && !dry_inside_scratch(*ht)) {
    if (dry_exists(*ht) || !dry_exists(*hf)) {
      errno = dry_exists(*ht) ? EEXIST : ENOENT;
      return false;
    }
    dry_rename(*hf, *ht, "link");
    return true;
  }
  if (PELLOX_FAULT(Link, *ht) || link(hf->c_str(), ht->c_str()) != 0) return false;
  cache_note_created(*ht);
  return !PELLOX_FAULT_AFTER(Link);
}

bool rename_noreplace(std::string_view from, std::string_view to) {
  auto hf = host_of(from);
  auto ht = host_of(to);
  if (!hf || !ht) return false;
  if (dry_run() && !(dry_inside_scratch(*hf) && dry_inside_scratch(*ht))) {
    if (dry_exists(*ht) || !dry_exists(*hf)) {
      errno = dry_exists(*ht) ? EEXIST : ENOENT;
      return false;
    }
    dry_rename(*hf, *ht, "rename");
    return true;
  }
  if (PELLOX_FAULT(Rename, *ht)) return false;
  if (renameat2(AT_FDCWD, hf->c_str(), AT_FDCWD, ht->c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // name just as well, and the old name is dropped once the new one stands.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(hf->c_str(), ht->c_str()) != 0) return false;
    if (unlink(hf->c_str()) != 0) {
      int e = errno;
      unlink(ht->c_str());
      errno = e;
      return false;
    }
  }
  cache_note_removed(*hf, true);
  cache_note_created(*ht);
  return true;
}

bool make_dir(std::string_view path) {
  auto h = host_of(path);
  if (!h) return false;
  std::string host = *h;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (dry_run() && !dry_inside_scratch(host)) {
    struct stat st{};
    if (lstat(host.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
    dry_refuse("mkdir", host);
    return true;
  }
  if (PELLOX_FAULT(Create, host) || mkdir(host.c_str(), 0777) != 0) return false;
  cache_note_created(host);
  return true;
}

bool remove_dir(std::string_view path) {
  auto h = host_of(path);
  if (!h) return false;
  std::string host = *h;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (dry_refuse("rmdir", host)) return true;
  if (PELLOX_FAULT(Remove, host) || rmdir(host.c_str()) != 0) return false;
  cache_note_removed(host, true);
  return true;
}

namespace {

// Empties the directory open as dfd (host path shown, ending in "/"); the
// descriptor-relative calls never follow a link that an outside program left.
int clear_at(int dfd, const std::string& shown, bool recursive,
             const std::function<void(const std::string&, int)>& on_error) {
  struct stat self{};
  if (fstat(dfd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU) fchmod(dfd, (self.st_mode & 07777) | S_IRWXU);
  int copy = dup(dfd);
  DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!d) {
    int e = errno;
    if (copy >= 0) close(copy);
    return e;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  int first = 0;
  auto fail = [&](const std::string& name, int err) {
    if (on_error) on_error(shown + name, err);
    if (first == 0) first = err;
  };
  for (const std::string& name : names) {
    struct stat st{};
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(name, errno);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if ((PELLOX_FAULT(Remove, shown + name) || unlinkat(dfd, name.c_str(), 0) != 0) && errno != ENOENT)
        fail(name, errno);
      continue;
    }
    if (!recursive) continue;
    int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 && errno == EACCES) {
      // Unreadable: open it up, but only while it is still this directory.
      struct stat again{};
      if (fstatat(dfd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(again.st_mode) &&
          again.st_ino == st.st_ino && fchmodat(dfd, name.c_str(), S_IRWXU, 0) == 0)
        sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (sub < 0) {
      fail(name, errno);
      continue;
    }
    int inner = clear_at(sub, shown + name + "/", true, on_error);
    close(sub);
    if (inner != 0 && first == 0) first = inner;
    if ((PELLOX_FAULT(Remove, shown + name) || unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) && errno != ENOENT)
      fail(name, errno);
  }
  return first;
}

}  // namespace

int remove_contents(std::string_view dir, bool recursive,
                    const std::function<void(const std::string&, int)>& on_error) {
  auto host = host_dir(dir);
  if (!host) return errno;
  if (dry_refuse("remove", *host + "*")) return 0;
  int dfd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int first = clear_at(dfd, *host, recursive, on_error);
  close(dfd);
  // The directory's cached listing, and those below it, are stale now.
  std::string key = *host;
  g_cache.erase(key);
  for (auto it = g_cache.begin(); it != g_cache.end();) {
    if (it->first.compare(0, key.size(), key) == 0) it = g_cache.erase(it);
    else ++it;
  }
  return first;
}

bool set_mtime(std::string_view path, time_t mtime) {
  auto h = host_of(path);
  if (!h) return false;
  struct timespec ts[2];
  ts[0].tv_sec = mtime;
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  if (dry_refuse("time", *h)) return true;
  return utimensat(AT_FDCWD, h->c_str(), ts, 0) == 0;
}

bool copy_file(std::string_view from, std::string_view to, bool sync) {
  auto hf = host_of(from);
  auto ht = host_of(to);
  if (!hf || !ht) return false;
  *hf = dry_read_target(*hf);
  *ht = dry_write_target(*ht, false);
  if (ht->empty()) return false;
  int in = open(hf->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  fstat(in, &st);
  int out = PELLOX_FAULT(Create, *ht) ? -1 : open(ht->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return false;
  }
  cache_note_created(*ht);
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = PELLOX_FAULT(Write, *ht) ? -1 : write(out, buf + off, PELLOX_WRITE_PART(static_cast<size_t>(n - off)));
      if (w >= 0 && PELLOX_FAULT_AFTER(Write)) w = -1;
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) { ok = false; break; }
      off += w;
    }
    if (!ok) break;
  }
  int e = errno;
  if (ok && sync && (PELLOX_FAULT(Sync, *ht) || fsync(out) != 0 || PELLOX_FAULT_AFTER(Sync))) { ok = false; e = errno; }
  if (close(out) != 0 && ok) { ok = false; e = errno; }
  close(in);
  if (!ok) {
    unlink(ht->c_str());
    cache_note_removed(*ht, false);
    errno = e;
    return false;
  }
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, ht->c_str(), ts, 0);
  return true;
}

bool free_space(std::string_view path, uint64_t& bytes) {
  auto h = host_of(path);
  if (!h) return false;
  struct statvfs sv{};
  if (statvfs(h->c_str(), &sv) != 0) return false;
  bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  return true;
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string current_dir() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return "./";
  buf.resize(std::strlen(buf.c_str()));
  if (buf.empty() || buf.back() != '/') buf += '/';
  return buf;
}

bool change_dir(std::string_view path) {
  auto h = host_of(path);
  if (!h || chdir(h->c_str()) != 0) return false;
  g_cache.erase(std::string());  // relative lookups now start elsewhere
  return true;
}

std::string program_dir() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return current_dir();
  buf.resize(static_cast<size_t>(n));
  return parent_of(buf);
}

std::string errno_text(int err) { return std::strerror(err); }

unsigned run_number() { return static_cast<unsigned>(getpid()) & 0xFFFFu; }
long process_id() { return static_cast<long>(getpid()); }

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

SystemName system_name() {
  SystemName n;
  struct utsname u{};
  if (uname(&u) == 0) {
    if (u.sysname[0]) n.kernel = u.sysname;
    if (u.release[0]) n.release = u.release;
    if (u.machine[0]) n.machine = u.machine;
  }
  return n;
}

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ChildResult run_child(const std::vector<std::string>& args, const ChildOptions& options) {
  ChildResult result;
  if (args.empty()) {
    result.error = ENOENT;
    errno = ENOENT;
    return result;
  }
  std::string cwd;
  if (!options.cwd.empty()) {
    std::optional<std::string> host = host_path(options.cwd);
    if (!host) {
      result.error = errno;
      return result;
    }
    cwd = *host;
  }
  // A dry run starts only an unpacker that works in its scratch directory,
  // and a sandboxed program that may write nowhere else (the sandbox's probe).
  bool boxed_in = options.sandbox.has_value();
  if (boxed_in)
    for (const std::string& w : options.sandbox->writable) {
      std::optional<std::string> host = host_path(w);
      boxed_in = boxed_in && host && dry_inside_scratch(*host);
    }
  if (dry_run() && !boxed_in && !(options.unpacks && !cwd.empty() && dry_inside_scratch(cwd))) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    dry_record("run", line);
    result.error = EROFS;
    errno = EROFS;
    return result;
  }
  std::vector<std::string> command = args;
  if (options.sandbox && !sandbox_wrap(command, *options.sandbox, cwd, result.error)) {
    errno = result.error;
    return result;
  }
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child's output comes through a pipe that is drained while it runs, so
  // that a talkative child never blocks and never writes onto the screen.
  int out_pipe[2] = {-1, -1};
  if (options.capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  auto close_pipe = [&]() {
    for (int& fd : out_pipe)
      if (fd >= 0) {
        close(fd);
        fd = -1;
      }
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_pipe[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDERR_FILENO);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever the program
  // installed, in a process group of its own that a time-out can end whole.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  sigaddset(&def, SIGHUP);
  sigaddset(&def, SIGXFSZ);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_pipe();
    result.error = rc;
    errno = rc;
    return result;
  }
  if (out_pipe[1] >= 0) {
    close(out_pipe[1]);
    out_pipe[1] = -1;
    (void)fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  }
  // Reads what is there without waiting; keeps the start of it. At the end
  // of the output (every writer closed it) the pipe is closed.
  auto drain = [&]() {
    if (out_pipe[0] < 0) return;
    char buf[4096];
    for (int reads = 0; reads < 256; ++reads) {  // a child that never stops writing cannot hold the loop
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) close_pipe();
      if (n <= 0) return;
      const size_t room = kChildOutputKept - std::min(kChildOutputKept, result.output.size());
      result.output.append(buf, std::min(room, static_cast<size_t>(n)));
    }
  };

  // The wait sleeps until the child ends, it writes, or a time limit is due:
  // no polling tick is added to a short command.
  const int pid_fd = open_pid_fd(pid);
  int status = 0;
  const double start = monotonic_seconds();
  bool timed_out = false, killed = false;
  const bool watch = options.timeout_seconds > 0 || out_pipe[0] >= 0;
  for (;;) {
    drain();
    pid_t got = waitpid(pid, &status, watch ? WNOHANG : 0);
    if (got == pid) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      close_pipe();
      if (pid_fd >= 0) close(pid_fd);
      forget_child_changes(options);
      return result;
    }
    const double elapsed = monotonic_seconds() - start;
    double due = -1;  // seconds until the next step of the time limit; < 0: none
    if (options.timeout_seconds == 0) {
      // no limit: only the output is watched
    } else if (!timed_out && elapsed >= options.timeout_seconds) {
      timed_out = true;
      kill(-pid, SIGTERM);
      due = 1.0;
    } else if (timed_out && !killed && elapsed >= options.timeout_seconds + 1.0) {
      killed = true;
      kill(-pid, SIGKILL);
    } else if (!timed_out) {
      due = options.timeout_seconds - elapsed;
    } else if (!killed) {
      due = options.timeout_seconds + 1.0 - elapsed;
    }
    if (pid_fd < 0) {
      sleep_ms(10);
      continue;
    }
    struct pollfd fds[2] = {{pid_fd, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    const int wait_ms = due < 0 ? -1 : static_cast<int>(due * 1000.0) + 1;
    (void)::poll(fds, out_pipe[0] >= 0 ? 2 : 1, wait_ms);  // EINTR: the loop looks again
  }
  if (pid_fd >= 0) close(pid_fd);
  // What the group left running after its leader ended goes too.
  if (timed_out) kill(-pid, SIGKILL);
  drain();
  close_pipe();
  forget_child_changes(options);
  if (timed_out) {
    result.status = ChildResult::TimedOut;
  } else if (WIFEXITED(status)) {
    result.status = ChildResult::Exited;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = ChildResult::Signalled;
    result.code = WTERMSIG(status);
  }
  return result;
}

int spawn_wait(const std::vector<std::string>& args) {
  ChildResult r = run_child(args, ChildOptions{});
  switch (r.status) {
    case ChildResult::Exited: return r.code;
    case ChildResult::Signalled: return 128 + r.code;
    default: errno = r.error; return -1;
  }
}

void install_break_handler(void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Interrupted reads and writes resume: the run reacts to the flag at its
  // next safe point instead of failing the call it was in.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A file-size limit (ulimit -f) makes the write that crosses it fail with
  // EFBIG, which the writer reports and undoes, instead of killing the run
  // between two writes of a message base.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // A reader of standard output that goes away (`pellox | head`) makes the
  // screen writes fail instead of killing the run before it cleans up.
  sigaction(SIGPIPE, &ignore, nullptr);
}

void exit_now(int code) { _exit(code); }

}  // namespace pellox::platform
