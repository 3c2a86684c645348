#include "seccmds/mapverify/mapverify_messages.h"

#include <clocale>
#include <cstdarg>
#include <string>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/catalog_format.h"
#include "seccmds/common/text_table.h"

namespace mapverify {

namespace {

kz_catd_t catfd = KZ_CATD_NONE;

constexpr seccmd::NumberedText kTexts[] = {
    {kUsage,
     "mapverify: Verification utility for the DiZur security identity mapping\nfunction.  This command displays "
     "the user identifier mapping for a security\nnetwork identifier, as defined by the identity mapping "
     "files.\nSyntax:\n\t mapverify -h | -i | { [-d  l | m | h ] -m mechanism security_id }\nOptions:\n\t -d \t "
     "Indicates the level of detail for the command output:\n\t    \t l    Low level of detail.  The command will "
     "display\n\t    \t      the user identity map only.  This is the default\n\t    \t      detail level.\n\t    "
     "\t m    Medium level of detail.  The command will display\n\t    \t      the user identity map, and the entry "
     "from the\n\t    \t      identity mapping files used obtain this mapping.\n\t    \t h    High level of "
     "detail.  The command will display\n\t    \t      all entries that the command processes from the\n\t    \t "
     "     identity mapping files, until a mapping is found.\n\t -h \t Displays usage information for the "
     "command.\n\t -i \t Inquires for the security mechanisms that are known to\n\t    \t this node's DiZur "
     "library.  The mechanisms are listed\n\t    \t by the mnemonic used in the DiZur configuration file.\n\t -m "
     "\t Indicates the security mechanism to be used when\n\t    \t interpreting the security network identifier.  "
     "The\n\t    \t mechanism is specified using its mnemonic, which can\n\t    \t be obtained using the '-i' "
     "option.  The security_id\n\t    \t argument must be an identifier suitable for use by\n\t    \t the security "
     "mechanism named by the '-m' option.\n"},
    {kMechList, "mapverify: Security mechanisms supported by the DiZur library on this\nnode:\n"},
    {kBypassed, "Entry bypassed because localhost keyword cannot be resolved.\n"},
    {kMapsTo, ": maps %1$s to %2$s\n"},
    {kNoMap, ": did not yield a map\n"},
    {kNoMapping, "mapverify: No mapping found for security network identifier %1$s\n"},
    {kConfigFailed,
     "2650-668 mapverify Failure: The command failed to successfully read\nthe DiZur library configuration file.  "
     "This file is expected to reside in\nthe following locations:\n\t /var/kz/cfg/dizur.cfg\n\t "
     "/usr/sbin/norq/cfg/dizur.cfg\nThese files may not be available on the system, permissions on the files\nmay "
     "have been altered, or the contents of these files may be corrupted.\nEnsure that at least one of these files "
     "is present, and that the file has\ngranted read-only access to all system users.  Check the configuration "
     "file\nfor content errors.\n"},
    {kNoMemory,
     "2650-669 mapverify Failure: The command could not allocate memory.  This failure\ncan be caused by "
     "insufficient virtual memory on the system, or when the user\nhas exceeded the memory usage limit.  Check for "
     "processes started by this\nuser that may be using large amounts of memory, and consider terminating\nthese "
     "processes.  If this failure persists, contact the cluster security\nsoftware service provider and report "
     "this failure.\n"},
    {kInternal,
     "2650-670 mapverify Failure: An internal failure was encountered:\n\t Failing function name: %1$s\n\t Return "
     "code for failing function: %2$d\n\t Routine invoking the failing function: %3$s\nContact the cluster "
     "security software service provider and report this\nfailure information.\n"},
    {kLoadFailed,
     "2650-671 mapverify Failure: The command was unable to load the security\nmechanism pluggable module (MPM) "
     "used by the DiZur library to interface\nwith the following security mechanism:\n\t %1$s\nConsult the "
     "cluster security services documentation to determine the\nappropriate response to this module loading "
     "failure.\n"},
    {kTranslatorParams,
     "2650-673 mapverify Failure: An internal failure occurred within this command.\nThe command provided invalid "
     "parameters to the translation routine provided\nby the security mechanism pluggable module.  Contact the "
     "cluster security\nsoftware service provider and report this failure.\n"},
    {kTranslatorFailed,
     "2650-674 mapverify Failure: An unexpected failure was reported by the security\nmechanism pluggable module "
     "from the translation routine:\n\t Return code for failing function: %1$d\nContact the cluster security "
     "software service provider and report this\nfailure information.\n"},
    {kRuleFailed,
     "2650-675 mapverify Failure: An unexpected failure was reported by the security\nmechanism pluggable module "
     "from the identity rule application routine:\n\t Return code for failing function: %1$d\nContact the cluster "
     "security software service provider and report this\nfailure information.\n"},
    {kRuleParams,
     "2650-676 mapverify Failure: An internal failure occurred within this command.\nThe command provided invalid "
     "parameters to the identity mapping rule\napplication routine provided by the security mechanism pluggable "
     "module.\nContact the cluster security software service provider and report this failure.\n"},
    {kMapFiles,
     "2650-677 mapverify Failure: The command was unable to read the identity\nmapping files for the local "
     "system.  These files are expected to reside in\nat least one of the following locations:\n\t "
     "/var/kz/cfg/dizur_map.local\n\t /var/kz/cfg/dizur_map.global\n\t /usr/sbin/norq/cfg/dizur_map.global\nVerify "
     "that at least one of these files can be accessed by users on the local\nsystem, and that all system users "
     "have been granted read access to the file\nand the directory where the file is stored.  Verify that the "
     "contents of\nthese files have not been corrupted.\n"},
    {kMissingArg, "2650-678 mapverify Failure: A required argument was not provided by\nthe command user.\n"},
    {kBadLevel,
     "2650-679 mapverify Failure: An invalid option for the output detail\nlevel was provided to this command: "
     "%1$c\n"},
    {kTwoLevels,
     "2650-680 mapverify Failure: Multiple output level specifications \nwere detected in the command line "
     "arguments.  Only one output level may be\nspecified.\n"},
    {kTwoMechs,
     "2650-681 mapverify Failure: Multiple security mechanism specifications\nwere detected in the command line "
     "arguments.  Only one security mechanism may be\nspecified.\n"},
    {kMissingOptArg, "2650-682 mapverify Failure: A required argument to a command option\nis missing.\n"},
    {kBadOption, "2650-683 mapverify Failure: An invalid option was specified by the\ncommand user.\n"},
    {kExclusive, "2650-684 mapverify Failure: The command user provided mutually exclusive\noptions to this command.\n"},
    {kNoModule,
     "2650-685 mapverify Failure: The command is unable to locate the security\nmechanism pluggable module (MPM) "
     "for the requested security mechanism.  The\nmodule was expected to reside in the following location:\n\t "
     "%1$s\nVerify that the correct security mechanism was specified on the command line.\nContact the system "
     "administrator and ensure that the security mechanism\npluggable module is installed, and that the module has "
     "not been corrupted.\n"},
    {kModuleLoad,
     "2650-686 mapverify Failure: The command was unable to load the security\nmechanism pluggable module (MPM) "
     "for the specified security mechanism.  The\nfailure message obtained from the operating system was:\n\t "
     "%1$s\nThe security mechanism pluggable module used by this command was:\n\t %2$s\nVerify that the correct "
     "security mechanism was specified on the command line.\nContact the system administrator and ensure that the "
     "security mechanism\npluggable module is installed, and that the module has not been corrupted.\n"},
    {kModuleInit,
     "2650-687 mapverify Failure: The command was unable to locate the\nrequired initialization function within "
     "the security mechanism pluggable\nmodule (MPM) for the specified security mechanism.  The failure "
     "message\nobtained from the operating system was:\n\t %1$s\nThe security mechanism pluggable module used by "
     "this command was:\n\t %2$s\nVerify that the correct security mechanism was specified on the command "
     "line.\nContact the system administrator and ensure that the security mechanism\npluggable module is "
     "installed, and that the module has not been corrupted.\n"},
    {kNoIdMapping,
     "2650-688 mapverify Failure: Identity mapping is not supported for\nthe specified security mechanism.\n"},
    {kInvalidRule, "is an invalid rule\n"},
    {kInvalidNetId, "is an invalid network identifier\n"},
    {kDenies, ": denies a mapping for %1$s\n"},
    {kMapsLow, "mapverify: %1$s maps to %2$s\n"},
    {kDeniedLow, "mapverify: Mapping explicitly denied for %1$s\n"},
    {kUnknownMech,
     "2650-695 mapverify Failure: The security mechanism specified by the\ncommand user is not a recognized "
     "security mechanism for this system.  The\nmechanism name supplied by the command user was:\n\t %1$s\nVerify "
     "that the correct security mechanism name was specified.\n"},
    {kNoNetId, "2650-696 mapverify Failure: No security network identifier was\nprovided by the caller.\n"},
    {kExtraArgs,
     "2650-697 mapverify Failure: Unrecognized arguments or multiple security\nnetwork identifiers provided to "
     "this command.\n"},
};

const char* builtin(int n) {
  const char* t = seccmd::find_text(kTexts, n);
  return t ? t : "";
}

}  // namespace

void open_msgcat() {
  std::setlocale(LC_ALL, "");
  catfd = kz_catopen("kzseclib.cat", KZ_CAT_LOCALE);
  if (catfd == KZ_CATD_NONE) catfd = kz_catopen("kzseclib.cat", 0);
}

void close_msgcat() {
  if (catfd != KZ_CATD_NONE) kz_catclose(catfd);
  catfd = KZ_CATD_NONE;
}

void print(std::FILE* to, int n, ...) {
  const char* dflt = builtin(n);
  va_list ap;
  va_start(ap, n);
  std::string s = kz::cu::format_catalog_text(kz_catgets(catfd, 1, n, dflt), dflt, ap);
  va_end(ap);
  std::fputs(s.c_str(), to);
}

}  // namespace mapverify
