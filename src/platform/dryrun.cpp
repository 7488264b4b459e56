#include "platform/dryrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "platform/internal.h"

namespace pellox::platform {

namespace {

struct DryRun {
  bool active = false;
  std::string scratch;  // host, absolute, ending in "/"
  std::string shadows;  // scratch + ".dryrun/"
  std::vector<RefusedChange> refused;
  std::map<std::string, std::string> shadow_of;  // normalised host path -> shadow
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

const std::vector<RefusedChange>& refused_changes() { return dry().refused; }

void end_dry_run() { dry() = DryRun{}; }

const std::string& dry_scratch() { return dry().scratch; }

bool dry_inside_scratch(const std::string& host) {
  const DryRun& d = dry();
  if (!d.active) return true;
  std::string n = normalised(host);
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
  auto it = d.shadow_of.find(normalised(host));
  return it == d.shadow_of.end() ? std::string() : it->second;
}

std::string dry_write_target(const std::string& host, bool keep) {
  DryRun& d = dry();
  if (!d.active || dry_inside_scratch(host)) return host;
  const std::string key = normalised(host);
  auto it = d.shadow_of.find(key);
  if (it != d.shadow_of.end()) return it->second;
  std::string base = key.substr(key.rfind('/') + 1);
  std::string shadow = d.shadows + std::to_string(d.shadow_of.size() + 1) + "_" + base;
  if (keep && !copy_bytes(host, shadow)) return {};
  d.shadow_of.emplace(key, shadow);
  d.refused.push_back({"write", host});
  return shadow;
}

void dry_rename(const std::string& from, const std::string& to, const char* what) {
  DryRun& d = dry();
  d.refused.push_back({what, from + " -> " + to});
  // A file of the scratch directory that would have moved out is read where it is.
  auto it = d.shadow_of.find(normalised(from));
  if (it == d.shadow_of.end()) {
    if (dry_inside_scratch(from)) d.shadow_of[normalised(to)] = from;
    return;
  }
  std::string shadow = it->second;
  if (std::string_view(what) == "rename") d.shadow_of.erase(it);
  d.shadow_of[normalised(to)] = shadow;
}

void dry_forget(const std::string& host) { dry().shadow_of.erase(normalised(host)); }

std::string dry_read_target(const std::string& host) {
  const DryRun& d = dry();
  if (!d.active || d.shadow_of.empty()) return host;
  auto it = d.shadow_of.find(normalised(host));
  return it == d.shadow_of.end() ? host : it->second;
}

}  // namespace pellox::platform
