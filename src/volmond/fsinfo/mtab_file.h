// Keeping the mount table file "/etc/mtab" in step with the kernel after a
// mount or an unmount volmond made: the kernel's line of a device appended,
// or every line of a device removed (only lines whose device field is exactly
// the device: /dev/hda10 is not /dev/hda1).
//
// Each update takes the write lock of the temporary file "/etc/mtab~" (waiting
// at most `lockWaitMs`; a lock not had changes nothing), empties it (a stale
// one left by an interrupted update is never reused), writes the whole new
// table into it with the mount table's permission bits, forces it to disk and
// renames it over the mount table: a reader sees the old table or the new
// one, never a part. A mount table that is a link (to the kernel's own list)
// or missing is left alone. Any thread; several processes may update at once.
#pragma once

#include <string>

#include "volmond/fsinfo/system_files.h"

namespace volmon {

enum class MtabResult {
  kUpdated,
  kUnchanged,     // nothing to add or remove
  kNotKept,       // the mount table is a link or missing (`error` says so): the kernel keeps it
  kLockRefused,   // another writer held the lock past the wait
  kFailed,        // a file could not be read, written or renamed (`error` says which)
};

struct MtabOutcome {
  MtabResult result = MtabResult::kFailed;
  std::string error;
};

class MtabFile {
 public:
  explicit MtabFile(const SystemFiles& files, unsigned lockWaitMs = 3000) : files_(files), wait_ms_(lockWaitMs) {}
  // Appends `line` (one line, no line end) unless the table holds it already.
  MtabOutcome append(const std::string& line);
  // Removes the lines whose device field equals `device`.
  MtabOutcome removeDevice(const std::string& device);
  // The kernel's line for `device` in the kernel's list, or "" (lines up to
  // 255 characters); *readable, when given, says whether the list could be read.
  std::string kernelLine(const std::string& device, bool* readable = nullptr) const;

 private:
  MtabOutcome rewrite(const std::string& append, const std::string& removeDevice);
  SystemFiles files_;
  unsigned wait_ms_;
};

}  // namespace volmon
