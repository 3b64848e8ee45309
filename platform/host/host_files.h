// Small file helpers shared by host-only code: the host half of the platform
// layer and the simulator.
//
// The first group takes host paths as they stand (the simulator's own
// files). The second group takes device paths under a device root and is
// what the platform layer uses for everything it touches on a device's
// behalf: there no write, create, chmod, unlink, rename or mkdir ever
// changes anything outside the root.
//
// Resolution under a root: "." and ".." of the device path are folded first
// (".." at the top stays at the top). A symbolic link met on the way is
// followed, but an absolute target is taken from the root and ".." never
// climbs above it, so every link resolves inside the root, as the kernel's
// openat2(RESOLVE_IN_ROOT) does. The one exception are the host links that
// `devsim init` lays out, which stand for a read-only system partition:
// "/system/lib/libft2.so", "/system/fonts/NotoSansCJK-Regular.ttc" and any
// "/dev/sim/models/<name>.so" directly in that folder. Reads through one of
// these exact paths (no link among its folders) follow the link to the host
// file; writing, creating, truncating or chmod through them fails with EROFS.
// Removing or renaming one acts on the link itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::host {

// Whole file as text; false when it cannot be read.
bool read_file(const std::string& path, std::string* out);
// Whole file as text; "" when it cannot be read.
std::string read_file(const std::string& path);

// Writes `data` to a temporary file beside `path` and renames it over `path`,
// so readers see the old or the new content, never a mix. Returns 0 or -1.
int replace_file(const std::string& path, const std::string& data);

// mkdir -p for a host path; existing directories are fine. Returns 0 or -1.
int make_dirs(const std::string& path, int mode);

// Value of "key=" in a file of key=value lines; empty when absent.
std::string config_value(const std::string& path, const std::string& key);

// ---- Device paths under a device root ----
// `root` names the root; nullptr means this process's DEVICE_ROOT. Every
// call returns -1 (or false) with errno on failure; ENOENT when there is no
// root.

// open(2) of a device path. Links resolve as told above. O_CLOEXEC is added.
int open_in_root(const char* root, const char* device_path, int flags, mode_t mode = 0);

// Descriptor (O_PATH) of the folder that holds the last component of
// `device_path`, resolved inside the root, and that component in `*name`
// ("" when the path is the root itself). The caller closes it.
int open_parent_in_root(const char* root, const char* device_path, std::string* name);

// The host path a reader may open by name: links resolved inside the root,
// a host link kept as it stands, components that do not exist (yet) kept as
// written. Empty (errno set) when there is no root or the path is invalid.
std::string resolve_in_root(const char* root, const char* device_path);

// True when `device_path` (folded) is one of the host links and is a link.
bool is_host_link(const char* root, const char* device_path);

bool read_file_in_root(const char* root, const char* device_path, std::string* out);
// As replace_file: a temporary file in the same folder, renamed over.
int replace_file_in_root(const char* root, const char* device_path, const std::string& data);
// Appends `data` with one write (O_APPEND), creating the file with `mode`.
int append_file_in_root(const char* root, const char* device_path, const std::string& data,
                        mode_t mode);
// mkdir -p of a device path; existing folders are fine.
int make_dirs_in_root(const char* root, const char* device_path, mode_t mode);
std::string config_value_in_root(const char* root, const char* device_path,
                                 const std::string& key);

// Test hook: with `on`, resolution walks the components itself (O_NOFOLLOW,
// links read and followed by hand) as it does where the kernel lacks openat2.
void force_component_walk(bool on);

}  // namespace platform::host
