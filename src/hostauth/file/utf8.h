// Host names are stored in UTF-8; these convert between the code set of the
// current locale and UTF-8 through two process-wide handles that are opened
// on first need and stay open for the life of the process. Set-up is
// serialised, so threads may make their first call at the same time; a
// conversion may run on any thread.
#pragma once

#include <cstddef>

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_cu/cu_iconv.h"

// A conversion handle of the utility library; 0 is empty.
typedef cu_iconv_t sec_utf8_hdl_t;

// The process-wide handles (empty until set up).
extern sec_utf8_hdl_t hto_utf8_hdl;    // local code set to UTF-8
extern sec_utf8_hdl_t hfrom_utf8_hdl;  // UTF-8 to local code set

// Opens one handle for codeset: flags 0 converts to UTF-8, 1 from UTF-8.
// Up to five attempts; 0, 6, 23 or 26.
kz_int32_t sec__open_utf8_hdl(const char *codeset, int flags, sec_utf8_hdl_t *handle);

// Opens whichever of the two handles is empty for the current locale's code
// set; when the second cannot be opened the first is closed again.
kz_int32_t sec__setup_utf8_hdls(sec_utf8_hdl_t *toh, sec_utf8_hdl_t *fromh);

// Closes and empties each open handle; always 0.
kz_int32_t sec__close_utf8_hdls(sec_utf8_hdl_t *toh, sec_utf8_hdl_t *fromh);

// Converts local_length bytes (the terminating NUL included) into a new block
// in *utf8_string of *utf8_length bytes (NUL included), freed by the caller
// with sec__safe_free. The handles must be set up.
kz_int32_t sec__conv_str_to_utf8(const char *local_string, std::size_t local_length, char **utf8_string,
                                 std::size_t *utf8_length);
kz_int32_t sec__conv_utf8_to_str(const char *utf8_string, std::size_t utf8_length, char **local_string,
                                 std::size_t *local_length);

namespace hostauth {
// Sets up the process-wide handles when they are not; 0 or the set-up's code.
// Once they are, a call takes no lock.
int setup_utf8();

}  // namespace hostauth
