// The table files of one tree directory on disk: names, reading, the write lock and the
// atomic replacement of a table file.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_sr/table_image.h"

namespace kz::sr {

// The file name of a table path relative to its mount point ("ZEQ/PeerDomain/Resources"
// gives "ZEQ,PeerDomain,Resources"); empty when the path is not a valid table path.
std::string file_name_for(const std::string& relative_path);

// The relative path of a table file name, empty when the name is no table file.
std::string path_for_file(const std::string& file_name);

// Reads and checks a table. Returns 0, SR_NO_SUCH_TABLE, SR_TABLE_UNREADABLE,
// SR_PERMISSION_DENIED or SR_IO_ERROR; the thread's error object is set on failure.
int load_table(const std::string& dir, const std::string& file, const std::string& path, TableImage* out);

// True when the table file exists (whatever its content).
bool table_exists(const std::string& dir, const std::string& file);

// Holds the tree directory's write lock for its lifetime (blocking).
class WriteLock {
 public:
  explicit WriteLock(const std::string& dir);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  int rc() const { return rc_; }  // 0 when held, else a registry code (error object set)

 private:
  int fd_ = -1;
  int rc_ = 0;
};

// Writes `image` as the table's new file (temporary file, flush, rename, directory
// flush). Caller holds the WriteLock. Returns 0, SR_OUT_OF_SPACE, SR_PERMISSION_DENIED
// or SR_IO_ERROR.
int commit_table(const std::string& dir, const std::string& file, const std::string& path, const TableImage& image);

// Removes a table file. Caller holds the WriteLock. 0, SR_NO_SUCH_TABLE, SR_PERMISSION_DENIED
// or SR_IO_ERROR.
int remove_table(const std::string& dir, const std::string& file, const std::string& path);

// Table file names in `dir`. Returns 0 or an error as load_table.
int list_table_files(const std::string& dir, std::vector<std::string>* names);

// Sets the thread error for a registry code with a text; returns the code.
int sr_error(int code, const char* format, ...);

}  // namespace kz::sr
