// The words a RemoteCommand shutdown may pass to the partition: the request's
// CmdArgs split at blanks, each word made only of letters, digits and
// "+-:.,=_" (no shell characters, no paths), at most 8 words of at most 64
// characters. They follow "shutdown" in the one command text the partition's
// reconfiguration manager takes, and hold nothing a shell would read
// specially. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace partop {

// The words, or nothing (*bad names the first word refused).
std::optional<std::vector<std::string>> shutdown_words(const std::string& args, std::string* bad);
// Whether a text holds ">", "|" or ";" (the DLParCommand check).
bool illegal_string(const std::string& s);

}  // namespace partop
