// The built-in texts of the Kerberos set-up commands, catalog "dvxKRB5.cat",
// set 1.
#pragma once

namespace seccmd {

constexpr const char *kDvxKrb5Catalog = "dvxKRB5.cat";
constexpr int kDvxKrb5Set = 1;
constexpr const char *kDvxKrb5BadId = "Bad message id for message set dvxKRB5";

const char *dvxkrb5_text(int n);
bool dvxkrb5_has_text(int n);

}  // namespace seccmd
