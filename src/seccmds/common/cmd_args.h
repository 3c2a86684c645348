// Small helpers of the host-authentication and key-file commands for their
// arguments: copies that refuse what does not fit instead of cutting it (a
// path cut short names another file), and environment settings for the
// host authentication library's file switches.
#pragma once

#include <cstddef>
#include <string>

namespace seccmd {

// The longest path the commands hold (their path buffers of 4096 characters
// and the terminator).
constexpr std::size_t kMaxPath = 4096;

// *out = arg when it has at most max characters; false (out untouched)
// otherwise.
bool copy_arg(const char *arg, std::size_t max, std::string *out);

// Sets name=value in the environment (replacing it): 0, 4 for a value longer
// than kMaxPath, 6 when the environment cannot grow.
int set_file_env(const char *name, const std::string &value);

// The last component of a program path (all of it without '/').
const char *base_name(const char *argv0);

// Overwrites an argument in place so that it no longer shows in the process
// list (a secret given on the command line).
void hide_arg(char *arg);

}  // namespace seccmd
