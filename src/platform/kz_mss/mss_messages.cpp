/*
 * Keeps the built-in English text of each message in one constant table and finds it by message
 * number. The texts are format strings: the err_ helpers supply the values, and the numbered
 * inserts say which value goes where. A change to an insert here must be matched in the helper
 * that records the message.
 */
#include "platform/kz_mss/mss_messages.h"

namespace mss {
namespace {

// Pairs a catalog message number with its format text.
struct Text {
  int num;
  const char *text;
};

// Inserts are numbered by the helper's argument order, not by their place in the sentence, so a
// translation may move them. In kMsgBufferSmall, the arguments (path, 100, 250) print the 100
// first, then the path, then the 250. The id in each text is its message number less 100, so 520
// shows as 2650-420. Key types print as eight hex digits, such as 0x00010202.
constexpr Text kTexts[] = {
    {kMsgFileDamaged,
     "2650-420 libkz_mss Failure: The typed key file %1$s is damaged: %2$s.\n"
     "Restore the file from a copy, or create it again with the keyfilemgr command.\n"},
    {kMsgFileNewer,
     "2650-421 libkz_mss Failure: The typed key file %1$s has format %2$d, which a later\n"
     "version of the libkz_mss library wrote. This library reads format 1 only.\n"},
    {kMsgFileMissing,
     "2650-422 libkz_mss Failure: The typed key file %1$s cannot be opened: %2$s.\n"},
    {kMsgNoKeys, "2650-423 libkz_mss Failure: The typed key file %1$s holds no keys.\n"},
    {kMsgNotPermitted,
     "2650-424 libkz_mss Failure: Access to the typed key file %1$s is not permitted: %2$s.\n"},
    {kMsgVersionMissing,
     "2650-425 libkz_mss Failure: The typed key file %1$s holds no key of version %2$d.\n"},
    {kMsgVersionPresent,
     "2650-426 libkz_mss Failure: The typed key file %1$s cannot take a key of version %2$d:\n"
     "%3$s.\n"},
    {kMsgOtherType,
     "2650-427 libkz_mss Failure: The typed key file %1$s holds keys of type 0x%2$08x,\n"
     "not of the requested type 0x%3$08x.\n"},
    {kMsgCannotChange,
     "2650-428 libkz_mss Failure: The typed key file %1$s cannot be created or changed: %2$s.\n"},
    {kMsgBadArg, "2650-429 libkz_mss Failure: Argument %2$d of %1$s is not usable.\n"},
    {kMsgNoMemory, "2650-430 libkz_mss Failure: %1$s could not allocate %2$ld bytes of memory.\n"},
    {kMsgInternal,
     "2650-431 libkz_mss Failure: An unexpected failure occurred.\n"
     "\tFunction: %1$s\n\tFailing call: %2$s\n\tError: %3$d\n"},
    {kMsgBadKey,
     "2650-432 libkz_mss Failure: A key of type 0x%1$08x and length %2$d cannot be used\n"
     "by %3$s: %4$s.\n"},
    {kMsgBufferSmall,
     "2650-433 libkz_mss Failure: A buffer of %2$d bytes is too small for the keys of the\n"
     "typed key file %1$s; %3$d bytes are needed.\n"},
    {kMsgBadMarshal,
     "2650-434 libkz_mss Failure: A marshalled typed key of %1$d bytes cannot be read: %2$s.\n"},
    {kMsgHostKey,
     "2650-435 libkz_mss Failure: The %1$s cannot be used as a typed key: %2$s.\n"},
    {kMsgFileFull,
     "2650-436 libkz_mss Failure: The typed key file %1$s already holds %2$d keys, the most\n"
     "a typed key file may hold. Delete old versions first.\n"},
    {kMsgNoLock,
     "2650-437 libkz_mss Failure: The typed key file %1$s could not be locked in time.\n"
     "Another process holds its lock. Repeat the operation later.\n"},
    {kMsgBadSignature,
     "2650-438 libkz_mss Failure: The signature of %1$d bytes does not match the message of\n"
     "%2$d bytes for the key of type 0x%3$08x and version %4$d.\n"},
};

}  // namespace

// The search compares numbers and does not rely on the order of the table, so a new message may be
// added at any place.
const char *message_text(int msgnum) {
  for (const Text &t : kTexts)
    if (t.num == msgnum)
      return t.text;
  // This text has no inserts, so it can stand in whatever arguments came with the unknown number.
  return "Bad message id for message set kzseclib_msg";
}

}  // namespace mss
