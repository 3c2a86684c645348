// Reading and changing typed key files safely between processes.
//
// Readers take the file's whole-file read lock, writers its write lock, each
// waiting one to two seconds at most (then 30); the locks are those of the
// host authentication library's file utilities, so they also order the
// threads of one process. A change never writes into the file: the new
// content goes to a new file beside it (created exclusively, without
// following links, mode 0600 or the old file's mode without any bits for
// others, the old file's owner kept), is forced to disk and renamed over the
// old one, so a reader sees the old keys or the new ones, never a mixture.
// A missing file is created the same way, and only when no other process
// created it meanwhile. A path that is a symbolic link is changed at the file
// it names. Blocking (lock wait, file I/O); any thread.
#pragma once

#include <functional>

#include "platform/kz_mss/key_file_codec.h"

namespace mss {

// Reads the whole file into *image. 0; 6, 21, 23, 30, 36, 37 (37 for a
// missing or unreadable file; an image without keys is not an error here).
// `func` names the caller in messages.
int read_key_file(const char *path, KeyFileImage *image, const char *func);

// Calls edit with the file's keys (an empty image and exists false for a
// missing file) while holding the write lock; when edit returns 0 the image
// it left is written as the new file, else its code is returned and nothing
// changes. edit records its own error. Codes as read_key_file, and 36 or 37
// when the new file cannot be put in place.
int change_key_file(const char *path, const std::function<int(KeyFileImage &image, bool exists)> &edit,
                    const char *func);

}  // namespace mss
