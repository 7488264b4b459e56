// Directory handles: files and directories below one directory, reached
// without ever following a symbolic link.
//
// The installer writes what an archive names into a directory the user chose.
// A name is looked up one component at a time relative to an open directory
// (openat with O_NOFOLLOW), so neither a crafted name nor a symbolic link that
// already lies in the tree can lead a write outside it. Names given here are
// single components (no separator); they are matched without regard to case
// like every other DOS name, an exact match first. Failures set errno.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace pellox::platform {

class Dir {
 public:
  enum class Kind { Missing, File, Directory, Other };  // Other: symbolic link, device, socket
  struct Item {
    std::string name;  // as on disk
    Kind kind = Kind::Other;
  };

  Dir() = default;
  ~Dir();
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;

  // Opens a directory given as a DOS or host path (the root of what follows;
  // a symbolic link here is the caller's own choice and is followed).
  [[nodiscard]] bool open(std::string_view path);
  // Opens the subdirectory name of parent, creating it when create is set;
  // fails with ENOTDIR or ELOOP when name is a file or a symbolic link.
  [[nodiscard]] bool open_sub(const Dir& parent, std::string_view name, bool create);
  bool is_open() const { return fd_ >= 0; }
  void close();
  const std::string& host() const { return host_; }  // host path, ending in "/"

  // The name on disk that name refers to (exact match first, else one that
  // equals it ignoring case), or name itself when there is none.
  std::string resolve(std::string_view name) const;
  // What name (resolved) is, without following a symbolic link.
  Kind kind(std::string_view name) const;
  [[nodiscard]] bool list(std::vector<Item>& out) const;

  // Creates a new file for writing (binary); fails with EEXIST when any entry
  // of that name exists, also a symbolic link.
  [[nodiscard]] bool create_file(std::string_view name, File& out) const;
  [[nodiscard]] bool remove_file(std::string_view name) const;
  [[nodiscard]] bool remove_dir(std::string_view name) const;
  // Removes everything below the directory (never following links).
  [[nodiscard]] bool clear() const;
  [[nodiscard]] bool free_space(uint64_t& bytes) const;

  // Renames from_name in from to to_name in to, replacing a file (or link) of
  // that name; both names are taken as written.
  [[nodiscard]] static bool rename(const Dir& from, std::string_view from_name, const Dir& to, std::string_view to_name);

 private:
  int fd_ = -1;
  std::string host_;
};

// The process's file creation mask (as umask(2) reports it).
unsigned creation_mask();

}  // namespace pellox::platform
