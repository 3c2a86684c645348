/* Compiled as C: the library's interface must serve C callers too. */
#include "crypto/nibo.h"

int c_caller_md5_first_byte(void) {
  unsigned char digest[16];
  if (!NiBO_md5(0, (const unsigned char *)"abc", 3, digest)) return -1;
  return digest[0];
}

int c_caller_set_errno(int value) {
  NiBO_errno = value;
  return NiBO_errno;
}
