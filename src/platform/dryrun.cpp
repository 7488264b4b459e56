#include "platform/dryrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <optional>

#include "platform/internal.h"

namespace pellox::platform {

namespace {

// What the run sees at a path outside the scratch directory once it has asked
// for a change there: the file that holds its bytes now (source), and whether
// that file is the run's own (a shadow or a file of the scratch directory,
// free to write) or a file of the board that must be copied before a write.
struct Seen {
  std::string source;
  bool own = true;
};

struct DryRun {
  bool active = false;
  std::string scratch;  // host, absolute, ending in "/"
  std::string shadows;  // scratch + ".dryrun/"
  std::vector<RefusedChange> refused;
  std::vector<std::string> allowed;     // normalised host paths let through
  std::map<std::string, Seen> seen;     // normalised host path -> what is there now
  std::set<std::string> removed;        // normalised host paths gone in the run's view
  unsigned shadow_count = 0;
};

DryRun& dry() {
  static DryRun d;
  return d;
}

// An absolute host path with "." and ".." taken out, so that no path can
// climb out of the scratch directory by its spelling.
std::string normalised(std::string_view host) {
  std::string full = !host.empty() && host[0] == '/' ? std::string(host) : current_dir() + std::string(host);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  if (full.back() == '/' && out != "/") out += '/';
  return out;
}

// Copies the bytes of from (when it exists) into the new file to; false with
// errno set.
bool copy_bytes(const std::string& from, const std::string& to) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  bool ok = true;
  if (in >= 0) {
    struct stat st{};
    ok = fstat(in, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = n == 0;
          break;
        }
        for (ssize_t off = 0; ok && off < n;) {
          ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
          if (w < 0 && errno == EINTR) continue;
          ok = w > 0;
          if (ok) off += w;
        }
        if (!ok) break;
      }
    }
    ::close(in);
  } else if (errno != ENOENT) {
    ok = false;
  }
  int e = errno;
  if (::close(out) != 0 && ok) return false;
  errno = e;
  return ok;
}

// Whether two files hold the same bytes (both readable regular files).
bool same_bytes(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size)
    return false;
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  bool same = fa >= 0 && fb >= 0;
  char x[65536], y[sizeof x];
  for (off_t at = 0; same && at < sa.st_size;) {
    ssize_t n = pread(fa, x, sizeof x, at);
    ssize_t m = n > 0 ? pread(fb, y, static_cast<size_t>(n), at) : -1;
    same = n > 0 && m == n && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
    at += n;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

bool exists_really(const std::string& host) {
  struct stat st{};
  return lstat(host.c_str(), &st) == 0;
}

// The changes a record names (one path, or for a rename or link both).
std::vector<std::string> paths_of(const RefusedChange& r) {
  if (r.what == "rename" || r.what == "link") {
    size_t arrow = r.where.find(" -> ");
    if (arrow != std::string::npos) return {r.where.substr(0, arrow), r.where.substr(arrow + 4)};
  }
  if (r.what == "write" || r.what == "remove") return {r.where};
  return {};
}

// A new name in the shadow directory for a file that stands for key.
std::string new_shadow_name(const std::string& key) {
  DryRun& d = dry();
  return d.shadows + std::to_string(++d.shadow_count) + "_" + key.substr(key.rfind('/') + 1);
}

// A shadow holding the bytes of file (a hard link where it can be: both lie
// in the scratch directory); file itself when no copy can be made.
std::string shadow_copy(const std::string& file) {
  std::string shadow = new_shadow_name(file);
  if (::link(file.c_str(), shadow.c_str()) == 0 || copy_bytes(file, shadow)) return shadow;
  return file;
}

}  // namespace

bool start_dry_run(std::string_view scratch) {
  std::optional<std::string> h = host_path(scratch);
  if (!h) return false;
  std::string dir = normalised(*h);
  if (dir.back() != '/') dir += '/';
  DryRun& d = dry();
  d = DryRun{};
  d.scratch = dir;
  d.shadows = dir + ".dryrun/";
  if (mkdir(d.shadows.c_str(), 0700) != 0 && errno != EEXIST) return false;
  d.active = true;
  return true;
}

bool dry_run() { return dry().active; }

void dry_run_allow(std::string_view path) {
  if (!dry().active) return;
  std::optional<std::string> h = host_path(path);
  if (h) dry().allowed.push_back(normalised(*h));
}

const std::vector<RefusedChange>& refused_changes() { return dry().refused; }

