/*
 * Turns a message number into its built-in English text and records failures with it. Other ACL
 * code calls fail or fail_as with an error code, a message number and the values the text needs;
 * both look the text up through message_text in one constant table and pass number, text and
 * values on to cu_vset_error_1. They differ in what they hand back: the recorded code, or a value
 * the caller picks. The positions and types in a text must agree with the arguments at its call
 * sites, so a change to one needs a change to the other.
 */
#include <cstdarg>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace acl {

namespace {

// One row of the message table. It is a plain aggregate, so the table can be written as brace
// lists and built at compile time. The row owns nothing: its text points to a string literal,
// which lives as long as the program.
struct Entry {
  // The key that message_text compares, given in the table as a kMsg constant. The 2650 number
  // inside the text is wording only and takes no part in the search, so changing one does not
  // change the other. Two rows with the same key would compile, and the earlier one would be
  // found.
  int num;
  // A format text in which %2$d means the second value after the message number, printed as an
  // int. Because the positions are written out, a text can name its values in any order without a
  // change at the call. A literal percent sign in such a text has to be doubled. The text ends at
  // its first zero byte, which is why the wording about the NULL character spells it as a
  // backslash and a zero.
  const char* text;
};

// Closing advice shared by several rows. It has to be a macro, since the compiler joins only
// adjacent string literals; a pointer variable could not be placed behind a literal. The two
// leading blanks and the final line feed belong to the layout: the rows that use it stop right
// after a full stop, so "buffer." becomes "buffer.  Verify that ..." on the same output line. It
// contains no percent sign and therefore takes no value from the caller.
#define ADVICE_APP "  Verify that the application uses the ACL library correctly.\n"
// Built in the same way for a file that cannot be opened. In the kMsgOpenFile row it follows
// "subroutine: %2$d.", so for errno 13 the output reads "subroutine: 13.  Check the ACL file ...".
// A line feed added in the row before it would start the sentence on a new line, indented by two
// blanks.
#define ADVICE_FILE "  Check the ACL file and the access permissions of its directory.\n"

// Rows are found by number, so a new one can go anywhere. What counts is the type each position
// asks for. Some quantities are wanted as ready-made strings: the descriptor length in
// kMsgDumpAcl, the file size in kMsgTooLarge and the user id in kMsgCacheChown, whose group id is
// an int. The same item can sit at different positions: the permission is value 5 in kMsgDumpUser,
// 4 in kMsgDumpGroup and 3 in kMsgDumpPlain. A pair such as (%1$s:%2$d) moves to positions 2 and 3
// when another value comes first, as in kMsgSubType.
constexpr Entry kTexts[] = {
    {kMsgUsage, "Syntax:\n\taclcheck [-c] [-s] [-u <username>] [-v] -f <ACL file name>\nor, for help:\n\taclcheck -h\n"},
    {kMsgHelp,
     "aclcheck: Checks an ACL file for syntactical validity.\nSyntax:\n\taclcheck [-c] [-s] [-u <username>] [-v] -f "
     "<ACL file name>\nor, for help:\n\taclcheck -h\n\nOptions:\n\t -c \t Continues the checking until the end of the "
     "file, treating\n\t    \t errors as warnings.  The default behavior is to stop on the\n\t    \t first error, "
     "however, by providing this flag, the routine will\n\t    \t not attempt error recovery.\n\t -f \t This option "
     "specifies the name of the ACL file.  If the ACL\n\t    \t file name does not start with a leading '/', then it "
     "is\n\t    \t treated as relative to the current directory.\n\t -h \t Displays this help message.\n\t -s \t "
     "This option instructs the command to compile the contents of\n\t    \t the ACL file into an ACL buffer and save "
     "it in a cache ACL\n\t    \t The cache ACL file will have the same name as the original ACL\n\t    \t file, but "
     "with an added extension of \".cacl\".  The ownership\n\t    \t and file permissions will be the same as the "
     "original ACL file.\n\t    \t This option has no effect if specified with the '-u' option.\n\t -u \t This option "
     "specifies the name of the user who owns the ACL\n\t    \t file.  If this option is specified together with "
     "option '-s',\n\t    \t the command displays a warning message and no cache ACL file\n\t    \t will be "
     "produced.  Also, when this option is specified, the ACL\n\t    \t file must reside in the user's home "
     "directory.\n\t -v \t This option specifies the verbose mode in which case the\n\t    \t command displays the "
     "entries in the ACL file.\n"},
    {kMsgDumpInvalid, "The ACL provided is invalid!\n"},
    {kMsgDumpAcl,
     "ACL descriptor: %1$s byte(s) long\n\tVersion: %2$d\n\tByte Ordering: %3$d\n\tNumber of sub-ACLs: %4$d\n"},
    {kMsgDumpSubacl, "%1$sSubacl:\n%2$s(length = %3$d byte(s); type = %4$d; mech = %5$s; ACLE count = %6$d)\n"},
    {kMsgDumpUser, "%1$stype = %2$c; mech = %3$s; id = %4$s; permission = %5$s\n"},
    {kMsgDumpGroup, "%1$stype = %2$c; id = %3$s; permission = %4$s\n"},
    {kMsgDumpPlain, "%1$stype = %2$c; permission = %3$s\n"},
    {kMsgParam,
     "2650-101 Failure: incorrect parameters provided.\n\tFunction name: %1$s\n\tPositional parameter number: "
     "%2$d\n\tParameter value: 0x%3$x\nIf this failure is encountered during the execution of the Cluster "
     "software\ntrusted services, contact ZEQ Customer Support and report this incident.\nIf this failure is "
     "encountered during the execution of other software,\nverify that the software is using this function "
     "correctly.\n"},
    {kMsgMemory,
     "2650-102 Failure: Memory allocation failure.\n\tFunction name: %1$s\n\tAttempted allocation: %2$d bytes\nMost "
     "often, this failure occurs when a process exceeds its memory allocation\nlimit.  In rare cases, this failure "
     "occurs when a number of processes\nallocate huge amounts of memory and utilize all available memory on "
     "the\nsystem.  Verify that the allocation itself is not exceeding its own limit.\nIf a Cluster software trusted "
     "service is exceeding its limit, contact ZEQ\nCustomer Support and report this incident.  If another software "
     "application\nis exceeding its limit, examine the software for memory management problems\nand memory leaks.  "
     "If the application is not exceeding its memory allocation\nlimits, contact the system administrator and "
     "report this incident.  System\nadministrators should identify processes using excessive memory and "
     "consider\nterminating these processes.\n"},
    {kMsgInternal,
     "2650-104 Internal failure detected.\n\tFile name: %1$s\n\tLine number: %2$d\n\tError code: %3$d\nContact ZEQ "
     "Customer Support and report this incident.\n"},
    {kMsgListInvalid,
     "2650-106 Failure: The access control list provided to this\nroutine is either invalid or corrupted."
     "  Provide an ACL buffer made by the ACL library.\n"},
    {kMsgDisplayType,
     "2650-107 Failure: The type of the access control entry\n(ACLE) provided to this routine (%1$d) is of a wrong or "
     "unknown type.  This\nroutine accepts only an ACLE of type 'user' or 'group'." ADVICE_APP},
    {kMsgDisplayId,
     "2650-108 Failure: The access control entry (ACLE) provided to this\nroutine does not have a valid mechanism "
     "mnomonic or identifier. An ACLE of\ntype 'user' or 'expanded' must have both a valid mechanism mnemonic an "
     "a\nvalid identifier.  An ACLE of type of type 'group' must have a valid identifier." ADVICE_APP},
    {kMsgNotAcl,
     "2650-109 Failure: The access control (ACL) buffer provided\nto this routine does not appear to be a valid ACL "
     "buffer." ADVICE_APP},
    {kMsgCorrupt,
     "2650-110 Failure: The access control (ACL) buffer provided\nto this routine appears to be corrupted.  Its "
     "lengths or counts reach beyond\nits end.  (%1$s:%2$d)\n"},
    {kMsgTwoPlain,
     "2650-111 Failure: The access control list (ACL) buffer/file\nprovided to this routine appears to be corrupted.  "
     "In any ACL, there can\nbe only one ACL entry (ACLE) of type 'unauthenticated' or 'anyother'.\n"},
    {kMsgAddType,
     "2650-113 Failure: The buffer provided by the caller for\nthe second argument is not a valid ACL buffer "
     "(type)." ADVICE_APP},
    {kMsgAddVersion,
     "2650-114 Failure: The ACL buffer provided by the caller\nfor the second argument does not have a supported "
     "version.  Valid ACL buffer\nversions are version 1." ADVICE_APP},
    {kMsgAddOrder,
     "2650-115 Failure: The ACL buffer provided by the caller\nfor the second argument does not have the correct "
     "byte ordering for the \nmachine.  Please ensure that the application converts the ACL buffer to\nthe "
     "machine's byte ordering by calling sec_convert_acl_tohost before providing\nthe ACL buffer to this routine.\n"},
    {kMsgEntryType,
     "2650-116 Failure: The type of the access control entry\n(ACLE) provided to this routine (%1$d) is of a wrong or "
     "unknown type.  Valid\nACLE types are 'unauthenticated' (1), 'anyother' (2), 'user' (3), and 'group'\n(4)." ADVICE_APP},
    {kMsgEntryNeeds,
     "2650-117 Failure: The type of the access control entry\n(ACLE) provided to this routine (%1$d) requires either "
     "a valid mechanism\nmnemonic or an identifier, or both." ADVICE_APP},
    {kMsgNoSuchEntry,
     "2650-118 Failure: The access control list (ACL) provided\nto the routine does not contain an access control "
     "list entry (ACLE) that\nmatches the type (%1$d), the mechanism (%2$s), and the identifier (%3$s)\nof the ACLE "
     "provided.\n"},
    {kMsgShort,
     "2650-119 Failure: The access control list (ACL) provided\nis invalid.  Its length (%1$d) is smaller than the "
     "size of an ACL buffer\nheader.  (%2$s:%3$d)\n"},
    {kMsgSubType,
     "2650-120 Failure: The type of access control list entries\n(ACLEs) in the current sub-ACL (%1$d) is of a wrong "
     "or unknown type.  (%2$s:%3$d)\n"},
    {kMsgSubMech,
     "2650-121 Failure: The type of access control list entries\n(ACLEs) in the current sub-ACL (%1$d) should not "
     "contain any mechanism.  (%2$s:%3$d)\n"},
    {kMsgSubCount,
     "2650-122 Failure: An access control list (ACL) can have\nat most one entry of type 'unauthenticated' or "
     "'anyother' each.  (%1$s:%2$d)\n"},
    {kMsgMechLen,
     "2650-123 Failure: The access control list (ACL) provided\ncontains a 'user' sub-ACL with an invalid length for "
     "the mechanism mnemonic: %1$d.  (%2$s:%3$d)\n"},
    {kMsgMech,
     "2650-124 Failure: The access control list (ACL) provided\ncontains a 'user' sub-ACL with an invalid mechanism "
     "mnemonic: %1$s.  (%2$s:%3$d)\n"},
    {kMsgEntryVersion,
     "2650-125 Failure: The access control list (ACL) contains\ncontains an access control list entry (ACLE) with a "
     "version that is not supported\nby the ACL library (%1$d).  (%2$s:%3$d)\n"},
    {kMsgPlainId,
     "2650-126 Failure:  The access control list (ACL) contains\nan access control list entry (ACLE) of type "
     "'unauthenticated' or 'anyother'\nthat has an identifier with length greater than zero (0).  (%1$s:%2$d)\n"},
    {kMsgIdLen,
     "2650-127 Failure:  The access control list (ACL) contains\nan access control list entry (ACLE) of type 'user' or "
     "'group' that has an\ninvalid identifier: the length of the identifier in the ACLE does not match\nthe length of "
     "the identifier string.  (%1$s:%2$d)\n"},
    {kMsgEvalType,
     "2650-128 Failure: The type of the access control entry\n(ACLE) provided to this routine (%1$d) is of a wrong or "
     "unknown type.  This\nroutine accepts only an ACLE types of 'unauthenticated', 'anyother', and\n'user'." ADVICE_APP},
    {kMsgEvalMech,
     "2650-129 Failure: The type of the access control entry\n(ACLE) provided to this routine requires a valid "
     "mechanism mnemonic that\nis not NULL or empty string." ADVICE_APP},
    {kMsgEvalId,
     "2650-130 Failure: The type of the access control entry\n(ACLE) provided to this routine requires a valid "
     "identifier that is not NULL\nor empty string." ADVICE_APP},
    {kMsgStateLock,
     "2650-131 Internal failure: The ACL library is unable to\nlock/unlock the internal state data.  Report this "
     "incident to the service provider.\n(%1$s:%2$d, %3$d)\n"},
    {kMsgExpMech,
     "2650-132 Failure: The mechanism mnemonic provided to\nthe routine for the first argument is invalid.  It is "
     "either an empty string\nor its length is greater than the maximum allowed of 16 bytes.  Please provide\na valid "
     "mechanism mnemonic to the routine.\n"},
    {kMsgBadUser,
     "2650-134 Failure: The username provided is not valid.\nA valid user name does not start with the NULL ('\\0') "
     "character and is configured\non the local host.  Please provide a valid user name.\n"},
    {kMsgStatFile,
     "2650-135 Failure: The C/ACL file name provided (%1$s)\nis invalid. The ACL library is either unable to find "
     "such a file or the\nnfile is not a regular file.  Please provide an ACL file name that exists\non the "
     "filesystem and it is not of type block, special character or fifo.\n(stat(): errno = %2$d)\n"},
    {kMsgOpenFile,
     "2650-137 Failure: Unable to open the ACL file: %1$s.\nThe following error was returned by the open() "
     "subroutine: %2$d." ADVICE_FILE},
    {kMsgShortRead,
     "2650-139 Failure: An error occurred while reading the\nACL file.  The ACL library was able to read only %1$d "
     "bytes out of a total\nof %2$d bytes that represents the size of the file.  The read routine returned\nthe "
     "following errno: %3$d.  Please check the ACL file for validity.\n"},
    {kMsgNoUser,
     "2650-140 Failure: The user provided to the routine (%1$s)\ncannot be found on this system.  Please provide a "
     "valid user.\n"},
    {kMsgUserFile,
     "2650-141 Failure: The ACL file provided or its correspondent CACL file\nare not owned by the username provided "
     "by the caller, or their file permissions\nallow others than to owner to write to it, or the CACL file had "
     "different\nfile permissions than the corresponding ACL file.\nACL/CACL file name: %1$s\nUser name: %2$s\nVerify "
     "that (1) the files are owned by the user, (2) only the owner can write\nto them, and (3) the CACL file has the "
     "same permissions as the ACL file.\n"},
    {kMsgConvInit,
     "2650-142 Failure: The ACL library is unable to initialize\nthe data structures necessary to convert between "
     "the codeset used by this\napplication and the UTF-8 data encoding format.  Run the application in a locale\n"
     "whose code set the system can convert.\n"},
    {kMsgConv,
     "2650-143 Failure: The ACL library is unable to translate\na character string between the application codeset "
     "and the UTF-8 data the\nUTF-8 data encoding format.  The character string contains bytes that are\ninvalid in "
     "the application codeset.  Correct the text or the locale.\n"},
    {kMsgZeroByte,
     "2650-144 Failure: An error occurred while parsing the\nACL file.  It appears that the ACLE at line %1$d in the "
     "ACL file is corrupted\nor contains characters that are not understood by the ACL library.  Please\ncheck the "
     "contents of the ACL file and make sure it conforms with the syntax\nand semantics defined in the NORQ "
     "Guide.\n"},
    {kMsgMechTooLong,
     "2650-145 Failure: An error occurred while parsing the\nACL file.  The mechanism mnemonic (%1$s) at line (%2$d) "
     "is not valid:\nit is longer than the maximum 16 characters allowed.  Please edit the ACL\nfile and provide a "
     "valid mechanism mnemonic. \n"},
    {kMsgPermLetter,
     "2650-146 Failure: One of the characters in the ACLE's\npermission ('%1$c') does not correspond to a valid "
     "permission template.\nPlease verify that the character representation of the permissions used\ncorresponds to "
     "the permission template set used.\n"},
    {kMsgNoMatch,
     "2650-147 Failure: The access control list (ACL) does\nnot contain an entry (ACLE) that corresponds to the type "
     "(%1$d), and, possibly,\nthe mechanism (%2$s) and the identifier (%3$s) provided.  Make sure the\nACL contains "
     "such an entry.\n"},
    {kMsgNameLong,
     "2650-148 Failure: The access control list (ACL) file name\n(%1$s) is longer or the same length as the the "
     "maximum allowed for a file\nname.  Use a shorter name for the ACL file.\n"},
    {kMsgCacheOwner,
     "2650-149 Failure: The access control list (ACL) file\n(%1$s) and its corresponding cached ACL (CACL) file do not "
     "have the same\nownership (user or group).  Please change the ownership of the CACL file\nto be the same as the "
     "ownership of the ACL file.\n"},
    {kMsgCacheMode,
     "2650-150 Failure: The access control list (ACL) file\n(%1$s) and its corresponding cached ACL (CACL) file do not "
     "have the same\nfile permission .  Please change the permission of the CACL file to be the\nsame as the "
     "permission of the ACL file.\n"},
    {kMsgCacheOpen,
     "2650-151 Failure: Unable to open file (%1$s) for writing.\nPlease verify that there is sufficient space on the "
     "file system.\n"},
    {kMsgCacheWrite,
     "2650-152 Failure: An error occurred while writing the\ncompiled ACL to the caching file.  The ACL library was "
     "able to write only\n%1$d bytes out of a total of %2$d bytes that represents the size of the compiled\nACL.  The "
     "write routine returned the following errno: %3$d.  Please check\nwhether there is sufficient space on the file "
     "system.\n"},
    {kMsgCacheChown,
     "2650-154 Failure: An error occurred while trying to set\nthe ownership of the cached ACL (CACL) file (%1$s) to "
     "user id %2$s and group\nid %3$d.  Make sure that the process calling this routine is running as root.\n"},
    {kMsgCacheChmod,
     "2650-155 Failure: An error occurred while trying to set\nthe file permission of the cached ACL (CACL) file "
     "(%1$s) to 0x%2$x.  Make\nsure that the process calling this routine has sufficient authority to change\nthe "
     "file permission on the CACL file.\n"},
    {kMsgDupUser,
     "2650-157 Failure: Duplicate entries in the ACL.  The ACL already\ncontains an entry with identical type and/or "
     "mechanism mnemonic and/or identity.\nACLE type: %1$c; mechanism: %2$s; identity: %3$s.\nPlease make sure that "
     "all ACL entries in the ACL file or in the ACL buffer\nare unique.\n"},
    {kMsgLineLong,
     "2650-158 Failure: The ACL entry at line %1$d in the ACL\nfile is longer than the maximum allowed of 1096 "
     "characters, including\nthe end of line character.  Make sure that the ACL file does not contain\nany line "
     "longer than 1024 characters.\n"},
    {kMsgTwice,
     "2650-160 Failure: The following option was specified more\nthan once: %1$s\nPlease verify that the command was "
     "issued correctly.\n"},
    {kMsgBadOption,
     "2650-161 Failure: The command detected an invalid option\nor a missing option argument.\nPlease verify that the "
     "command was issued correctly.\n"},
    {kMsgNoFile,
     "2650-162 Failure: The command requires the '-f' option\nspecifying the name of the ACL file that needs to be "
     "verified syntactically.\nPlease verify that the command was issued correctly.\n"},
    {kMsgNoStream,
     "2650-163 Warning: The command option '-S' has not been\nimplemented yet.  This option instructs the command to "
     "stream the input\nACL file and it is suitable for large ACL files.\n"},
    {kMsgUserSave,
     "2650-164 Warning: The '-s' option is ignored because the\ncommand was invoked with the '-u' option.\n"},
    {kMsgUserName,
     "2650-165 Failure: The ACL file name provided (%1$s)\nis not valid in combination with providing a user name "
     "(%2$s).\nWhen a username is provided to the command, the file name must not contain\nany path, absolute or "
     "relative, and the file must reside in the user's home\ndirectory.\nProvide an ACL file that resides in the "
     "specified user's home directory.\n"},
    {kMsgCwd,
     "2650-166 Failure: Unable to determine the current working\ndirectory! (routine: %1$s; errno: %2$d)\nPlease "
     "report this condition to the system administrator.\n"},
    {kMsgCwdLong,
     "2650-167 Failure: The path to the current working directory\nis too long for the name of the ACL file.\nCurrent "
     "working directory: %1$s\nACL file name: %2$s\nGive the ACL file by an absolute name, or run the command from "
     "a shorter directory.\n"},
    {kMsgCheckStat,
     "2650-168 Failure: The ACL file name constructed from the\noptions provided (%1$s) is invalid.\nThe command is "
     "either unable to find such a file or the file is not a regular\nfile.  Please provide an ACL file name that "
     "exists on the filesystem and\nit is not of type block, special character or fifo.\n(stat(): errno = %2$d)\n"},
    {kMsgCheckOwner,
     "2650-169 Failure: The ACL file provided (%1$s) is not\nowned by the username (%2$s) provided by the invoker, or "
     "the ACL file permissions\nallow others than to owner to write to it.\nPlease ensure the following are true: "
     "(1) the ACL file is owned by the user\nwhose name is provided to the routine; and (2) that only the owner can "
     "write\nto it.\n"},
    {kMsgCheckOpen,
     "2650-170 Failure: Unable to open the ACL file: %1$s.\nThe following error was returned by the open() "
     "subroutine: %2$d.\nPlease make sure that the ACL file name provided is valid and it exists\non the file system, "
     "and that the invoker of the command has permission to\nread the ACL file.\n"},
    {kMsgEmpty,
     "2650-171 aclcheck: The ACL file (%1$s) is empty!\nPlease invoke the command with an ACL file that is not "
     "empty.\n"},
    {kMsgMissing,
     "2650-172 Failure: An error occurred while parsing the\nACL file.  It appears that the ACLE at line %1$d in the "
     "ACL file is missing\none or more tokens.  Please check the contents of the ACL file and make\nsure it conforms "
     "with the syntax and semantics defined in the NORQ Guide.\n"},
    {kMsgExtra,
     "2650-173 Failure: An error occurred while parsing the\nACL file.  It appears that the ACLE at line %1$d in the "
     "ACL file has more\ntokens than expected.  Please check the contents of the ACL file and make\nsure it conforms "
     "with the syntax and semantics defined in the NORQ Guide.\n"},
    {kMsgDupPlain,
     "2650-174 Failure: Duplicate 'anyother' or 'unauthenticated' entries in\nthe ACL.  The ACL already contains an "
     "entry with identical type.\nACLE type: %1$c.\nPlease make sure that all ACL entries in the ACL file or in the "
     "ACL buffer\nare unique.\n"},
    {kMsgDupGroup,
     "2650-175 Failure: Duplicate 'group' entries in ACL.  The ACL already\ncontains a group with an identical "
     "identifier.\nACLE type: %1$c; ACLE identifier: %2$s.\nPlease make sure that all ACL entries in the ACL file or "
     "in the ACL buffer\nare unique.\n"},
    {kMsgNoCache,
     "2650-176 Warning: Unable to cache the contents of the compiled ACL\nfile because of previously encountered "
     "errors.\nPlease correct all errors in the ACL file before the caching can succedd.\n"},
    {kMsgRename,
     "2650-177 Failure: Unable to rename the temporary ACL cache file to its\npermanent name.\nTemporary CACL file: "
     "%1$s\nPermanent CACL file: %2$s\nCheck whether the full directory path exists and it is writable by the "
     "user\nid of the application's process.\n"},
    {kMsgPermBit,
     "2650-178 Failure: One of the bits in the ACLE's bit-mask permission\n(0x%1$08x) does not correspond to a valid "
     "permission template.\nPlease verify that the bit-mask representation of the permissions used\ncorresponds to "
     "the permission template set used.\n"},
    {kMsgBadType,
     "2650-179 Failure: An error occurred while parsing the ACL file.\nIt appears that the ACLE at line %1$d in the "
     "ACL file does not have a valid\nACLE type (%2$s).  A valid ACLE type is one of the following "
     "characters:\n\t'n'/'N' for unauthenticated ACLE;\n\t'o'/'O' for any-other ACLE;\n\t'u'/'U' for user "
     "ACLEs;\n\t'e'/'E' for expanded ACLEs; and\n\t'g'/'G' for group ACLEs.\nPlease check the contents of the ACL "
     "file and make sure it conforms with\nthe syntax and semantics defined in the NORQ Guide.\n"},
    {kMsgBadPerms,
     "2650-180 Failure: An error occurred while parsing the ACL file.\nIt appears that the ACLE at line %1$d in the "
     "ACL file does not have a valid\npermission set (%2$s).\nPlease verify that the character representation of the "
     "permissions used\ncorresponds to the permission template set used.\n"},
    {kMsgTooLarge,
     "2650-182 Failure: The ACL file %1$s is too large: it holds %2$s bytes, and the ACL library\nreads ACL files of "
     "at most %3$d bytes.  Make the ACL file smaller.\n"},
};

}  // namespace

