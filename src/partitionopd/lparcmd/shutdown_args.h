// The words a RemoteCommand shutdown may pass to the partition: the request's
// CmdArgs split at blanks, each word made only of letters, digits and
// "+-:.,=_" (no shell characters, no paths). They follow "shutdown" in the
// one command text the partition's reconfiguration manager takes, and hold
// nothing a shell would read specially. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace partop {

// The words (none for a blank text), or nothing (*bad names the first word
// refused).
std::optional<std::vector<std::string>> shutdown_words(const std::string& args, std::string* bad);
// 1, with the warning "Illegal Args - contains bad character<text>.", when the
// text holds ">", "|" or ";"; else 0.
int __IllegalString(const std::string& s);

}  // namespace partop
