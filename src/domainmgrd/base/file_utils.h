// Small file operations of the domain manager: directories that replace
// existing ones, removal of whole trees, whole files written so that a reader
// never sees half of one, and the line reading of the ACL file update.
//
// Trees are removed without a command interpreter (nftw, symbolic links
// removed as links and never followed, the walk kept to one file system).
// Files are created with the mode given, independent of the process's
// file-creation mask, which is never changed (other threads create files at
// the same time). Failures raise norq_rmf::RMOperError naming the operation
// and errno. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace dmg {

// mkdir with exactly `mode`; an existing entry is removed first with all it
// holds when `replace` is 1. Raises RMOperError "mkdir" or "rmtree".
int mkdir_replace(const char* path, unsigned mode, int replace);

// Removes `path` and everything under it; a symbolic link is removed itself.
// 0, or -1 with errno (a missing path is success).
int remove_tree(const char* path);
// Removes `path` only when it is a symbolic link (a domain's name beside its
// tree): whatever else stands there is not the domain's to remove.
void remove_link(const char* path);

// What a failed step of write_file_replace names in its RMOperError: the
// function, and the call of each step (a file format's own names, so an
// error reads as its writer's).
struct FileWriteNames {
  const char* function = "write_file_replace";
  const char* open = "open";
  const char* write = "write";  // also the mode change
  const char* sync = "fdatasync";
  const char* close = "close";
  const char* rename = "rename";
};

// Writes `content` to `path` through "<path>.tmp" and a rename, with
// `mode`, flushed to disk before the rename. Raises RMOperError naming the
// failing step (`names`); the temporary file never stays behind. The writers
// of this process take turns (blocking while another writes and flushes).
void write_file_replace(const std::string& path, const std::string& content, mode_t mode,
                        const FileWriteNames& names = {});

// Reads a whole file of at most `limit` bytes into *out; false when it cannot
// be opened or read (errno set), or is longer (EFBIG).
bool read_small_file(const std::string& path, std::size_t limit, std::string* out);

// The next token of a line: 1 with *start at it and *length its length; 0 for
// no token (blank, or a comment starting with '#' or '/'), *start unchanged.
int getToken(char** start, int* length);

// fputs that raises RMOperError "fputs" (function `function`) on failure.
int DMGfputs(const char* s, std::FILE* stream, const char* function = "PeerDomainRccp::updateACLFile");

}  // namespace dmg
