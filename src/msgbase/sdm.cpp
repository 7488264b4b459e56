#include "msgbase/sdm.h"

#include <cerrno>

#include "base/text.h"
#include "log/paths.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox::msgapi {

namespace {

// How much of a stored message holds its control lines: they stand at the
// top of the text, after the 190-byte header.
constexpr size_t kSdmHeadBytes = 8192;

KitResult find_sdm_msgids(const std::string& path, MsgidScan& scan) {
  std::string dir = path;
  strip_backslashes(dir);
  if (dir.empty()) return {KIT_CANTOPEN, ENOENT};
  if (!platform::is_dir(dir)) return platform::exists(dir) ? KitResult{KIT_CANTOPEN, ENOTDIR} : KitResult{};
  dir += sep_of(path);
  std::vector<platform::DosEntry> entries;
  platform::forget_dir(dir);
  if (!platform::list_all(dir, entries)) return {KIT_CANTOPEN, errno};
  std::string head;
  for (const platform::DosEntry& e : entries) {
    if (scan.all_found()) break;
    if (msg_file_number(e.name) == 0) continue;
    // A file that vanished or is no regular file holds no message of ours.
    if (!platform::read_regular_file(dir + e.name, kSdmHeadBytes, head)) continue;
    if (head.size() > SDM_HEADER_SIZE) scan.scan(std::string_view(head).substr(SDM_HEADER_SIZE));
  }
  return {};
}

class SdmBase final : public AreaBase {
 public:
  SdmBase() : AreaBase(AreaType::Sdm) {}

  // Only our stale temporary files: a message file is complete or not there.
  KitResult recover(const std::string& path, unsigned) override {
    std::string dir = path;
    strip_backslashes(dir);
    if (platform::is_dir(dir)) remove_stale_temps(dir + sep_of(path));
    return {};
  }

  KitResult find_msgids(const std::string& path, MsgidScan& scan, unsigned) override {
    return find_sdm_msgids(path, scan);
  }
};

}  // namespace

std::unique_ptr<MessageBase> make_sdm_base() { return std::make_unique<SdmBase>(); }

}  // namespace pellox::msgapi
