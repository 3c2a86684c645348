#include "seccmds/common/kzhba_texts.h"

#include "seccmds/common/text_table.h"

namespace seccmd {

namespace {

constexpr NumberedText kTexts[] = {
    {61, "OPCTL system %1$s is active.\n"},
    {62, "OPCTL system %1$s is starting.\n"},
    {63, "OPCTL system %1$s is inactive or inoperative.\n"},
    {64,
     "OPCTL system %1$s could not be started by the OPCTL master.\n"
     "\tMake sure that /usr/sbin/norq/bin/authsvcd exists and is a valid\n"
     "\tprogram or that system resources are available to start the daemon.\n"},
    {65, "OPCTL system %1$s was started successfully (pid = %2$d).\n"},
    {66,
     "An error occurred when attempting to acquire status of OPCTL system %1$s.\n"
     "\tMake sure that the named OPCTL system is defined and has a valid definition.\n"},
    {67, "OPCTL system %1$s is already running on the host.\n"},
    {68, "OPCTL system %1$s is ready to receive requests.\n"},
    {69, "OPCTL system %1$s was started but unable to receive requests.\n"},
    {73, "OPCTL system %1$s is ready to process requests.\n"},
    // authstart refuses an option it does not know rather than ignoring it
    // (a misspelt -a or -t would otherwise be answered with a success that
    // did not do what was asked); this is the usage it then shows, and -h's.
    {75, "Usage: authstart [-a] [-t] [-v] [-l trace_levels] [-f arg] [-s arg] [-h]\n"},
};

}  // namespace

const char *kzhba_text(int n) {
  const char *t = find_text(kTexts, n);
  return t ? t : kKzhbaBadId;
}

bool kzhba_has_text(int n) { return find_text(kTexts, n) != nullptr; }

}  // namespace seccmd
