// Keeping the mount table file "/etc/mtab" in step with the kernel after a
// mount or an unmount volmond made: the kernel's line of a device appended,
// or every line of a device removed (only lines whose device field is exactly
// the device: /dev/hda10 is not /dev/hda1).
//
// An append writes the line at the end of the mount table under its write
// lock, taken without waiting; a lock refused is told and the line written
// anyway. A removal takes the write lock of the temporary file "/etc/mtab~"
// without waiting (refused: nothing changes), writes the table without the
// device's lines into it with the mount table's permission bits and renames
// it over the mount table. A mount table that is a link (to the kernel's own
// list) or missing is left alone. Any thread; several processes may update
// at once.
#pragma once

#include <string>

#include "volmond/fsinfo/system_files.h"

namespace volmon {

enum class MtabResult {
  kUpdated,       // written (an append's `error` may still tell of a lock refused)
  kUnchanged,     // nothing to add or remove
  kNotKept,       // the mount table is a link or missing (`error` says so): the kernel keeps it
  kLockRefused,   // a removal met another writer's lock: nothing changed
  kFailed,        // a file could not be read, written or renamed (`error` says which)
};

struct MtabOutcome {
  MtabResult result = MtabResult::kFailed;
  std::string error;
};

class MtabFile {
 public:
  explicit MtabFile(const SystemFiles& files) : files_(files) {}
  // Appends `line` (one line, no line end; "" appends nothing).
  MtabOutcome append(const std::string& line);
  // Removes the lines whose device field equals `device`.
  MtabOutcome removeDevice(const std::string& device);
  // The kernel's line for `device` in the kernel's list, or "" (lines up to
  // 255 characters); *readable, when given, says whether the list could be read.
  std::string kernelLine(const std::string& device, bool* readable = nullptr) const;

 private:
  SystemFiles files_;
};

}  // namespace volmon
