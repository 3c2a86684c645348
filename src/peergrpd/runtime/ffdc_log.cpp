// TEMPORARY: the error-log calls are wired in once the first-failure library
// is available on this branch.
#include "peergrpd/runtime/ffdc_log.h"

#include <cstring>

int peergrp_ffdclog(int, unsigned int, char (*fcid)[FFDCID::kLength], const char*, const char*,
                    const char*, int, const char*, int) {
  if (fcid) std::memset(*fcid, 0, FFDCID::kLength);
  return 0;
}
