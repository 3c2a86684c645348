// The authentication daemon's configuration, read by the daemon and by the
// security commands alike (libkz_cas builds these same sources).
//
// casd__read_cfg sets every setting to its default, applies the trace
// environment variables, reads the configuration file and fills the settings
// below; it also puts the three configured file names into the environment
// variables DIZUR_TESTING_PVTK_FILE, DIZUR_TESTING_PUBK_FILE and
// DIZUR_TESTING_THL_FILE, so that host authentication library calls of the
// same process use them. Call it once, before other threads run (it changes
// the environment); the settings are only read afterwards.
//
// The file: lines ended by a line feed, form feed or carriage return; "#" as
// the first character other than white space makes a comment; every other
// non-blank line is KEY = value. A line belongs to the first key below that
// it begins with, ignoring case (what stands between the key and "=" is not
// looked at: "TRACE = ON" and "TRACEX=ON" both set TRACE); values are
// trimmed of white space. Numbers are decimal, read as strtol reads them (a
// value without leading digits is 0: the default for the queue, the pool
// and the stack). The file is found
// through KZ_CAS_CONFIG (read with secure_getenv; used even when empty), else
// /var/kz/cfg/authsvcd.cfg when it exists, else /usr/sbin/norq/cfg/authsvcd.cfg.
//
// Keys: TRACEFILE, TRACELEVELS, TRACESIZE, TRACE (ON, OFF, FALSE), RQUEUESIZE,
// MAXTHREADS and MINTHREADS (numbers, no range), HBA_USING_SSH_KEYS
// (TRUE, FALSE), HBA_PRVKEYFILE, HBA_PUBKEYFILE, HBA_THLFILE (at most 4095
// characters), HBA_KEYGEN_METHOD (RSA512, RSA1024), HBA_CRED_TIMETOLIVE (a
// time: seconds, or minutes and seconds as in "5M 30S", each number as
// strtol reads it with base 0: "010" is 8), THREADSTACK (bytes,
// at most 1 GiB; 0 or less: the system's default),
// SERVICES (at most 32 of HBA, CAS).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- settings a program that links the library defines itself
extern char cas__hba_private_key_fname[4096];
extern char cas__hba_public_key_fname[4096];
extern char cas__hba_trusted_host_list_fname[4096];
extern std::int32_t cas__hba_using_ssh_keys;
extern std::int32_t cas__hba_key_generation_method;  // 8193 RSA-512, 8194 RSA-1024

// ---- settings the library keeps (the daemon reads them)
extern std::int32_t hcred_ttl;               // seconds; 0: credentials never expire
extern std::int32_t cas__rqueue_size;
extern std::int32_t cas__thpool_max;
extern std::int32_t cas__thpool_min;
extern std::int32_t cas__thread_stack_size;  // 0: the system's default
extern std::uint32_t *cas__services;         // service ids
extern std::int32_t cas__no_of_services;
extern char *traceservices;                  // the SERVICES value as written, or null
extern std::int32_t trace;                   // 1 on, 0 off
extern char *tracefile;
extern char *tracelevel;
extern std::int32_t tracesize;
extern char cas__stanza[32];                 // the variable or key found in error

namespace cas {
constexpr std::int32_t kKeyTypeRsa512 = 8193;
constexpr std::int32_t kKeyTypeRsa1024 = 8194;
constexpr const char *kDefaultTraceLevels = "_SEC:Info=1,_SEC:Errors=1";
constexpr const char *kTraceLevelsOff = "_SEC:Info=0,_SEC:Errors=0,_SEC:Perf=0,_SEC:API=0";
constexpr std::size_t kMaxServices = 32;
constexpr std::size_t kTimeTextRoom = 80;
}  // namespace cas

// The configuration file name (the environment's text or a constant).
const char *casd__get_cfg_fname();

// 0, or 4 (a KZ_TR_* variable set but empty or not valid; cas__stanza names
// it), 6 (memory) or 21 (the file is missing, empty or holds an error), with
// the thread's error object set.
std::int32_t casd__read_cfg();

// The file into a new buffer one byte longer, that byte a line feed.
std::int32_t casd__read_cfg_file(char **buffer, std::size_t *length);

// From the character after "=": *consumed the characters up to the line's
// end, *value a new trimmed copy (null when there is nothing but blanks).
void casd_extract_attr_value(const char *start, const char *end, std::size_t *consumed, char **value);

// The n first characters of source upper-cased into target; returns target.
char *cas__convert_toupper(const char *source, std::size_t n, char *target);

// A time text (seconds; or pieces ending in "M" minutes and "S" seconds,
// separated by blanks; a piece with a leading 0 is octal) into seconds: 0,
// or 21 for a text that is not one, holds a piece that is no number in its
// base ("08"), or is kTimeTextRoom characters or longer. Sums are capped at
// 2147483647.
std::int32_t cas__convert_time_to_sec(const char *text, std::size_t length, std::int32_t *seconds);

// "DIZUR_TESTING_...=<name>" into the environment (putenv): 0 or 6.
std::int32_t cas__set_has_thl_envvar(const char *name);
std::int32_t cas__set_has_qkf_envvar(const char *name);
std::int32_t cas__set_has_pkf_envvar(const char *name);

// The local host's canonical name into buffer (no terminator added; the
// caller zeroes it), *length its length: 0, 23 (arguments, or a name longer
// than *length) or 32 (no host name).
std::int32_t casd__get_clienthost(char *buffer, std::int32_t *length);
