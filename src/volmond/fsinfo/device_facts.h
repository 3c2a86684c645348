// What the harvest learns about one device: its super block, its line of the
// file system table, where it is mounted now with the options of that mount,
// and the space figures of the mounted file system.
//
// File system table: the first line (of type ext2, ext3 or reiserfs) whose
// device is the device gives the mount point, the type (over the super
// block's), dump and pass, and "defaults" as the provisional Permissions,
// NoDev and NoSuid texts when its options hold it. Mount tables: of
// "/etc/mtab" only the root file system's line ("/") counts, then the kernel's
// list; the first line of the device gives the mount directory (and, for a
// device the table does not list, the mount point, type, dump and pass), and
// its options Permissions ("rw", "ro"), NoDev ("nodev", "dev") and NoSuid
// ("nosuid", "suid"). Lines up to 255 characters. Texts of the files are in
// the local code set; `toUtf8` converts them (a failed conversion keeps the
// text, and says so in the trace lines).
//
// Reads files and the device; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "volmond/fsinfo/space.h"
#include "volmond/fsinfo/superblock.h"
#include "volmond/fsinfo/system_files.h"

namespace volmon {

using ToUtf8 = std::function<std::string(const std::string&)>;

struct DeviceFacts {
  SuperFacts super;
  std::string type;        // "ext2", "ext3" or "reiserfs"
  bool listed = false;     // in the file system table
  bool mounted = false;
  std::string mountPoint;  // UTF-8; empty when neither listed nor mounted
  std::string mountDir;    // UTF-8; empty when not mounted
  std::string mountDirLocal;
  std::string permissions, noDev, noSuid;
  int dump = 0, pass = 0;
  bool measured = false;   // the space figures were read
  Usage usage;
};

// 0 with *out filled, kProbeCannotOpen (294) or kProbeNotSupported (295).
int find_device_facts(const SystemFiles& files, const std::string& devUtf8, const std::string& devLocal,
                      const ToUtf8& toUtf8, DeviceFacts* out, std::vector<std::string>* trace);

// Where `dev` is mounted (lines up to 127 characters): 0 with *dir, 1 when it
// is not mounted, 294 when the kernel's list cannot be read.
int find_mount_dir(const SystemFiles& files, const std::string& dev, std::string* dir);

bool supported_type(const std::string& type);

}  // namespace volmon
