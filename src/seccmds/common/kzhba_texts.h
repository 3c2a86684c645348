// The built-in texts of the authentication daemon starter's progress
// messages, catalog "kzhba.cat", set 1.
#pragma once

namespace seccmd {

constexpr const char *kKzhbaCatalog = "kzhba.cat";
constexpr int kKzhbaSet = 1;
constexpr const char *kKzhbaBadId = "Bad message id for message set kzhba_msg";

const char *kzhba_text(int n);
bool kzhba_has_text(int n);

}  // namespace seccmd
