#include "authsvcd/base/threads.h"

namespace cas {

int start_detached(void *(*body)(void *), void *arg, pthread_t *tid) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  rc = pthread_create(tid, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace cas
