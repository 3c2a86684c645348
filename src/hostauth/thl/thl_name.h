// Where the trusted host list lives.
#pragma once

#include "hostauth/common/sec_buffer.h"

namespace hostauth {
constexpr const char *kThlDefaultFile = "/var/kz/cfg/kz_has.thl";
constexpr const char *kThlFileEnv = "DIZUR_TESTING_THL_FILE";
constexpr int kNameBlock = 4096;  // file names travel in zeroed blocks of this size
}  // namespace hostauth

// *filename (must be null) receives a zeroed, malloc'ed 4096-byte block with
// the list file name: DIZUR_TESTING_THL_FILE when set in a trusted environment
// (never for set-user-id programs), else the default. A name of 4096
// characters or more is refused (21) rather than cut to another file's name.
kz_int32_t sec__get_thl_filename(char **filename);
