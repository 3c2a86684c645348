// What the environment of a response command may hold beyond the event's own
// entries. Response commands run as the super-user, so the entries an action's
// EnvList (or the environment given to runEventResponse) adds are checked: each
// must be NAME=value with NAME a letter or "_" followed by letters, digits and
// "_", no control characters, and a name that cannot change what the command
// loads or how a shell or an interpreter starts (LD_*, BASH_ENV, ENV, IFS,
// PATH, PYTHON*, PERL*, LUA_*, JAVA_TOOL_OPTIONS, OPENSSL_*, GIT_* and the like);
// an EnvList may not set a REACTION_* variable either (the event's entries are
// the only ones, so a command never sees two of a name), nor a name twice.
// Every command gets PATH=kCommandPath last. Stored actions are checked again
// when their commands are set up: an entry the rules refuse is left out.
#pragma once

#include <string>
#include <vector>

namespace reaction {

inline constexpr const char* kCommandPath = "PATH=/usr/sbin/norq/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether `name` may be set for a response command; `allowReaction` admits
// REACTION_* names (the environment of runEventResponse stands for an event).
bool settable_name(const std::string& name, bool allowReaction);
// Whether `entry` is NAME=value with a settable name and a printable value.
bool valid_env_entry(const char* entry, bool allowReaction);
// The first entry of `entries` that is not acceptable (with names seen twice),
// or -1 when all are.
int first_bad_entry(const std::vector<std::string>& entries, bool allowReaction);

}  // namespace reaction
