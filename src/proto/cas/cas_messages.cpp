/*
 * Turns a message number into an error object of the calling thread and hands the caller's return
 * code back, so that a failing routine can record and return in one statement. A constant table
 * pairs each number with its built-in text. fail() looks the text up through message_text() and
 * passes it, the catalog name, the set, the number and the caller's inserts to cu_vset_error_1().
 * The return code and the message number are independent: the code goes to the caller, while the
 * number selects the text. Nothing here is modified after start-up, so the lookup needs no lock.
 */
#include "proto/cas/cas_messages.h"

#include <cstdarg>

#include "platform/kz_cu/cu_error.h"

namespace cas {

namespace {

// One row of the built-in table. Both members are plain constants, which lets the whole table be
// constexpr: it is in place before any dynamic initializer runs, so even an early failure finds
// its text.
struct Entry {
  // The number in the catalog, not the one printed in the text: 2649-008 is stored under 9 and
  // 2649-101 under 26. Searching by the printed number finds another message or none.
  int num;
  // A printf-style format, not finished output. It points to a string literal, so it lives as long
  // as the program and must never be freed or written to.
  const char *text;
};

// A new message needs its number in the enum and a row here; with the enum alone the code still
// compiles, but message_text() falls back to its general text. Inserts are numbered (%1$s, %2$d),
// so a translation may reorder them, and a text must not mix numbered with plain conversions. The
// conversions fix the argument types that callers of fail() pass: kMsgNoMemory takes a string and
// an int, whereas kMsgDaeInit wants even its line as a string (%4$s). Changing a conversion
// therefore means changing each call that uses the message. A literal percent sign would have to
// be written %%.
constexpr Entry kTexts[] = {
    {kMsgDaeInit,
     "2649-001 Unable to start DAE: dae_init() failed (rc = %1$d)\n\tfile = %2$s\n\tversion = %3$s\n"
     "\tline = %4$s\n"},
    {kMsgNotRoot, "2649-002 authsvcd is not running as root."},
    {kMsgNoMemory, "2649-003 Memory allocation error (%1$s:%2$d)."},
    {kMsgConfig, "2649-004 Configuration file error."},
    {kMsgBadArgument, "2649-005 One of the arguments provided to %1$s is not valid."},
    {kMsgSocket, "2649-006 Error on socket operation (%1$s: errno = %2$d)."},
    {kMsgFdMismatch,
     "2649-007 The file descriptor ready for reading or writing does not match the connecting socket."},
    {kMsgTimedOut, "2649-008 The connection timed out."},
    {kMsgSendShort, "2649-009 Data communication failure (send(): message length = %1$d, bytes sent = %2$d."},
    {kMsgReadInterrupted, "2649-010 The reading of data was interrupted."},
    {kMsgBadBuffer, "2649-011 %1$s: the buffer containing the marshaled data is not valid."},
    {kMsgNoRequest, "2649-012 Request 0x%1$08x not supported by service 0x%2$08x."},
    {kMsgNoService, "2649-013 Service 0x%1$08x is not supported by authsvcd."},
    {kMsgThread, "2649-014 Error on thread operation (%1$s: rc = %2$d)."},
    {kMsgNoWorkers, "2649-016 Unable to create the minimum number of worker threads configured.\n"},
    {kMsgChmod,
     "2649-017 Unable to set the appropriate permission on file/directory %1$s (chmod(): errno = %2$d).\n"},
    {kMsgMkdir, "2649-019 Unable to create directory %1$s (mkdir(): errno = %2$d).\n"},
    {kMsgNoVarDir, "2649-020 Unable to find directory /var/kz/.\n"},
    {kMsgClientIdentity,
     "2649-022 An error occured during the server's attempt to get the client's identity.\n"},
    {kMsgChdir, "2649-023 Unable to set the current working directory to %1$s (chdir(): %2$d).\n"},
    {kMsgServerBusy, "2649-024 The server reported a 'server busy' condition"},
    {kMsgLibParam,
     "2649-101 libkz_cas Failure: incorrect parameters provided.\n\tFunction name: %1$s\n"
     "\tPositional parameter number: %2$d\n\tParameter value: 0x%3$x\n"
     "When the calling program is part of the cluster software, report the incident to the\n"
     "service provider; otherwise check how the calling program uses the library.\n"},
    {kMsgLibMemory,
     "2649-102 libkz_cas Memory allocation failure.\n\tFunction name: %1$s\n"
     "\tAttempted allocation: %2$d bytes\n"
     "Check the memory limits of the process and whether it leaks memory.\n"},
    {kMsgMissingField,
     "2649-104 libkz_cas Failure: The marshaled data provided to this\n"
     "routine does not contain a required data field.\n"
     "The caller may have passed a wrong address or overwritten its data.\n"},
    {kMsgLibInternal,
     "2649-105 libkz_cas Internal failure detected.\n\tFunction name: %1$s\n"
     "\tReturn code from function: %2$d\n\tRoutine calling the function: %3$s\n"
     "Report the incident to the service provider.\n"},
    {kMsgCodesetSetup,
     "2649-106 libkz_cas Failure: The security library is unable to\n"
     "initialize the data structures necessary to convert between the codeset used\n"
     "by this application and the UTF-8 data encoding format.\n"
     "Resources may be temporarily unavailable; try again later.\n"},
    {kMsgCodesetConvert,
     "2649-107 libkz_cas Failure: The security library is unable to\n"
     "translate a character string between the application codeset and\n"
     "the UTF-8 data encoding format.\n"
     "The string holds bytes that are not valid in the code set; use a locale whose code set\n"
     "supports the conversion to UTF-8.\n"},
    {kMsgTooManyArgs,
     "2649-108 libkz_cas Failure: The marshaled data provided to this\n"
     "routine is either invalid or corrupted.  The marshaled data interpretation\n"
     "functions of the security library detected more substitutional arguments than\n"
     "indicated in the marshaled data's argument count.\n"
     "The caller may have overwritten its data.\n"},
    {kMsgRepeatedField,
     "2649-109 libkz_cas Failure: The marshaled data provided to this\n"
     "routine is either invalid or corrupted.  The marshaled data interpretation\n"
     "functions of the security library detected a repeated data field within the\n"
     "marshaled data.\n"
     "The caller may have overwritten its data.\n"},
    {kMsgKeyFilesAccess,
     "2649-110 authsvcd Daemon Failure: The daemon was unable to locate or\n"
     "access the key files to be used for host-based authentication.\n\t%1$s\n"
     "Check that the key files exist, that the directory can be searched and that the files\n"
     "have the permissions of the host keys.\n"},
    {kMsgStatResources,
     "2649-111 authsvcd Daemon Failure: The stat system call reported a\n"
     "failure in obtaining kernel memory resources.\n"
     "The operating system may need additional memory resources.\n"},
    {kMsgPrivateCreate,
     "2649-112 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial private key file to be used for host-based authentication.\n\t%1$s\n"
     "A directory on the path is missing or does not permit the creation of the file.\n"},
    {kMsgPublicCreate,
     "2649-113 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial public key file to be used for host-based authentication.\n\t%1$s\n"
     "A directory on the path is missing or does not permit the creation of the file.\n"},
    {kMsgPrivateSpace,
     "2649-114 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial private key file to be used for host-based authentication.\n\t%1$s\n"
     "The file system has not enough space; remove obsolete files or extend it.\n"},
    {kMsgPublicSpace,
     "2649-115 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial public key file to be used for host-based authentication.\n\t%1$s\n"
     "The file system has not enough space; remove obsolete files or extend it.\n"},
    {kMsgPrivateDir,
     "2649-116 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial private key file to be used for host-based authentication.\n\t%1$s\n"
     "The file system is read-only, a component of the path is missing or not a directory, or\n"
     "the path holds too many symbolic links.\n"},
    {kMsgPublicDir,
     "2649-117 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial public key file to be used for host-based authentication.\n\t%1$s\n"
     "The file system is read-only, a component of the path is missing or not a directory, or\n"
     "the path holds too many symbolic links.\n"},
    {kMsgDaemonInternal,
     "2649-118 authsvcd Daemon Internal failure detected.\n\tFunction name: %1$s\n"
     "\tReturn code from function: %2$d\n\tRoutine calling the function: %3$s\n"
     "Contact the cluster software service provider and report this incident.\n"},
    {kMsgDaemonParam,
     "2649-119 authsvcd Daemon Internal Failure: incorrect parameters were\n"
     "provided to a daemon subroutine.\n\tFunction name: %1$s\n\tPositional parameter number: %2$d\n"
     "\tParameter value: 0x%3$x\n"
     "Contact the cluster software service provider and report this incident.\n"},
    {kMsgKeyMethod,
     "2649-120 authsvcd Daemon Failure: the daemon detected that an\n"
     "unsupported key generation method was configured.\n\t0x%1$x\n"
     "Set HBA_KEYGEN_METHOD in the daemon's configuration file to RSA512 or RSA1024.\n"},
    {kMsgNoPublicKey,
     "2649-121 authsvcd Daemon Failure: the daemon detected a private key\n"
     "file on the local system, but was unable to locate the associated public key\n"
     "file on the local system.\n\t%1$s\n"
     "Create both host key files again (hostkeymake).\n"},
    {kMsgThlAccess,
     "2649-123 authsvcd Daemon Failure: The daemon was unable to locate or\n"
     "access the trusted host list file to be used for host-based authentication.\n\t%1$s\n"
     "Check that the list exists and that its directory and the file may be read.\n"},
    {kMsgThlCreate,
     "2649-124 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial trusted host list file to be used for host-based authentication.\n\t%1$s\n"
     "A directory on the path is missing or does not permit the creation of the file.\n"},
    {kMsgThlSpace,
     "2649-125 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial trusted host list file to be used for host-based authentication.\n\t%1$s\n"
     "The file system has not enough space; remove obsolete files or extend it.\n"},
    {kMsgThlDir,
     "2649-126 authsvcd Daemon Failure: The daemon was unable to create an\n"
     "initial trusted host list file to be used for host-based authentication.\n\t%1$s\n"
     "The file system is read-only, a component of the path is missing or not a directory, or\n"
     "the path holds too many symbolic links.\n"},
    {kMsgNoHostName, "2649-128 The system call to retrieve the local hostname failed."},
    {kMsgExpired, "2649-129 The credentials have expired."},
    {kMsgBadCreds, "2649-130 The credentials are either invalid or corrupted."},
    {kMsgKeyMismatch,
     "2649-131 The public key in %1$s does not match the public key for the host in the Trusted Host "
     "List %2$s.\n"},
    {kMsgEnvVar, "2649-132 Environment Variable: %1$s value is in error."},
    {kMsgCipherLength,
     "2649-133 authsvcd Failure: the cipher contained in the CCDB has a length\n"
     "\t(%1$d) that is not multiple of the RSA modulus for the type of key used\n"
     "\tfor decryption (%2$d).\n"
     "The client and server hosts may use host keys of different types; give both the same type.\n"},
    {kMsgNotTrusted,
     "2649-134 libkz_cas Status: The host identified in the credentials\n"
     "is not a trusted host on this system.\n"},
    {kMsgCredsBuild,
     "2649-135 authsvcd Failure: Unable to construct a credential for the\n"
     "requesting client.\n\tFailing routine:                  %1$s\n"
     "\tReturn code from failing routine: %2$d\n"
     "The daemon may be short of memory; check the virtual memory of the system and report\n"
     "repeated cases to the service provider.\n"},
    {kMsgBadData,
     "2649-136 libkz_cas Failure: The marshaled data provided to this\n"
     "routine is either invalid or corrupted.\n"
     "The most likely cause is that the source host's public key in the target's trusted host\n"
     "list does not match the source's private key; otherwise the data was damaged.\n"},
    {kMsgIdentityMismatch,
     "2649-137 Unix Identity mis-match.  The party asking for credential\n"
     "authentication (%1$s) is not the intended target of the credentials.\n"
     "The service name used by the client may map to different user ids on the two hosts;\n"
     "check the identity of the presenting process.\n"},
    {kMsgNoPrivateKey,
     "2649-138 authsvcd Daemon Failure: the daemon detected a public key\n"
     "file on the local system, but was unable to locate the associated private key\n"
     "file on the local system.\n\t%1$s\n"
     "Create both host key files again (hostkeymake).\n"},
    {kMsgUnsafeFile,
     "2649-139 authsvcd Daemon Failure: the security file %1$s is not\n"
     "a regular file owned by root with safe permissions (owner %2$d, mode %3$o).\n"
     "The private key must not be readable and the trusted host list not writable by other\n"
     "users. Correct the owner and permissions, or create the file again.\n"},
};

}  // namespace

// Returns a pointer into constant storage, which the caller may keep but not release. Any int is
// accepted, not just the enumerators: a number without a row yields the fallback text instead of
// null, so the result can go straight to a formatter.
const char *message_text(int msgnum) {
  // The search compares numbers and does not index the table, because the numbers have gaps: 15 is
  // followed by 17. For 9 it passes the rows 2 to 8 and returns the eighth, "2649-008 The
  // connection timed out."; for 16 it runs to the end. Row order has no effect on the result, but
  // if a number were entered twice, the first row would win. The scan is linear, which is cheap
  // enough for a path taken on failures.
  for (const Entry &e : kTexts)
    if (e.num == msgnum)
      return e.text;
  // This text has no conversions, so inserts passed along with an unknown number are left unread
  // and not interpreted with the wrong types.
  return "2649-000 authsvcd message.";
}

// Both leading parameters are ints, so swapping them compiles: fail(10, kMsgFdMismatch) returns 10
// and records message 8, while the reverse would return 8 and record message 10. The compiler
// cannot check the inserts against the text either, since the text is chosen at run time; a 64-bit
// value for a %d must be cast to int by the caller. An errno passed as an insert is copied before
// the body runs, so later calls cannot alter the recorded value.
int fail(int code, int msgnum, ...) {
  va_list ap;
  // The inserts begin after msgnum, the last named parameter; a parameter added behind it has to
  // be named here instead. For a message without inserts the list is empty, which is fine as its
  // text reads none.
  va_start(ap, msgnum);
  // The catalog name, set and number identify a translated text, and message_text() supplies the
  // built-in one. Both must take the same inserts in number and type, because the one argument
  // list serves whichever is used.
  cu_vset_error_1(code, nullptr, kCatalog, kCatalogSet, msgnum, message_text(msgnum), ap);
  // The call above may have consumed ap, so it cannot be read a second time; another use would
  // need a va_copy made before that call. va_end has to run in the function that called va_start.
  va_end(ap);
  // The code comes back unchanged and unchecked, whatever became of the recording. Passing 0 would
  // record an error and still look like success to callers that test rc != 0.
  return code;
}

}  // namespace cas