// Returns the raw format text with its %1$s and %2$d still in place, so it has to go through a
// formatter together with its values before it is shown. The pointer refers to constant storage:
// the caller neither frees nor alters it, and it stays valid after the call. The result is never
// null, so fail and fail_as can pass it on without a test.
const char* message_text(int msg) {
  // The linear walk makes no demand on the order of the rows, where a binary search would need
  // them sorted by the values of the kMsg constants. Nor do the numbers have to be consecutive, as
  // they would if they were used as an index. A number without a row runs through the whole table
  // and leaves the loop for the general text below.
  for (const Entry& e : kTexts)
    if (e.num == msg) return e.text;
  // Reached, for instance, by a new kMsg constant whose text was not added to the table: the
  // program still builds, and this line appears instead. It shares the 2650-104 prefix with the
  // kMsgInternal row but not its fields. Having no conversions, it fits whatever values the caller
  // passed, because printf-style formatting ignores surplus arguments. A %1$s in it would read a
  // value whose type is unknown here.
  return "2650-104 Internal failure detected.\n";
}

// Records a failure and returns its code, so that a caller can report and leave in one statement.
// For example, sec_translate_perms with a null mask passes kBadParam, kMsgParam and the values
// "sec_translate_perms", 3 and 0; the text then names that function, parameter number 3 and value
// 0x0, and kBadParam goes back to its caller. The code must not be 0, because callers such as
// parse_line treat 0 as success. The values must match the text in number and type: a char arrives
// as an int, which suits %1$c, but a long does not suit %1$d.
int fail(int code, int msg, ...) {
  va_list ap;
  // The second argument names the last fixed parameter, the one just before the ellipsis. If a
  // parameter is added after msg, it has to be named here instead. It must not be a reference or a
  // type such as char or short, which is widened when passed, because va_start is undefined for
  // those.
  va_start(ap, msg);
  // The same msg is handed over as the number and used as the key for the text, so the two cannot
  // drift apart. message_text does not touch ap, so the list still stands at the first value when
  // cu_vset_error_1 receives it. Pointers among the values, such as a token cut from the line
  // being parsed, have to be valid during this call.
  cu_vset_error_1(code, nullptr, "kzseclib.cat", 1, msg, message_text(msg), ap);
  // A va_start needs its va_end in the same function, before it returns. The call above may have
  // used up the list, so ap must not be read again; a second pass over the values would need a
  // va_copy made beforehand.
  va_end(ap);
  // The code comes back as it was given; no result of the recording is looked at.
  return code;
}

// For functions whose result is not itself an error code: ret goes back to the caller while code
// is what gets recorded. With ret -1 and code kBadParam, the caller sees -1 and the record carries
// kBadParam. Mind the order, ret before code before msg: all three are int, so swapped arguments
// still compile.
int fail_as(int ret, int code, int msg, ...) {
  // The steps of fail are repeated because a variadic function cannot hand its ellipsis to another
  // one; only a va_list can be passed on. A change to the recording, such as another catalog name,
  // therefore has to be made in both functions.
  va_list ap;
  // msg is still the last fixed parameter although ret stands in front, so reading starts at the
  // first value after msg, and a message takes the same values through either function.
  va_start(ap, msg);
  // Only code goes into the record. ret is not passed on, so the record does not show what the
  // function returned.
  cu_vset_error_1(code, nullptr, "kzseclib.cat", 1, msg, message_text(msg), ap);
  va_end(ap);
  // Given back even when it is 0, so the caller has to choose a value that its own callers
  // recognise as a failure.
  return ret;
}

}  // namespace acl
