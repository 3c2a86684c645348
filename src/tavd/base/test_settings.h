// Settings that only the tests give the daemon (docs/tests.md lists them):
// each moves a tree, the TCP listener, a client's or a peer node's bound that
// a node always has fixed. Unset, the daemon is as installed. A value that does not parse
// is never taken as unset or as a default: a test that means one setting must
// not run silently with another, so the daemon ends at start-up, naming the
// setting, and any later read of it ends the process the same way.
#pragma once

#include <cstdint>
#include <string>

namespace tavd_test_settings {

// A whole decimal number in the setting's range (the table in
// test_settings.cpp); `dflt` when unset.
std::uint64_t number(const char* name, std::uint64_t dflt);
// An absolute path; `dflt` when unset.
std::string path(const char* name, const std::string& dflt);
// A dotted IPv4 address in network order; `dflt` (network order) when unset.
std::uint32_t ipv4(const char* name, std::uint32_t dflt);

// Start-up: reads every setting of the daemon once; the first bad one writes
// "tavd: the test setting NAME=VALUE ..." to standard error and exits with
// status 1.
void check_all();

}  // namespace tavd_test_settings
