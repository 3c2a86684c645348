/*
 * Supplies the built-in English texts for the key file, host key, trusted host list,
 * authentication check and key cache commands, looked up by message number. A number is first
 * limited to the catalog's range, then sought in the local table, and then, if it belongs to one
 * of two libraries, handed to that library's message_text. What remains gets a fixed "bad id"
 * text. The lookup and the existence test go through the same sources and have to be changed
 * together.
 */
#include "seccmds/common/kzseclib_texts.h"

#include <cstring>

#include "hostauth/common/messages.h"
#include "platform/kz_mss/mss_messages.h"
#include "seccmds/common/text_table.h"

namespace seccmd {

namespace {

// The option descriptions shared by the syntax texts of hostauthcheck (427), hostauthlocal (447)
// and hostauthremote (450). The compiler joins the adjacent string literals, so a change here
// alters all three messages. Each line must keep its backslash except the last, and the text must
// end in a newline because further option lines follow it directly.
#define SYNTAX_COMMON_OPTIONS                                                                  \
  "\t -d \t Displays the list of probes required for successful\n"                           \
  "\t    \t execution of this command.\n"                                                     \
  "\t -e \t Specifies a list of error messages that are not to be\n"                         \
  "\t    \t displayed by this command during its execution.  One\n"                           \
  "\t    \t or more message numbers may be specified.  Message\n"                             \
  "\t    \t numbers must be in the xxxx-yyy format.  Multiple\n"                              \
  "\t    \t messages are to be separated by commas (,) with no\n"                             \
  "\t    \t intervening white space characters.\n"                                            \
  "\t -h \t Displays a help message for this command.\n"                                     \
  "\t -l \t Allows the Dovex (DVX) Probe\n"                                                   \
  "\t    \t Infrastructure to set the detail level of the output.\n"                          \
  "\t    \t Accepted levels:\n"                                                               \
  "\t    \t    1  Verbose mode - Displays the command purpose\n"                              \
  "\t    \t       summary and status information for all tests.\n"                            \
  "\t    \t    2  Displays the command purpose summary and any\n"                             \
  "\t    \t       attention or error conditions detected in any\n"                            \
  "\t    \t       tests.\n"                                                                   \
  "\t    \t    3  Displays any attention or error conditions\n"                               \
  "\t    \t       detected in any tests.\n"                                                   \
  "\t    \t    4  Silent mode - Displays errors detected during\n"                            \
  "\t    \t       the tests.\n"                                                               \
  "\t -m \t Displays a detailed description of the command and its\n"                        \
  "\t    \t purpose.\n"

// Kept apart from the common options so that the list stays in alphabetical order: hostauthcheck
// has -p and -q between -m and -s. The other two commands place it straight after the common
// block.
#define SYNTAX_SUMMARY_OPTION "\t -s \t Displays a summary of the purpose for the command.\n"

// Number and text pairs, grouped by command and not strictly by number: 486 stands next to 479
// because both follow message 349. Inserts are numbered, so a text may use them in another order
// than they are passed; 242 shows the limit (%2$d) before the argument (%1$s). The numbers and
// types of the inserts must match what the callers pass. Some entries, such as 178, 429 to 432 and
// 482, have no final newline, so what is printed next continues their line.
constexpr NumberedText kTexts[] = {
    // ---- keycachebuild memory failure
    {89,
     "2650-102 Failure: Memory allocation failure.\n"
     "\tFunction name: %1$s\n"
     "\tAttempted allocation: %2$d bytes\n"
     "The command could not obtain memory. Reduce the load on the system and\n"
     "issue the command again.\n"},

    // ---- keyfilemgr listing and usage
    {167,
     "keyfilemgr: Displays and manages the contents of a DiZur message\n"
     "security service (libkz_mss) typed key file.\n"
     "Syntax:\n"
     "\t keyfilemgr  { -a | -d | -h | -l }\n"
     "\t          [-f keyfilename] [-k keyvalue] [-t keytype]\n"
     "\t          [-v keyversion]\n"
     "Options:\n"
     "\t -a \t Adds a key to a key file.  The '-f', '-t', and\n"
     "\t    \t '-v' options must also be specified.\n"
     "\t -d \t Deletes a key from a key file.  The '-f' and '-v'\n"
     "\t    \t options must also be specified.  When used with\n"
     "\t    \t the '-t' option, the key is removed only if the\n"
     "\t    \t file contains keys of this specified type.\n"
     "\t -f \t Used with the '-a', '-d', and '-l' options.\n"
     "\t    \t This option provides the path name of a key file.\n"
     "\t    \t This file must be a valid libkz_mss formatted\n"
     "\t    \t typed key file, created either by a libkz_mss\n"
     "\t    \t application or the 'keyfilemgr' command.\n"
     "\t -h \t Displays a help message for this command.\n"
     "\t -k \t Used with the '-a' option.  This option provides\n"
     "\t    \t the key value to be used for the new key being\n"
     "\t    \t added to a key file.  The key value is specified\n"
     "\t    \t in hexidecimal representation, and must be\n"
     "\t    \t expressed as a full-byte value.\n"
     // Kept beside the shipped text: a key given on the command line is
     // readable by every local user in the process list.
     "\t    \t '-k -' reads the value from standard input and\n"
     "\t    \t '-k @file' from a file, so that the key does not\n"
     "\t    \t appear in the process list.\n"
     "\t -l \t Displays the contents of a key file.  The '-f'\n"
     "\t    \t option must also be specified.  When the '-v'\n"
     "\t    \t option is also specified, only the key with the\n"
     "\t    \t matching version number is displayed.\n"
     "\t -t \t Used with the '-a' and '-d' options.  This\n"
     "\t    \t option specifies the key type when adding or\n"
     "\t    \t deleting a key from a file.  The valid key types\n"
     "\t    \t are:\n"
     "\t    \t      des_cbc      des_md5      3des_md5\n"
     "\t    \t      aes256_md5   rsa512_sha   rsa1024_sha\n"
     "\t -v \t Used with the '-a', '-d', and '-l' options.\n"
     "\t    \t This option specifies the version of the key to\n"
     "\t    \t be added, deleted, or displayed.\n"},
    {168, "Key Type Name:          %1$s\n"},
    {169,
     "                        %1$s formatted message digests\n"
     "                        %2$s encryption of digests\n"},
    {170,
     "Key Type Name:          Unknown - possibly created by newer version of\n"
     "                        the keyfilemgr command or the libkz_mss library.\n"},
    {171, "Key Version Number:     %1$d\n"},
    {172, "Key Value Length:       %1$d\n"},
    {173, "==================================================\n"},
    {174, "--------------------------------------------------\n"},
    {175, "Key File Path Name:     %1$s\n"},
    {176, "Number of keys in file: %1$d\n"},
    {177, "Active Key Version:     %1$d\n"},
    {178, "Key Value:              "},

    // ---- keyfilemgr failures
    {221,
     "2650-548 keyfilemgr Failure: required options not provided.  Verify\n"
     "that the command was entered correctly, using the following usage message\n"
     "as a guide.\n"},
    {222,
     "2650-549 keyfilemgr Failure: The following option was specified more\n"
     "than once:\n"
     "\t %1$s\n"
     "Please verify that the command was issued correctly.\n"},
    {223,
     "2650-550 keyfilemgr Failure: The command detected an invalid option\n"
     "or a missing option argument.  Please verify that the command was issued\n"
     "correctly.\n"},
    {224,
     "2650-551 keyfilemgr Failure: The command was issued with conflicting\n"
     "options.  The following options cannot be specified together in the same\n"
     "execution of this command:\n"
     "\t %1$s and %2$s\n"
     "Please verify that the command was issued correctly.\n"},
    {225,
     "2650-552 keyfilemgr Failure: The command detected an invalid or\n"
     "unsupported key type specification.  Please verify that the command was\n"
     "issued correctly.\n"},
    {226,
     "2650-553 keyfilemgr Failure: The command detected an invalid key\n"
     "version number specification.  Please verify that the command was\n"
     "issued correctly.\n"},
    {227,
     "2650-554 keyfilemgr Failure: The command detected an invalid key\n"
     "value from the command line.  Please verify that the command was issued\n"
     "correctly, and that a hexidecimal value was specified as the key value.\n"
     "Verify that the key value is expressed as an even number of characters.\n"},
    {228,
     "2650-555 keyfilemgr Failure: The key value provided to this command is\n"
     "larger than this command can support.\n"
     "Key values are limited to 1024 hexadecimal characters (512 bytes).\n"},
    {229,
     "2650-556 keyfilemgr Failure: An unexpected failure occurred in a\n"
     "subroutine called by this command.  Please record the following diagnostic\n"
     "information:\n"
     "\t Failing routine name: %1$s\n"
     "\t Error status from failing routine: %2$d\n"
     "\t Failing routine called by: %3$s\n"
     "Please contact your software service provider and report this information.\n"},
    {230,
     "2650-557 keyfilemgr Failure: This command is unable to create or modify\n"
     "the specified key file on this system.\n"
     "\t %1$s\n"
     "Verify that the directory exists, that it may be written by the user of\n"
     "this command, and that its file system has free space.\n"},
    {231,
     "2650-558 keyfilemgr Failure: The command was not able to lock the\n"
     "specified key file for exclusive use within a reasonable period of time.\n"
     "Another process is using the file. Issue the command again later.\n"},
    {232,
     "2650-559 keyfilemgr Failure: The typed key file provided to this\n"
     "routine is either corrupted, or was created by a later version of the\n"
     "libkz_mss library than the one currently installed on this system.\n"
     "\t Key file path name: %1$s\n"},
    {233,
     "2650-560 keyfilemgr Failure: The user of this command does not have\n"
     "sufficient privilege to access the following file:\n"
     "\t %1$s\n"},
    {234,
     "2650-561 keyfilemgr Failure: The following file cannot be opened, or\n"
     "does not contain any typed keys:\n"
     "\t %1$s\n"},
    {235,
     "2650-562 keyfilemgr Failure: The command detected a failure in an\n"
     "operating system call caused by a kernel memory allocation failure.\n"
     "\t Failing routine name: %1$s\n"
     "\t Error status from failing routine: %2$d\n"
     "\t Failing routine called by: %3$s\n"},
    {236,
     "2650-563 keyfilemgr Failure: The command detected that the specified\n"
     "key version already exists within the key file:\n"
     "\t Key file path name: %1$s\n"
     "\t Requested key version: %2$d\n"},
    {237,
     "2650-564 keyfilemgr Failure: The key type provided to this command is\n"
     "not the key type used by the key file specified:\n"
     "\t Key file path name: %1$s\n"
     "\t Key type specified by the command user: %2$s\n"},
    {238,
     "2650-565 keyfilemgr Failure: The routine attempted to delete the\n"
     "currently active version of a key from a key file.\n"
     "\t Typed key file path name: %1$s\n"
     "\t Key version specified: %2$d\n"},
    {239,
     "2650-566 keyfilemgr Failure: The command could not allocate sufficient\n"
     "memory to store a typed key in memory.\n"},
    {240,
     "2650-567 keyfilemgr Failure: The specified key version could not be\n"
     "found in the key file.\n"
     "\t Key file path name: %1$s\n"
     "\t Requested version number: %2$d\n"},
    {241,
     "2650-568 keyfilemgr Failure: The key value could not be read:\n"
     "\t %1$s\n"
     "Provide the value on standard input with '-k -', or in a readable file\n"
     "with '-k @file'.\n"},
    {242,
     "2650-569 keyfilemgr Failure: A command line argument is longer than this\n"
     "command accepts (at most %2$d characters):\n"
     "\t %1$s\n"},

    // ---- hostkeymake
    {326,
     "hostkeymake: Generates keys to be used with the DiZur cluster security\n"
     "service host authentication services software.\n"
     "Syntax:\n"
     "\t hostkeymake { -d | -h | -i | -n | -r} [-f] [-m method] [-p publickeyfile]\n"
     "\t           [-q privatekeyfile]\n"
     "Options:\n"
     "\t -d \t Displays the local host's identifier token value\n"
     "\t    \t to standard output in character string form.\n"
     "\t -f \t Used with the '-n' option, this forces this command\n"
     "\t    \t to record the keys it generates to the key files -\n"
     "\t    \t without this option, the command will fail if the\n"
     "\t    \t key files already exist.\n"
     "\t -h \t Displays a help message for this command.\n"
     "\t -i \t Lists the methods supported by this version of the\n"
     "\t    \t command - these methods can be used as arguments\n"
     "\t    \t to the '-m' option.\n"
     "\t -m \t Used with the '-n' option, this indicates the method\n"
     "\t    \t to be used to generate the keys - issue 'hostkeymake -i'\n"
     "\t    \t to obtain the list of methods supported by this\n"
     "\t    \t option and the default method used to generate the\n"
     "\t    \t keys.\n"
     "\t -n \t Instructs the command to generate host identifier keys\n"
     "\t -p \t Indicates the path name of a file where the public key\n"
     "\t    \t is to be stored upon completion of the command.\n"
     "\t -q \t Indicates the path name of a file where the private key\n"
     "\t    \t is to be stored upon completion of the command.\n"
     "\t -r \t Removes the public and private key files supplied on the\n"
     "\t    \t command line.If not supplied on the command line, it removes\n"
     "\t    \t the keyfiles specified in authsvcd.cfg file or if none specified in\n"
     "\t    \t the authsvcd.cfg it deletes the keyfiles in the default location.\n"},
    {327,
     "hostkeymake: The following methods of key generation are available:\n"
     "\t -m argument value \t Description\n"
     "\t ----------------- \t -----------\n"},
    // rsa512 is not listed: 512-bit keys are too weak to be made any more
    // (they are still read in key files and trusted host lists).
    {328, "\t rsa1024           \t RSA key generation method, 1024-bit key\n"},
    {329, "The default method used by this command is '%1$s'\n"},
    {330, "%1$s\n(generation method: %2$s)\n"},
    {331,
     "Host Identity:                %1$s\n"
     "Identifier Generation Method: %2$s\n"
     "Identifier Value:\n"
     "%3$s\n"
     "--------------------\n"},
    {333, "trustlist: Contents of trusted host list file:\n--------------------\n"},
    {334, "trustlist: The following host was removed from the trusted host list:\n\t%1$s\n"},
    {345,
     "2650-961 hostkeymake Failure: required options not provided.  Verify\n"
     "that the command was entered correctly, using the following usage message\n"
     "as a guide.\n"},
    {346,
     "2650-962 hostkeymake Failure: The following option was specified more\n"
     "than once:\n"
     "\t %1$s\n"
     "Please verify that the command was issued correctly.\n"},
    {347,
     "2650-963 hostkeymake Failure: The command was issued with conflicting\n"
     "options.  The following options cannot be specified together in the same\n"
     "execution of this command:\n"
     "\t %1$s and %2$s\n"
     "Please verify that the command was issued correctly.\n"},
    {348,
     "2650-964 hostkeymake Failure: The command detected an invalid option\n"
     "or a missing option argument.  Please verify that the command was issued\n"
     "correctly.\n"},
    {349,
     "2650-965 hostkeymake Failure: The following key generation method is\n"
     "not supported by this version of the 'hostkeymake' command:\n"
     "\t %1$s\n"
     "Issue 'hostkeymake -i' for the methods this command supports.\n"},
    {350,
     "2650-966 hostkeymake Failure: The private key file already exists on\n"
     "this system.\n"
     "Use the '-f' option to replace the existing key files.\n"},
    {351,
     "2650-967 hostkeymake Failure: The public key file already exists on\n"
     "this system.\n"
     "Use the '-f' option to replace the existing key files.\n"},
    {352,
     "2650-968 hostkeymake Failure: The user of this command does not have\n"
     "sufficient privilege to access, or modify the contents of, the private key\n"
     "file on this system.\n"},
    {353,
     "2650-969 hostkeymake Failure: The user of this command does not have\n"
     "sufficient privilege to access, or modify the contents of, the public key\n"
     "file on this system.\n"},
    {354,
     "2650-970 hostkeymake Failure: This command is unable to create a file\n"
     "to store the private key on this system.  There is insufficient space in the\n"
     "file system where the private key file would be stored to create this file.\n"
     "\t %1$s\n"},
    {355,
     "2650-971 hostkeymake Failure: This command is unable to create a file\n"
     "to store the public key on this system.  There is insufficient space in the\n"
     "file system where the public key file would be stored to create this file.\n"
     "\t %1$s\n"},
    {356,
     "2650-972 hostkeymake Failure: This command is unable to create a file\n"
     "to store the private key on this system, because of a configuration problem\n"
     "on this system.  Verify that the following directory exists:\n"
     "\t %1$s\n"},
    {357,
     "2650-973 hostkeymake Failure: This command is unable to create a file\n"
     "to store the public key on this system, because of a configuration problem\n"
     "on this system.  Verify that the following directory exists:\n"
     "\t %1$s\n"},
    {358,
     "2650-974 hostkeymake Failure: The command was not able to lock the\n"
     "private key file for exclusive use within a reasonable period of time.\n"
     "Another process is using the file. Issue the command again later.\n"},
    {359,
     "2650-975 hostkeymake Failure: The command was not able to lock the\n"
     "public key file for exclusive use within a reasonable period of time.\n"
     "Another process is using the file. Issue the command again later.\n"},
    {360,
     "2650-976 hostkeymake Failure: An unexpected failure occurred in a\n"
     "subroutine called by this command.  Please record the following diagnostic\n"
     "information:\n"
     "\t Failing routine name: %1$s\n"
     "\t Error status from failing routine: %2$d\n"
     "\t Failing routine called by: %3$s\n"},
    {361,
     "2650-977 hostkeymake Failure: This command could not allocate memory\n"
     "to store the public or private keys.\n"},
    {363,
     "2650-979 hostkeymake Failure: This command is unable to access the\n"
     "public key file on this system, because of a configuration problem on this\n"
     "system.  Verify that the following file exists:\n"
     "\t %1$s\n"},

    // ---- trustlist
    {364,
     "2650-980 trustlist Failure: The user of this command does not have\n"
     "sufficient privilege to access, or modify the contents of, the trusted host\n"
     "list file on this system.\n"},
    {367,
     "2650-983 trustlist Failure: An unexpected failure occurred in a\n"
     "subroutine called by this command.  Please record the following diagnostic\n"
     "information:\n"
     "\t Failing routine name: %1$s\n"
     "\t Error status from failing routine: %2$d\n"
     "\t Failing routine called by: %3$s\n"},
    {368,
     "2650-984 trustlist Failure: The command was not able to lock the trusted\n"
     "host list file for exclusive use within a reasonable period of time.\n"
     "Another process is using the file. Issue the command again later.\n"},
    {369,
     "2650-985 trustlist Failure: This command could not allocate memory\n"
     "needed to process the trusted host list file.\n"},
    {370,
     "2650-986 trustlist Failure: This command is unable to access the trusted\n"
     "host list file on this system, because of a configuration problem on this\n"
     "system.  The failure involves the following directory name:\n"
     "\t %1$s\n"},
    {371,
     "2650-987 trustlist Failure: required options not provided.  Verify\n"
     "that the command was entered correctly, using the following usage message\n"
     "as a guide.\n"},
    {372,
     "2650-988 trustlist Failure: The following option was specified more\n"
     "than once:\n"
     "\t %1$s\n"
     "Please verify that the command was issued correctly.\n"},
    {373,
     "2650-989 trustlist Failure: The following host was not found in the\n"
     "trusted host list file:\n"
     "\t%1$s\n"},
    {374,
     "2650-990 trustlist Failure: The command was issued with conflicting\n"
     "options.  The following options cannot be specified together in the same\n"
     "execution of this command:\n"
     "\t %1$s and %2$s\n"
     "Please verify that the command was issued correctly.\n"},
    {375, "2650-991 trustlist Failure: The '%1$s' option must be specified when\nusing the '%2$s' option.\n"},
    {376,
     "2650-992 trustlist Failure: The following key generation method is\n"
     "not supported by this version of the 'trustlist' command:\n"
     "\t %1$s\n"},
    {378,
     "2650-994 trustlist Failure: The command detected an invalid option\n"
     "or a missing option argument.  Please verify that the command was issued\n"
     "correctly.\n"},
    {379,
     "2650-995 trustlist Failure: A command line argument is longer than this\n"
     "command accepts (at most %2$d characters):\n"
     "\t %1$s\n"},
    {386,
     "2650-948 trustlist Failure: Cannot obtain a host identifier token for\n"
     "the local system.\n"
     "Verify that the local host's key files exist and are readable, or create\n"
     "them with the 'hostkeymake -n' command.\n"},
    {388,
     "2650-946 trustlist Failure: Cannot query the available network interfaces\n"
     "for the local system.\n"},
    {390, "trustlist: Created trusted host list file:\n\t%1$s\n"},
    {391, "trustlist: Removed trusted host list file:\n\t%1$s\n"},
    {392,
     "2650-944 trustlist Failure: The value provided for the host identity value\n"
     "does not end on a full byte boundary:\n"
     "\t%1$s\n"},
    {393,
     "2650-943 trustlist Failure: Insufficient space in file system.\n"
     "\tTrusted Host List File name: %1$s\n"
     "Free space in the file system that holds the file and issue the command again.\n"},
    {394,
     "trustlist: Displays and modifies the trusted host list file to be used\n"
     "with the DiZur cluster security service host authentication services software.\n"
     "Syntax:\n"
     "\t trustlist { -a | -d | -h | -l | -s } [-f trustedhostfile] [-n hostname]\n"
     "\t                                   [-m method] [-p identifier]\n"
     "Options:\n"
     "\t -a \t Adds an entry for a host to the trusted host list\n"
     "\t    \t file.  The '-n', '-m', and '-p' options must also\n"
     "\t    \t be provided.  If an entry already exists for the\n"
     "\t    \t specified host in the trusted host list file, the\n"
     "\t    \t entry is modified to match the information\n"
     "\t    \t provided to this command.\n"
     "\t -d \t Removes an entry for a specified host from the\n"
     "\t    \t trusted host list file.  The '-n' option must\n"
     "\t    \t also be provided.\n"
     "\t -f \t Indicates the fully qualified path name of the\n"
     "\t    \t trusted host list file.  If this option is not\n"
     "\t    \t provided, the default system trusted host list\n"
     "\t    \t file name is used.\n"
     "\t -h \t Displays a help message for this command.\n"
     "\t -l \t (lower case L) Lists the contents of the trusted\n"
     "\t    \t host list file to standard output.\n"
     "\t -n \t Indicates the host identity to be used in this\n"
     "\t    \t operation.\n"
     "\t -m \t Used with the '-p' option, this indicates the\n"
     "\t    \t method used to generate the host identifier\n"
     "\t    \t key.  The 'hostkeymake -i' command lists the\n"
     "\t    \t available key generation methods.\n"
     "\t -p \t Specifies the host identifier value to be used\n"
     "\t    \t in this operation.  Host identifiers are\n"
     "\t    \t represented as a character string encoding of the\n"
     "\t    \t host identifier value.  For example, a host\n"
     "\t    \t identifier value of 0x5df367b9 is expressed as\n"
     "\t    \t '-p 5df367b9'.\n"
     "\t -s \t Instructs the command to seed the trusted host\n"
     "\t    \t file with entries for each known host name and\n"
     "\t    \t IP address value of the local system.  If any\n"
     "\t    \t entries exist for any of these values, they are\n"
     "\t    \t replaced by this option.\n"},

    // ---- hostauthcheck
    {395,
     "------------------------------------------------------------------------\n"
     "Host Based Authentication Mechanism Verification Check\n"},
    {396, "\nPrivate and Public Key Verifications\n"},
    {397, "\n      Configuration file:  %1$s\n"},
    {398, "                  Status:  Available\n"},
    {399, "                  Status:  Configuration Error - Missing.\n"},
    {400, "                  Status:  Configuration Error - Empty.\n"},
    {401, "                  Status:  Configuration Error - Not a regular file.\n"},
    {402, "                  Status:  Configuration Error - Cannot determine\n                           file status.\n"},
    {403, "                  Status:  Usage Error - User cannot access file.\n"},
    {404,
     "                  Status:  Attention - Permissions not as expected,\n"
     "                           Expected -r--------\n"},
    {405,
     "                  Status:  Attention - Permissions not as expected,\n"
     "                           Expected -r--r--r--\n"},
    {406,
     "                  Status:  Attention - Ownership not as expected,\n"
     "                           Expected file to be owned by root.\n"},
    {408, "                Key Type:  rsa512\n                           RSA key generation method, 512-bit key.\n"},
    {409, "                Key Type:  rsa1024\n                           RSA key generation method, 1024-bit key.\n"},
    {410, "                Key Type:  Attention - unknown key type.\n"},
    {411, "\n        Private Key file:  %1$s\n"},
    {412, "                  Source:  Configuration file.\n"},
    {413, "                  Source:  %1$s command line argument.\n"},
    {415, "\n         Public Key file:  %1$s\n"},
    {416, "\n              Key Parity:  Public and private keys are in pair.\n"},
    {417,
     "\n              Key Parity:  Configuration Error - Public and private\n"
     "                           keys are not in pair.\n"},
    {418, "\nTrusted Host List File Verifications\n"},
    {419, "\n  Trusted Host List file:  %1$s\n"},
    {420, "\n                Identity:  %1$s\n"},
    {421, "                  Status:  Trusted host.\n"},
    {422, "                  Status:  Attention - Not a trusted host.\n"},
    {423,
     "                  Status:  Attention - Public key value does not match\n"
     "                           value obtained from public key file.\n"},
    {424,
     "\nHost Based Authentication Mechanism Verification Check completed.\n"
     "------------------------------------------------------------------------\n"},
    {426,
     "%1$s: A verification utility for the Host Based Authentication (HBA)\n"
     "security mechanism. This program can be used to verify that private and public\n"
     "keys are in pair, and to verify that the public key value used for the local\n"
     "system in a trusted host list is correct.\n"},
    {427,
     "Syntax:\n"
     "\t hostauthcheck  [ [ -d | -h | -m | -s ] |\n"
     "\t           [ -e msgnum[,msgnum...] ] [ -l { 1 | 2 | 3 | 4 } | -b ]\n"
     "\t           [ -p pubkeyfile ] [ -q pvtkeyfile ] [ -t thlfile ] ]\n"
     "Options:\n"
     "\t -b \t Produces brief output.  When this option is\n"
     "\t    \t used, the command displays only summary output of\n"
     "\t    \t the tests and any errors detected.  Further details\n"
     "\t    \t of any errors can be determined by reissuing this\n"
     "\t    \t command without this option.  If the -l option is\n"
     "\t    \t specified, this option is ignored.\n" SYNTAX_COMMON_OPTIONS
     "\t -p \t Specifies the path name of the public key file that\n"
     "\t    \t is to be used by the command.  If this option is not\n"
     "\t    \t specified, the command will use the public key file\n"
     "\t    \t currently configured for the Host Based Authentication\n"
     "\t    \t security mechanism.\n"
     "\t -q \t Specifies the path name of the private key file that\n"
     "\t    \t is to be used by the command.  If this option is not\n"
     "\t    \t specified, the command will use the private key file\n"
     "\t    \t currently configured for the Host Based Authentication\n"
     "\t    \t security mechanism.\n" SYNTAX_SUMMARY_OPTION
     "\t -t \t Specifies the path name of the trusted host list file\n"
     "\t    \t that is to be used by the command.  If this option is\n"
     "\t    \t not specified, the command will use the trusted host\n"
     "\t    \t list file currently configured for the Host Based\n"
     "\t    \t Authentication security mechanism.\n"},
    {428, "%1$s: Verifies Host Based Authentication mechanism basic configuration\n"},
    {429, "%1$s:Trace         :"},
    {430, "%1$s:Attention     :"},
    {431, "%1$s:Error         :"},
    {432, "%1$s:Internal Error:"},
    {434,
     "This command performs a series of tests on the Host Based Authentication\n"
     "(HBA) mechanism configuration.\n"
     "\t * The mechanism's configuration file exists and names a supported key\n"
     "\t   generation method.\n"
     "\t * The private key file exists, is readable only by root, and holds a\n"
     "\t   key of a supported type.\n"
     "\t * The public key file exists, is owned by root, and holds a key of a\n"
     "\t   supported type.\n"
     "\t * The private and public keys are a pair.\n"
     "\t * The trusted host list file exists and is owned by root.\n"
     "\t * Every identity of the local host is listed in the trusted host list\n"
     "\t   with the local public key.\n"
     "The private key file, the public key file and the trusted host list file\n"
     "may be given on the command line; otherwise they are taken from the\n"
     "mechanism's configuration file.\n"},
    {436,
     "%1$s: Private and public key parity test failed.\n"
     "\t Private key file: %2$s\n"
     "\t  Public key file: %3$s\n"
     "The private key does not match the public key. Create a new key pair with\n"
     "'hostkeymake -n -f', or name the right files with the %4$s and %5$s options,\n"
     "and update the trusted host lists of the other hosts.\n"},
    {437,
     "%1$s: A local host identity was omitted from the trusted host list.\n"
     "\t Trusted host list file: %2$s\n"
     "Add the missing identities with 'trustlist -a' or 'trustlist -s', or name\n"
     "another list with the %3$s option.\n"},
    {438,
     "%1$s: A public key value is in error in the trusted host list file.\n"
     "\t Trusted host list file: %2$s\n"
     "\t        Public key file: %3$s\n"
     "Replace the entries of the local host with 'trustlist -a' or 'trustlist -s',\n"
     "or name other files with the %4$s and %5$s options.\n"},
    {439,
     "                  Status:  Configuration Error - File not in\n"
     "                           proper format, or file corrupted\n"},
    {441,
     "%1$s: The trusted host list file has a configuration problem.\n"
     "\t Trusted host list file: %2$s\n"
     "Create the list with the 'trustlist' command, or name another list with the\n"
     "%3$s option.\n"},
    {442, "%1$s: The Host Based Authentication (HBA) mechanism identities for\nthe local system are:\n"},
    {443,
     "%1$s: Attention - The command was unable to obtain any identities for\n"
     "the local host that would be used by the Host Based Authentication (HBA)\n"
     "mechanism.\n"
     "Verify that the network interfaces of the local system are configured and\n"
     "active.\n"},
    {444,
     "\n%1$s: In order for remote authentication to be successful, at least one\n"
     "of the above identities for the local system must appear in the trusted host\n"
     "list on the remote node where a service application resides.\n"
     "Use 'trustlist -l' on the remote node to verify this.\n"},
    {445, "%1$s: Obtains remote Host Based Authentication mechanism host identities\n"},
    {446,
     "%1$s: A verification utility for the Host Based Authentication (HBA)\n"
     "security mechanism. This program displays the possible identities that the\n"
     "local system may use to identify itself in Host Based Authentication\n"
     "credentials.\n"},
    {447,
     "Syntax:\n"
     "\t hostauthlocal  [ [ -d | -h | -m | -s ] |\n"
     "\t           [ -e msgnum[,msgnum...] ] [ -l { 1 | 2 | 3 | 4 } | -b ]\n"
     "Options:\n"
     "\t -b \t Produces brief output.  When this option is\n"
     "\t    \t used, the command displays only the host identities\n"
     "\t    \t found for the local system and any errors detected.\n"
     "\t    \t If the -l option is specified, this option is\n"
     "\t    \t ignored.\n" SYNTAX_COMMON_OPTIONS SYNTAX_SUMMARY_OPTION},
    {448,
     "%1$s: The Host Based Authentication Mechanism may use either a host\n"
     "name or a network address value during the authentication of a credential,\n"
     "depending on the method chosen by the local application.\n"
     "Compare the identities shown by this command with the output of\n"
     "'hostauthremote' on the remote system, given this system's name or address.\n"
     "Every identity that the remote system uses for this system must be listed in\n"
     "the remote system's trusted host list, which 'trustlist -a' can change.\n"},
    {449,
     "%1$s: A verification utility for the Host Based Authentication (HBA)\n"
     "security mechanism. This program accepts a host name or network address of\n"
     "a remote system and returns the host name that the Host Based Authentication\n"
     "mechanism would use to verify credentials from that host on the local\n"
     "system.\n"},
    {450,
     "Syntax:\n"
     "\t hostauthremote  [ [ -d | -h | -m | -s ] |\n"
     "\t           [ -e msgnum[,msgnum...] ] [ -l { 1 | 2 | 3 | 4 } | -b ]\n"
     "\t           <hostname_or_address> [ <hostname_or_address> ... ]\n"
     "Options:\n"
     "\t -b \t Produces brief output.  When this option is\n"
     "\t    \t used, the command displays the host identities\n"
     "\t    \t provided by the command user, the fully qualified\n"
     "\t    \t host identities obtained for them, and any errors.\n"
     "\t    \t If the -l option is specified, this option is\n"
     "\t    \t ignored.\n" SYNTAX_COMMON_OPTIONS SYNTAX_SUMMARY_OPTION},
    {451,
     "%1$s: The Host Based Authentication Mechanism may use either a host\n"
     "name or a network address value as part of the identification information\n"
     "within a credential, depending on the method chosen by the application.\n"
     "Compare the names shown by this command with the output of 'hostauthlocal'\n"
     "on the remote system: the local trusted host list must list the remote\n"
     "system under the names shown here.\n"},
    {452,
     "\t Host name or network address: %1$s\n"
     "\t Fully qualified host name\n"
     "\t      used for authentication: %2$s\n"},
    {453,
     "\t Host name or network address: %1$s\n"
     "\t Fully qualified host name\n"
     "\t      used for authentication: [Cannot determine host name]\n"},
    {454,
     "%1$s: Attention - This command is intended to be used as part of a\n"
     "manual diagnostic effort, or as a component part of a larger diagnostic\n"
     "utility.  The command displays a series of host names which are to be\n"
     "compared to values obtained from other systems in the cluster.  To view this\n"
     "information, the command must be used with the output level set to 1.\n"},
    {455,
     "2650-942 %1$s Failure: Unable to access the Host Based Authentication\n"
     "mechanism configuration file on this system.  The configuration file is\n"
     "expected to reside in the following file:\n"
     "\t%2$s\n"},
    {456,
     "2650-941 %1$s Failure: Invalid message number string detected as\n"
     "argument to the %2$s option.  Message number strings are expected to have the\n"
     "following format:\n"
     "\txxxx-yyy.\n"
     "The failure condition was detected when parsing this portion of the argument\n"
     "string:\n"
     "\t%3$s.\n"},
    {459,
     "2650-938 %1$s Failure: The command detected an invalid option\n"
     "or a missing option argument.  Please verify that the command was issued\n"
     "correctly.\n"},
    {461,
     "2650-936 %1$s Failure: An unexpected failure occurred in a\n"
     "subroutine called by this command.  Please record the following diagnostic\n"
     "information:\n"
     "\t Failing routine name: %2$s\n"
     "\t Error status from failing routine: %3$d\n"
     "\t Failing routine called by: %4$s\n"},
    {462,
     "2650-935 %1$s Failure: Cannot query the available network interfaces\n"
     "for the local system.\n"},
    {463, "2650-934 %1$s Failure: This command could not allocate memory\nneeded.\n"},
    {464,
     "2650-933 %1$s Failure: The following option was specified more\n"
     "than once:\n"
     "\t %2$s\n"
     "Please verify that the command was issued correctly.\n"},
    {465, "2650-932 %1$s Failure: A required option or argument was omitted\nfrom this command.\n"},
    {466,
     "                  Status:  Attention - Ownership not as expected\n"
     "                           Expected file to be owned by bin\n"},
    {467,
     "2650-931 %1$s Failure: The command was unable to verify the contents\n"
     "of the trusted host list file.  The trusted host list file used by this\n"
     "command is:\n"
     "\t %2$s\n"},
    {468, "%1$s: Obtains local Host Based Authentication mechanism host identities\n"},
    {469,
     "%1$s: No local host identities were detected in the trusted host list.\n"
     "\t Trusted host list file: %2$s\n"
     "Add the local host with 'trustlist -s', or name another list with the %3$s\n"
     "option.\n"},
    {470,
     "%1$s: None of the host identities currently supported by the local\n"
     "system are associated with the current public key value used by the local\n"
     "system.\n"
     "\t Trusted host list file: %2$s\n"
     "\t        Public key file: %3$s\n"
     "Replace the local host's entries with 'trustlist -s', or name other files\n"
     "with the %4$s and %5$s options.\n"},
    {471,
     "2650-930 %1$s Failure: The command was unable to obtain the local\n"
     "host identity information necessary for the Host Based Authentication (HBA)\n"
     "security mechanism to correctly identify this system to a remote system.\n"
     "Verify the host name of this system and its name resolution.\n"},
    {472,
     "%1$s: A host naming discrepency has been detected that can cause\n"
     "failures in Host Based Authentication mutual authentication processing.\n"
     "The fully resolved host name for the local system is listed below.\n"
     "\t %2$s\n"
     "No network interface of the local system resolves to this name. Verify the\n"
     "name resolution of this system's addresses.\n"},
    {473,
     "2650-929 %1$s Failure: The private key file has a configuration\n"
     "problem.\n"
     "\t Private key file: %2$s\n"
     "Create the key files with 'hostkeymake -n', or name another file with the\n"
     "%3$s option.\n"},
    {474,
     "2650-928 %1$s Failure: The public key file has a configuration\n"
     "problem.\n"
     "\t Public key file: %2$s\n"
     "Create the key files with 'hostkeymake -n', or name another file with the\n"
     "%3$s option.\n"},
    {475,
     "2650-927 %1$s Failure: Unable to remove the file %2$s on the \n"
     "node. unlink() sytem call  failed with errno = %3$d\n"},
    {476,
     "2650-926 trustlist Failure: This command is unable to create a file\n"
     "to store the compressed trusted host list on this system.\n"
     "\t %1$s\n"},
    {477, "trustlist: The following trusted host list has been compressed:\n\t %1$s\n"},
    {478,
     "2650-925 %1$s Failure: A command line argument is longer than this\n"
     "command accepts (at most %3$d characters):\n"
     "\t %2$s\n"},
    // After 349 for rsa512, which is read but no longer made: what to use
    // instead, from the option (479) or from the configuration (486).
    {479, "512-bit RSA keys are too weak and are no longer made: give '-m rsa1024'.\n"},
    {486,
     "The method comes from the authentication daemon's configuration file:\n"
     "\t %1$s\n"
     "Set 'HBA_KEYGEN_METHOD = RSA1024' there, or give '-m rsa1024'.\n"},

    // ---- keycachebuild
    {480,
     "keycachebuild: Generates/interrogates an on-disk key cache file.\n"
     "\n"
     "Syntax:\n"
     "\t keycachebuild -c <key cache filename>\n"
     "\t            { -q | -n <encryption key filename> |\n"
     "\t              -k <encryption key value> -t <encryption key type> }\n"
     "\t            [-m <key generation method>] [-s <size of key cache>]\n"
     "\t            [-f] [-i] [-h]\n"},
    {481,
     "keycachebuild: Generates/interrogates an on-disk key cache file.\n"
     "\n"
     "Usage:\n"
     "\tkeycachebuild -c <key cache filename> [-f]\n"
     "\t           { -q | -n <encryption key filename> |\n"
     "\t             -k <encryption key value> -t <encryption key type> }\n"
     "\t           [-m <key generation method>] [-s <size of key cache>]\n"
     "or\n"
     "\tkeycachebuild -c <key cache filename> -i\n"
     "or\n"
     "\tkeycachebuild -h\n"
     "\n"
     "Options:\n"
     "\t -c \t Represents the name of the on-disk key cache file\n"
     "\t    \t that needs to be generated or interrogated.  This\n"
     "\t    \t option must always be specified.\n"
     "\t -f \t Instructs the command to override an existing\n"
     "\t    \t on-disk key cache file without asking the invoker.\n"
     "\t -h \t Displays this help message for the command.\n"
     "\t -i \t Displays information about the on-disk key cache\n"
     "\t    \t file specified by the '-c' option.  This option\n"
     "\t    \t must be used only in conjunction with the '-c'\n"
     "\t    \t option.\n"
     "\t -k \t Used with the '-t' option. This option provides the\n"
     "\t    \t hexadecimal value of the encryption key used to\n"
     "\t    \t encrypt the session keys.  It cannot be used in\n"
     "\t    \t conjunction with the '-n' or the '-q' options.\n"
     "\t    \t (e.g.: '-k a1c3b5e7f9021d6c').  '-k -' reads the\n"
     "\t    \t value from standard input and '-k @file' from a\n"
     "\t    \t file, so that the key does not appear in the\n"
     "\t    \t process list.\n"
     "\t -m \t Provides the session key generation method.  Valid\n"
     "\t    \t values are:\n"
     "\t    \t      des_md5      3des_md5      aes256_md5\n"
     "\t    \t If this option is not provided, the default method\n"
     "\t    \t for generating the session keys is des_md5.\n"
     "\t -n \t This option provides the name of the file that\n"
     "\t    \t contains the encryption typed key.  This option\n"
     "\t    \t cannot be used in conjunction with the '-k'/'-t' or\n"
     "\t    \t the '-q' option.\n"
     "\t -q \t Instructs the command to use the host's HBA private\n"
     "\t    \t key as as encryption key used for encrypting the\n"
     "\t    \t session keys in the on-disk key cache file.\n"
     "\t    \t This option cannot be used in conjunction with the\n"
     "\t    \t '-n' or the '-k'/'-t' options.\n"
     "\t -s \t Provides the size of the on-disk key cache file in\n"
     "\t    \t terms of number of keys in the cache.  If this option\n"
     "\t    \t is not provided, the default cache size is 128 keys.\n"
     "\t -t \t Used with the '-k' options.  It provides the type\n"
     "\t    \t of the encryption key specifed by the '-k' option.\n"
     "\t    \t The valid key types are:\n"
     "\t    \t      des_cbc      des_md5      3des_md5\n"
     "\t    \t      aes256_md5   rsa512_sha   rsa1024_sha\n"},
    {482, "Key cache file already exist!\nRemove existing file and generate new file? yes|[no] "},
    {483, "yes"},
    {484, "no"},
    {485,
     "keycachebuild On-disk key cache file info:\n"
     "key cache filename: %1$s\n"
     "cache version: %2$d\n"
     "cache read count: %3$d\n"
     "session key generation method: %4$s\n"
     "cache key count: %5$d\n"
     "pre-encryption key: %6$s\n"},
    {545,
     "2650-260 keycachebuild Failure: Only one copy of the on-disk key cache\n"
     "file name option is allowed.\n"},
    {546,
     "2650-261 keycachebuild Failure: Only one copy of the session key\n"
     "ngeneration method is allowed.\n"},
    {547,
     "2650-262 keycachebuild Failure: Only one copy of the encryption key\n"
     "filename is allowed.\n"},
    {548,
     "2650-263 keycachebuild Failure: Only one copy of the encryption key\n"
     "type is allowed.\n"},
    {549,
     "2650-264 keycachebuild Failure: The value of the on-disk key cache\n"
     "size provided is invalid.  A valid value is a positive, non-zero integer.\n"},
    {550,
     "2650-265 keycachebuild Failure: One or more options provided to\n"
     "the command are invalid.\n"},
    {551,
     "2650-266 keycachebuild Missing Option: On-disk key cache filename is missing.\n"
     "Please provide the name of the on-disk key cache filename (the'-c' option).\n"},
    {552,
     "2650-267 keycachebuild Failure: The '-i' option cannot be used in conjunction\n"
     "with the '-n', '-k'/'-t', '-q', or '-f' options.\n"},
    {553,
     "2650-268 keycachebuild Failure: At most one of the '-n', '-k'/'-t' and '-q'\n"
     "options or combination of options is allowed.\n"},
    {554,
     "2650-269 keycachebuild Failure: The value of the '-m' option is invalid.\n"
     "Valid values for the option are: des_md5, 3des_md5 and aes256_md5.\n"},
    {555,
     "2650-270 keycachebuild Failure: The '-k' and '-t' options must be used\n"
     "in conjunction with each other.\n"},
    {556,
     "2650-271 keycachebuild Failure: The value of the '-t' option is invalid.\n"
     "Valid values for the option are:\n"
     "      des_cbc      des_md5      3des_md5\n"
     "      aes256_md5   rsa512_sha   rsa1024_sha\n"},
    {557,
     "2650-272 keycachebuild Failure: The value of the '-k' option is invalid.\n"
     "A valid value for the option is a non-empty array characters representing\n"
     "the hexadecimal value of the encryption key.\n"},
    {558,
     "2650-273 keycachebuild Failure: Search permission is denied for a component\n"
     "of the on-disk key cache filepath prefix.\n"
     "(Error info: %1$s)\n"},
    {559,
     "2650-274 keycachebuild Failure: A component of the on-disk key cache\n"
     "path prefix is not a directory.\n"
     "(Error info: %1$s)\n"},
    {560,
     "2650-275 keycachebuild Failure: Unable to determine whether the on-disk\n"
     "key cache file exists or not.\n"
     "(Error info: %1$s, %2$d)\n"},
    {561,
     "2650-276 keycachebuild Failure: The on-disk key cache file name provide\n"
     "does not represent a regular file.\n"
     "(Error info: %1$s)\n"},
    {562,
     "2650-277 keycachebuild Failure: File permission error!\n"
     "Check whether write permission is allowed on the directory containing the\n"
     "on-disk key cache file or, in case the sticky bit is set on the directory\n"
     "containing the on-disk key cache file, whether the invoker of the command\n"
     "is the file owner, or whether it is the directory owner, or whether it has\n"
     "appropriate privileges.\n"
     "(Error info: %1$s)\n"},
    {563,
     "2650-278 keycachebuild Failure: Permission error!\n"
     "The on-disk key cache file specified is part of a read-only file system.\n"
     "(Error info: %1$s)\n"},
    {564,
     "2650-279 keycachebuild Failure: Only one copy of the encryption key\n"
     "value is allowed.\n"},
    {565,
     "2650-280 keycachebuild Failure: The value of the '-k' option could not be\n"
     "read, or is longer than this command accepts:\n"
     "\t %1$s\n"},
};

#undef SYNTAX_COMMON_OPTIONS
#undef SYNTAX_SUMMARY_OPTION

// Numbers the two libraries record in this catalog.
bool library_number(int n) {
  // True for a number whose text lives in a library and not in the table above. The answer comes
  // from the number alone; the library is not asked whether it has a text. A number added here
  // must also fall on the right side of the 520 split in kzseclib_text.
  switch (n) {
    // Single numbers lying in gaps of the table. Neighbours that are in neither place, such as
    // 338, are unknown and get the bad-id text.
    case 335: case 336: case 337: case 339: case 340: case 341: case 342: case 343: case 344:
    // All the numbers listed singly are below 520, which kzseclib_text relies on to send them to
    // the host authentication library.
    case 362: case 377: case 385: case 457: case 458:
      return true;
    default:
      // Both ends are included: 520 and 538 belong to the range, 519 and 539 do not.
      return n >= 520 && n <= 538;
  }
}

}  // namespace

// Gives a text for a number in four steps: range check, local table, library, fallback. With
// numbers inside the catalog's range, 400 is found in the table, 335 comes from
// hostauth::message_text, 525 from mss::message_text, and 338 ends at kKzseclibBadId. A caller
// that must tell a real text from the fallback can use kzseclib_has_text.
const char *kzseclib_text(int n) {
  // Refuses zero, negative numbers and numbers from the count upwards before any lookup. An entry
  // added to the table with a number at or above kKzseclibCount would not be reachable until the
  // count is raised too.
  if (n <= 0 || n >= kKzseclibCount)
    return kKzseclibBadId;
  // The local table comes first, so an entry added there takes the place of a library's text with
  // the same number.
  if (const char *t = find_text(kTexts, n))
    return t;
  // library_number accepts nothing between 458 and 520, so a single comparison separates the two
  // libraries: 458 goes to hostauth and 520 to mss.
  if (library_number(n))
    return n >= 520 ? mss::message_text(n) : hostauth::message_text(n);
  // Reached by numbers inside the range that neither the table nor a library claims, 407 for
  // example.
  return kKzseclibBadId;
}

// Applies the range, table and library tests of kzseclib_text, so it is true exactly where that
// function does not fall back to kKzseclibBadId itself. A new source of texts has to be added to
// both.
bool kzseclib_has_text(int n) {
  // The range test stands first and guards both lookups, as in kzseclib_text. For a library's
  // number the result is true without fetching the text.
  return n > 0 && n < kKzseclibCount && (find_text(kTexts, n) != nullptr || library_number(n));
}

}  // namespace seccmd
