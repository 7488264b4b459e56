/*
 * Checks how installed_layout maps the directory a program runs from to its configuration, work
 * and log directories. A directory ending in "usr/bin/" places them under etc/pellox/ and var/
 * beside that usr, so "/usr/bin/" gives "/etc/pellox/". Any other directory ending in "bin/"
 * places them under the part before "bin/". A directory that ends in neither gives no layout.
 */
#include <gtest/gtest.h>

#include "log/paths.h"

using namespace pellox;

// Where an installed program keeps its files, by the directory it runs from.
TEST(InstalledLayout, PlacesFollowThePrefix) {
  struct Case {
    const char* program_dir;
    // Only config is tested for nullptr, so a case marks "not installed" by leaving all three
    // empty.
    const char* config, *work, *log;  // nullptr: not installed
  };
  const Case cases[] = {
      {"/usr/bin/", "/etc/pellox/", "/var/lib/pellox/", "/var/log/pellox/"},
      {"/tmp/root/usr/bin/", "/tmp/root/etc/pellox/", "/tmp/root/var/lib/pellox/", "/tmp/root/var/log/pellox/"},
      {"/usr/local/bin/", "/usr/local/etc/pellox/", "/usr/local/var/lib/pellox/", "/usr/local/var/log/pellox/"},
      {"/home/sysop/.local/bin/", "/home/sysop/.local/etc/pellox/", "/home/sysop/.local/var/lib/pellox/",
       "/home/sysop/.local/var/log/pellox/"},
      {"/home/sysop/pellox/build/", nullptr, nullptr, nullptr},
      {"/home/sysop/binaries/", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<InstalledLayout> layout = installed_layout(c.program_dir);
    if (!c.config) {
      EXPECT_FALSE(layout) << c.program_dir;
      continue;
    }
    // ASSERT rather than EXPECT stops the case before the optional is dereferenced when no layout
    // came back.
    ASSERT_TRUE(layout) << c.program_dir;
    EXPECT_EQ(layout->config_dir, c.config);
    EXPECT_EQ(layout->work_dir, c.work);
    EXPECT_EQ(layout->log_dir, c.log);
  }
}
