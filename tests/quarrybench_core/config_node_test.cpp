// A configuration path that is not a regular file is refused at once, like a
// missing file: a FIFO without a writer would otherwise hold start-up in the
// open, and a folder or device node is no configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_fixture.h"

namespace {

struct NodeCase {
  const char* name;
  // Makes the node at the host path; returns 0.
  int (*make)(const char* host_path);
};

int make_fifo(const char* p) { return mkfifo(p, 0644); }
int make_folder(const char* p) { return mkdir(p, 0755); }
int make_link_to_fifo(const char* p) {
  std::string target = std::string(p) + ".fifo";
  if (mkfifo(target.c_str(), 0644) != 0) return -1;
  return symlink("PCBA.conf.fifo", p);
}

const NodeCase kNodes[] = {
    {"fifo_without_writer", make_fifo},
    {"folder", make_folder},
    {"link_to_a_fifo", make_link_to_fifo},
};

TEST_F(CoreTest, ConfigurationThatIsNoRegularFileIsRefused) {
  for (const NodeCase& c : kNodes) {
    SCOPED_TRACE(c.name);
    std::string host = dev().host_path(PCBA_CONF_PATH);
    dev().remove(PCBA_CONF_PATH);
    rmdir(host.c_str());
    unlink((host + ".fifo").c_str());
    ASSERT_EQ(c.make(host.c_str()), 0);
    size_t mark = dev().log().size();
    EXPECT_EQ(parse_config(), -1);
    EXPECT_EQ(case_count, 0);
    std::string log = dev().log().substr(mark);
    EXPECT_NE(log.find("parse_config: mmitest open /vendor/etc/PCBA.conf failed! not a regular "
                       "file IN["),
              std::string::npos)
        << log;
    dev().remove(PCBA_CONF_PATH);
    rmdir(host.c_str());
    unlink((host + ".fifo").c_str());
  }
  // A regular file is read again afterwards.
  dev().write(PCBA_CONF_PATH, "0\t1\tLcd\n");
  EXPECT_EQ(parse_config(), 0);
  EXPECT_EQ(case_count, 1);
}

}  // namespace
