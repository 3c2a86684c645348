// The cluster-management server's small host-name and address utilities
// (besides fetchConnectivityNames): the local host's official name, look-ups
// between names and IPv4 address texts, comparisons of array values, and the
// tests of names and addresses a node may give as its own. Look-ups go
// through libkz_cu's thread-safe resolver. Any thread.
#pragma once

#include "platform/kz_cu/kz_types.h"

namespace DVX_COMMON {

enum {
  kPrimaryOk = 0,
  kPrimaryNoHostName = 1,  // gethostname failed
  kPrimaryNoEntry = 2,     // the name does not resolve
  kPrimaryNoMemory = 3,
  kPrimaryRefused = 666,  // option bit 1 set
};

// Option bits.
inline constexpr unsigned long long kOptHostNames = 1;   // fetchConnectivityNames: names, not addresses
inline constexpr unsigned long long kOptNoPrimary = 2;   // fetchLocalHostPrimaryHostnames refuses it
inline constexpr unsigned long long kOptIgnoreCase = 4;  // isElementOf, areEqual: texts without regard to case

// A new one-element name array (one block, released with free()) of the local
// host's official name (at most 100 characters).
int fetchLocalHostPrimaryHostnames(kz_array_t** names, unsigned long long options);

// The official name of the host with that IPv4 address text: 0 with a new
// string (free()), or 1 (a bad address text, or no entry).
int ip2hostname(const char* address, char** name);
// The same into `name` of `size` bytes, always terminated (a name that does
// not fit is cut at size - 1, so that no caller reads past its buffer); 1
// when size is 0.
int ip2hostname(const char* address, char* name, unsigned size);
// The dotted text of the host's first IPv4 address as a new string when the
// look-up finds one (*address untouched otherwise). Always 0.
int hostname2ip(const char* hostName, char** address);
// The same into `address` of `size` bytes (left as it is when the look-up
// finds nothing or the text does not fit).
int hostname2ip(const char* hostName, char* address, unsigned size);

// Whether `value` equals an element of `array` of element type `type` (2 and
// 3 by their low 32 bits, 4 and 5 by all 64, floats numerically, texts byte by
// byte or, with kOptIgnoreCase, without regard to case; other types never).
bool isElementOf(kz_value_t value, const kz_array_t* array, int type, unsigned long long options);
// Same element count and every element of `a` in `b`.
bool areEqual(const kz_array_t* a, const kz_array_t* b, int type, unsigned long long options);

// False for null, "", and (any case) "localhost", "loopback", "localhost.localdomain".
bool isValidNonLocalMachineName(const char* hostName);
// True only for a valid IPv4 address text whose first number is neither 0 nor 127.
bool isValidNonLoopbackIPAddress(const char* address);

}  // namespace DVX_COMMON

// Lower-cases `text` in place (null accepted).
void strtolower(char* text);
