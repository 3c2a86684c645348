/*
 * Supplies the printf-style default text for a message number through one lookup over a constant
 * table. The err_ helpers in sec_error.cpp fetch a text here and pass it to cu_set_error_1 with
 * the catalog name, set and number, followed by the arguments the text refers to. The text is
 * picked at run time, so the compiler cannot match placeholders with arguments: a placeholder
 * changed here needs the same change in its helper. The lookup keeps no state, so threads may call
 * it at the same time.
 */
#include "hostauth/common/messages.h"

namespace hostauth {

namespace {

struct Entry {
  // A Msg value, which is the catalog number and not the number printed in the text:
  // kMsgNoHostToken is 385 but prints 2650-949, so neither can be computed from the other.
  int num;
  // Points to a string literal, so it stays valid for the life of the program and must not be
  // freed.
  const char *text;
};

// Positional placeholders let a text repeat or reorder its arguments: kMsgBadParam prints argument
// 1 twice, and kMsgNoSpace shows argument 2 before argument 1. The conversion letter fixes the
// type the helper must pass, such as int for %2$d or a string for %1$s. Keep one entry per number,
// since the first match wins.
constexpr Entry kTexts[] = {
    {kMsgBadParam,
     "2650-951 libkz_has Failure: incorrect parameters provided to %1$s.\n"
     "\tFunction name: %1$s\n"
     "\tPositional parameter number: %2$d\n"
     "\tParameter value: 0x%3$x\n"
     "A routine of the host authentication library was called with an argument it\n"
     "cannot use. This is an error in the calling program; report it to the\n"
     "service provider together with the values above.\n"},
    {kMsgNoMemory,
     "2650-952 libkz_has Memory allocation failure in %1$s.\n"
     "\tFunction name: %1$s\n"
     "\tAttempted allocation: %2$d bytes\n"
     "The process could not obtain memory. Reduce the load on the system or the\n"
     "memory limits of the process and try again.\n"},
    {kMsgInternal,
     "2650-953 libkz_has Internal failure detected in %1$s.\n"
     "\tFunction name: %1$s\n"
     "\tReturn code from function: %2$d\n"
     "\tRoutine calling the function: %3$s\n"
     "A system or library call failed unexpectedly. Report the values above to\n"
     "the service provider.\n"},
    {kMsgI18nCodeset,
     "2650-955 libkz_has Failure: Internationalization failure in %1$s.\n"
     "\tFunction name: %1$s\n"
     "\tName of codeset in use: %2$s\n"
     "The code set of the current locale cannot be converted to or from UTF-8.\n"
     "Run the program in a locale whose code set the system can convert.\n"},
    {kMsgI18n,
     "2650-956 libkz_has Failure: Internationalization failure in %1$s.\n"
     "The conversion between the code set of the current locale and UTF-8 could\n"
     "not be set up. Check the locale settings of the process.\n"},
    {kMsgTranslate,
     "2650-957 libkz_has Failure: Translation failure in %1$s.\n"
     "\tFunction name: %1$s\n"
     "A host name holds characters that cannot be converted between the code set\n"
     "of the current locale and UTF-8. Use a locale that can represent the name.\n"},
    {kMsgFileAccess,
     "2650-958 libkz_has Failure: Security file access failure.  A failure\n"
     "occurred while accessing the trusted host list or a host key file: the file\n"
     "is missing, a directory on its path is missing, or it has wrong permissions.\n"
     "\tFile name: %1$s\n"
     "\tError code: %2$d (documented in /usr/include/errno.h)\n"
     "Check that the file exists and that the process may read and write it.\n"},
    {kMsgThlCorrupt,
     "2650-959 libkz_has Failure: Trusted host list file corrupted.\n"
     "A record of the trusted host list file is damaged and the list cannot be\n"
     "read. Re-create the trusted host list with the trusted host list command;\n"
     "the file must be owned by root with permissions %1$o.\n"},
    {kMsgNoSpace,
     "2650-960 libkz_has Failure: No space left in %2$s.\n"
     "\tName of failing library routine: %1$s\n"
     "\tFile name used: %2$s\n"
     "The file system that holds the file is full. Free space in it and repeat\n"
     "the operation.\n"},
    {kMsgNoLock,
     "2650-978 libkz_has Failure: cannot lock trusted host list or key file.\n"
     "Another process holds the lock of the file for too long. Repeat the\n"
     "operation later; if it keeps failing, find the process that holds the file.\n"},
    {kMsgThlDirAccess,
     "2650-986 trustlist Failure: This command is unable to access the trusted\n"
     "host list file, or the file holds a record that is too large.\n"
     "\tDirectory: %1$s\n"
     "Check the trusted host list file and the directory that holds it; re-create\n"
     "the list when it is damaged.\n"},
    {kMsgThlDisagree,
     "2650-993 libkz_has Failure: Inconsistency detected between the two\n"
     "trusted host lists: one host is listed with different identifiers.\n"
     "\tFailing routine name: %1$s\n"
     "\tHost name: %2$s\n"
     "Decide which identifier of the host is correct and correct the other list.\n"},
    {kMsgNoHostToken,
     "2650-949 libkz_has Failure: Cannot locate a host identifier token\n"
     "for the host in the trusted host list.\n"
     "\tHost name: %1$s\n"
     "Add the host and its public key to the trusted host list.\n"},
    {kMsgIfQuery,
     "2650-940 libkz_has Failure: Cannot query the available network interfaces\n"
     "of the local host. Check the network configuration of the system.\n"},
    {kMsgIfQueryIoctl,
     "2650-939 libkz_has Failure: Cannot query the available network interfaces\n"
     "of the local host.\n"
     "\tError code from ioctl() system call: %d\n"
     "Check the network configuration of the system.\n"},
};

}  // namespace

// Scans the table from the start and returns the stored pointer itself, without copying or
// formatting. A new Msg value needs its own entry, or its message silently turns into the general
// one below.
const char *message_text(int msgnum) {
  for (const Entry &e : kTexts)
    if (e.num == msgnum)
      return e.text;
  // Reached when the number has no entry. This keeps the result non-null, but the text reads
  // argument 1 as a string, so it suits only calls whose first argument is one.
  return "2650-953 libkz_has Internal failure detected in %1$s.\n";
}

}  // namespace hostauth