std::vector<RefusedChange> dry_run_changes() {
  const DryRun& d = dry();
  std::vector<RefusedChange> out;
  std::set<std::string> done;
  auto emit = [&out](const char* what, const std::string& where) {
    for (const RefusedChange& r : out)
      if (r.what == what && r.where == where) return;
    out.push_back({what, where});
  };
  for (const RefusedChange& r : d.refused) {
    std::vector<std::string> paths = paths_of(r);
    if (paths.empty()) {
      // Attributes and times of the run's own files are no change to name.
      if ((r.what == "attrib" || r.what == "time") && !exists_really(r.where)) continue;
      emit(r.what.c_str(), r.where);
      continue;
    }
    for (const std::string& where : paths) {
      const std::string key = normalised(where);
      if (!done.insert(key).second) continue;
      const bool before = exists_really(key);
      auto view = d.seen.find(key);
      const bool gone = d.removed.count(key) > 0;
      if (gone) {
        if (!before) continue;  // the run's own file, made and removed again
        // Moved elsewhere: named once, as a rename, where it arrives.
        bool moved = false;
        for (const auto& [to, s] : d.seen)
          if (!s.own && s.source == key) moved = true;
        if (!moved) emit("remove", key);
        continue;
      }
      if (view == d.seen.end()) {
        if (before) emit("write", key);  // a write through a read handle
        continue;
      }
      const Seen& s = view->second;
      if (!exists_really(s.source)) continue;  // written and gone again
      if (!s.own && d.removed.count(s.source) > 0) {
        done.insert(s.source);
        emit("rename", s.source + " -> " + key);
      } else if (!(before && same_bytes(s.source, key))) {
        emit("write", key);
      }
    }
  }
  return out;
}

void end_dry_run() { dry() = DryRun{}; }

const std::string& dry_scratch() { return dry().scratch; }

bool dry_inside_scratch(const std::string& host) {
  const DryRun& d = dry();
  if (!d.active) return true;
  std::string n = normalised(host);
  for (const std::string& a : d.allowed)
    if (n == a) return true;
  if (n.back() != '/') n += '/';
  return n.compare(0, d.scratch.size(), d.scratch) == 0;
}

bool dry_refuse(const char* what, const std::string& host) {
  if (!dry().active || dry_inside_scratch(host)) return false;
  dry().refused.push_back({what, host});
  return true;
}

void dry_record(const char* what, std::string where) { dry().refused.push_back({what, std::move(where)}); }

std::string dry_shadow_of(std::string_view host) {
  const DryRun& d = dry();
  if (!d.active) return {};
  auto it = d.seen.find(normalised(host));
  return it == d.seen.end() || !it->second.own ? std::string() : it->second.source;
}

std::string dry_write_target(const std::string& host, bool keep) {
  DryRun& d = dry();
  if (!d.active || dry_inside_scratch(host)) return host;
  const std::string key = normalised(host);
  auto it = d.seen.find(key);
  if (it != d.seen.end() && it->second.own) return it->second.source;
  // A file of the board seen here (moved or linked in the run's view) is
  // copied before the run writes to it; a removed one is written anew.
  const std::string from = it != d.seen.end() ? it->second.source : d.removed.count(key) ? std::string() : key;
  std::string shadow = new_shadow_name(key);
  if (keep && !copy_bytes(from, shadow)) return {};
  d.seen[key] = Seen{shadow, true};
  d.removed.erase(key);
  d.refused.push_back({"write", host});
  return shadow;
}

void dry_rename(const std::string& from, const std::string& to, const char* what) {
  DryRun& d = dry();
  d.refused.push_back({what, from + " -> " + to});
  const std::string src = normalised(from), dst = normalised(to);
  const bool rename = std::string_view(what) == "rename";
  Seen moved;
  auto it = d.seen.find(src);
  if (it != d.seen.end()) {
    moved = it->second;
    // A second name gets bytes of its own: a rewrite replaces one name's file only.
    if (!rename && moved.own) moved.source = shadow_copy(moved.source);
  } else if (d.removed.count(src)) {
    return;
  } else if (dry_inside_scratch(src)) {
    // A file of the scratch directory (a new archive) outlives its directory.
    moved = Seen{shadow_copy(src), true};
  } else {
    // A file of the board is read where it is, and copied before a write.
    moved = Seen{src, false};
  }
  if (rename && it != d.seen.end()) d.seen.erase(it);
  if (rename && !dry_inside_scratch(src)) d.removed.insert(src);
  d.seen[dst] = moved;
  d.removed.erase(dst);
}

void dry_forget(const std::string& host) {
  DryRun& d = dry();
  const std::string key = normalised(host);
  d.seen.erase(key);
  d.removed.insert(key);
}

std::string dry_read_target(const std::string& host) {
  const DryRun& d = dry();
  if (!d.active || (d.seen.empty() && d.removed.empty())) return host;
  const std::string key = normalised(host);
  auto it = d.seen.find(key);
  if (it != d.seen.end()) return it->second.source;
  return d.removed.count(key) ? std::string() : host;
}

bool dry_exists(const std::string& host) {
  const std::string target = dry_read_target(host);
  struct stat st{};
  return !target.empty() && lstat(target.c_str(), &st) == 0;
}

std::vector<std::string> dry_names_in(const std::string& dir_host) {
  std::vector<std::string> out;
  const DryRun& d = dry();
  if (!d.active || d.seen.empty()) return out;
  std::string dir = normalised(dir_host);
  if (dir.back() != '/') dir += '/';
  for (auto it = d.seen.lower_bound(dir); it != d.seen.end() && it->first.compare(0, dir.size(), dir) == 0; ++it)
    if (it->first.find('/', dir.size()) == std::string::npos) out.push_back(it->first.substr(dir.size()));
  return out;
}

}  // namespace pellox::platform
