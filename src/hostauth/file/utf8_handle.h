// The code-set converter under the UTF-8 helpers: open, convert one text,
// close. Result codes are those of the common utility library's conversion
// calls: 0 success, 15 no memory, 17 bad argument, 18 conversion not
// supported, 20 internal failure, any other value an untranslatable text.
// A handle may be used by several threads at once.
#pragma once

#include <cstddef>

typedef void *sec_utf8_hdl_t;

namespace hostauth {

// flags 0: codeset to UTF-8; 1: UTF-8 to codeset.
int conv_open(const char *codeset, int flags, sec_utf8_hdl_t *handle);

// Converts *inlen bytes; *out is a new malloc'ed block of *outlen bytes.
int conv_str(sec_utf8_hdl_t handle, const char *in, std::size_t *inlen, char **out, std::size_t *outlen);

void conv_close(sec_utf8_hdl_t handle);

}  // namespace hostauth
