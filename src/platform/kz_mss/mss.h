// The message security library: typed key files, typed keys, message
// signing, and the host authentication keys as typed keys. Every public
// header in one include.
//
// Decisions taken for this stand-in (the system leaves them open):
// - The typed key file format is this library's own (key_file_format.h):
//   one key type per file, versioned header, an MD5 check sum over the
//   content, every size and count bounded, so a damaged or foreign file
//   gives 21 and never more. A zero-length file counts as a file without
//   keys.
// - The active key is the key of the highest version; writing with version
//   -1 takes the highest version plus one (1 in a file without keys). A
//   delete of the active key makes the next lower version active.
// - Readers hold the whole-file read lock, writers the write lock, of the
//   host authentication library's file utilities (the wait is one to two
//   seconds, then 30). A change writes a new file (O_EXCL | O_NOFOLLOW,
//   mode 0600, or the old mode without bits for others; owner kept) and
//   renames it into place; a missing file is created the same way, never
//   over a file another process created meanwhile.
// - Values: des_cbc and des_md5 8 bytes, 3des_md5 16 or 24, aes256_md5 32,
//   rsa512_sha and rsa1024_sha an RSA key blob of 64- or 128-byte modulus
//   (private form to sign; public form checks only). Writing a key that its
//   type cannot use gives 4, so a file never holds an unusable key.
// - Signing per key type in sign_algorithms.h; all deterministic, lengths 8,
//   16, 16, 16, 64, 128.
// - The first argument of sec_sign_message2 is one key; its second and third
//   describe the message (count buffers) and are not needed for the length.
// - Host key types map 8193 to rsa512_sha and 8194 to rsa1024_sha; host keys
//   read as typed keys carry version 0.
// - Messages: catalog "kzseclib.cat" set 1, numbers 520 to 538 (ids 2650-420
//   to 2650-438); lock time-outs name the key file (2650-437).
// - Codes beyond those the callers know: sec_delete_typed_key gives 27 for a
//   file of another type; sec_read_host_keys gives 27 for a host key type
//   without a typed-key type.
// - sec_generate_typed_key (not a call the system names) makes random keys
//   for the commands that create typed keys.
//
// The library is static and links the host authentication library rather
// than carrying its own copy of it, so a program that links both (the
// authentication daemon) has one set of its process-wide state.
#pragma once

#include "platform/kz_mss/host_keys.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_key.h"
#include "platform/kz_mss/signature.h"
#include "platform/kz_mss/typed_key.h"
#include "platform/kz_mss/typed_key_file.h"
