// Prints the list and key file names the library would use in this process.
#include <cstdio>
#include <cstdlib>

#include "hostauth/keyfile/host_keys.h"
#include "hostauth/thl/thl_name.h"

int main() {
  char *thl = nullptr, *pvt = nullptr, *pub = nullptr;
  if (sec__get_thl_filename(&thl) != 0 || sec__get_keyfile_name(1, &pvt) != 0 || sec__get_keyfile_name(2, &pub) != 0)
    return 1;
  std::printf("%s\n%s\n%s\n", thl, pvt, pub);
  std::free(thl);
  std::free(pvt);
  std::free(pub);
  return 0;
}
