#include "seccmds/common/dvxkrb5_texts.h"

#include "seccmds/common/text_table.h"

namespace seccmd {

namespace {

constexpr NumberedText kTexts[] = {
    {2, "%1$d "},
    {3, "Adding:%1$s to file %2$s.\n"},
    {4, "Did not add:%1$s to file %2$s. It already exists.\n"},
    {6, "Usage: ticketfetch [-h| -v] \n"},
    {7, "Usage: krbprincadd [-h] \n"},
    {8, "Enter the KRB5 administrator principal name:"},
    {9, "Enter the KRB5 administrator password:"},
    {10, "Please enter a valid KRB5 administrator name:\n"},
    {11, "Please enter a valid KRB5 administrator password:\n"},
    {12, "Creating %1$s principal with default policy.\n"},
    {13, "Creating %1$s principal with no policy.\n"},
    {14, "%1$s principal created.\n"},
    {17, "The %1$s principal already exists.\n"},
    {18, "There is no DVXKRB5Principal attribute in %1$s. \n"},
    {22, "2657-001 This command invoked as : %1$s %2$s \n"},
    {23, "2657-002 Not valid argument : %1$s was entered.\n"},
    {25, "2657-004 Could not create backup log: %1$s \n"},
    {26, "2657-005 %1$s exiting with return code = %2$d.\n"},
    {28, "2657-007 Call to %1$s had error return: %2$i.\n"},
    {30, "2657-009 Error on dlopen of library: %1$s errno=%2$d \n"},
    {31, "2657-010 Could not establish address for %1$s in %2$s.\n"},
    {32, "2657-011 Could not create the directory: %1$s \n"},
    // Two blanks after "not", as ticketfetch quotes it; the library loader's
    // quote of the same message has one, and one text serves both.
    {35, "2657-014 Could not  open file = %1$s.\n"},
    {47, "2657-026 Call to %1$s returned: %2$i.\n"},
    {49, "2657-028 The %1$s file does not exist.\n"},
    {51,
     "2657-030 Could not create DVX KRB5 principal in .k5login file. The name was not available from the "
     "%1$s file.\n"},
    {52,
     "2657-031 Could not find the %1$s shared library. For Linux, check path to library named configured "
     "in /etc/opt/dvx/dvxkrb5.conf.default. For ORX, check /usr/krb5/lib directory. If missing, install "
     "the KRB5 api library.\n"},
    {53,
     "2657-032 The %1$s  and the %2$s configuration files do not exist. Cannot determine the path to the "
     "KRB5 api libraries. \n"},
    {55, "2657-034 chmod command on file %1$s did not succeed.\n"},
    {56, "2657-035 The %1$s file is empty.\n"},
    // The line goes in as the second insert ("%2$s"; the text once read "$2$s"
    // and showed no line).
    {57, "2657-036 The file %1$s line %2$s has syntax error. Full path to library is not provided. \n"},
    {59, "2657-038 Could not establish a writable operations routine for krb5_kt_add function.\n"},
    {70, "2657-049 %1$s The principal name or password may not be correct.\n"},
    {71,
     "2657-050 The contents of the %1$s file are not in the correct format. Run dvxconfig -K with your "
     "option to regenerate the file.\n"},
    {72,
     "2657-051 The keytab file %1$s for the %2$s principal is missing. You must delete the principal from "
     "the KRB5 database and run dvxconfig -K with your option to recreate the principal and keytab file.\n"},
    {73,
     "2657-052 The keytab file %1$s for the %2$s principal is empty. You must remove the empty keytab "
     "file, delete the principal from the KRB5 database and run dvxconfig -K with your option to recreate "
     "the principal and keytab file.\n"},
    {74,
     "2657-053 The principal name %1$s does not give a usable marker file name (it names no file of its "
     "own in the key table directory).\n"},
    {75, "2657-054 Could not obtain random bytes for the principal password: errno=%1$d.\n"},
    {76, "2657-055 No KRB5 administrator name and password could be read from the controlling terminal.\n"},
    {77, "2657-056 The %1$s path is longer than this command accepts.\n"},
};

}  // namespace

const char *dvxkrb5_text(int n) {
  const char *t = find_text(kTexts, n);
  return t ? t : kDvxKrb5BadId;
}

bool dvxkrb5_has_text(int n) { return find_text(kTexts, n) != nullptr; }

}  // namespace seccmd
