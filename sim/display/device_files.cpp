/*
 * Lays out the display files of a device tree: the panel's description, links to host libraries
 * and fonts, and the nodes of the optional display framework device. Both creating functions stop
 * at the first error and leave what they had already made in place.
 */
#include "sim/display/device_files.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "sim/device_tree.h"

namespace sim {
namespace {

// Host files the device sees under its own paths (set by the build).
struct Link {
  const char* device_path;
  const char* host_path;
};
const Link kLinks[] = {
    {"/system/fonts/NotoSansCJK-Regular.ttc", HOST_CJK_FONT},
    {"/system/lib/libft2.so", HOST_FREETYPE_LIBRARY},
};

struct File {
  const char* path;
  const char* content;
};
const File kFiles[] = {
    {"/dev/sim/fb0", "# the panel behind /dev/graphics/fb0\nwidth=720 height=1280 bpp=32 frames=2\n"},
};

// The display framework device's nodes (sim/display/adf_model.cpp).
const char* const kAdfNodes[] = {"/dev/adf0", "/dev/adf-interface0.0",
                                 "/dev/adf-overlay-engine0.0"};
const char kAdfDescription[] = "/dev/sim/adf";

}  // namespace

std::string add_adf_device(const std::string& root, const std::string& description) {
  // The description goes in last because the device model claims the nodes only while it can read
  // it, so a half-made set of nodes is not answered.
  for (const char* node : kAdfNodes) {
    std::string err = put_file(root, node, "");
    if (!err.empty()) return err;
  }
  return put_file(root, kAdfDescription, description + "\n");
}

void remove_adf_device(const std::string& root) {
  // Results of unlink are ignored, so removing a device that isn't there does nothing.
  for (const char* node : kAdfNodes) unlink((root + node).c_str());
  unlink((root + kAdfDescription).c_str());
}

std::string make_screen_files(const std::string& root) {
  for (const File& f : kFiles) {
    std::string err = put_file(root, f.path, f.content);
    if (!err.empty()) return err;
  }
  for (const Link& l : kLinks) {
    if (access(l.host_path, R_OK) != 0) continue;  // not installed: the device lacks it too
    std::string at = root + l.device_path;
    // symlink fails if the name exists, so the old link goes first; this lets the function run
    // again on the same tree.
    unlink(at.c_str());
    if (symlink(l.host_path, at.c_str()) != 0)
      return "can't link " + at + " to " + l.host_path + ": " + strerror(errno);
  }
  return std::string();
}

}  // namespace sim
