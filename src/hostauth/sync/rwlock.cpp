#include "hostauth/sync/rwlock.h"

#include <cstring>

namespace {

// Cancellation handlers (also run on the normal path once a wait is over).
void reader_cleanup(void *arg) {
  auto *l = static_cast<sec_rwlock_t>(arg);
  pthread_mutex_unlock(&l->mutex);
}

// A writer that stops waiting (normally or cancelled) leaves the queue; when it
// was the last one and no writer holds the lock, the readers it kept out go on.
void writer_cleanup(void *arg) {
  auto *l = static_cast<sec_rwlock_t>(arg);
  l->writers--;
  if (l->writers == 0 && l->count != -1)
    pthread_cond_broadcast(&l->r_cond);
  pthread_mutex_unlock(&l->mutex);
}

// Called with the mutex held; returns with the mutex released.
void wait_read(sec_rwlock_t l) {
  pthread_cleanup_push(reader_cleanup, l);
  while (l->count < 0 || l->writers > 0)
    pthread_cond_wait(&l->r_cond, &l->mutex);
  l->count++;
  pthread_cleanup_pop(1);
}

// Called with the mutex held; returns with the mutex released.
void wait_write(sec_rwlock_t l) {
  l->writers++;
  pthread_cleanup_push(writer_cleanup, l);
  while (l->count != 0)
    pthread_cond_wait(&l->w_cond, &l->mutex);
  l->count = -1;
  pthread_cleanup_pop(1);
}

void release_write_locked(sec_rwlock_t l) {
  l->count = 0;
  if (l->writers > 0)
    pthread_cond_signal(&l->w_cond);
  else
    pthread_cond_broadcast(&l->r_cond);
}

}  // namespace

void sec__simple_init(pthread_mutex_t *l) { pthread_mutex_init(l, nullptr); }

void sec__lock_init(sec_rwlock_t l) {
  pthread_mutex_init(&l->mutex, nullptr);
  pthread_cond_init(&l->r_cond, nullptr);
  pthread_cond_init(&l->w_cond, nullptr);
  l->count = 0;
  l->writers = 0;
}

void sec__lock_destroy(sec_rwlock_t l) {
  pthread_mutex_destroy(&l->mutex);
  pthread_cond_destroy(&l->r_cond);
  pthread_cond_destroy(&l->w_cond);
  std::memset(static_cast<void *>(l), 0, sizeof(*l));
}

void sec__lock_read(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  wait_read(l);
}

void sec__unlock_read(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  l->count--;
  if (l->count == 0)
    pthread_cond_signal(&l->w_cond);
  pthread_mutex_unlock(&l->mutex);
}

void sec__lock_write(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  wait_write(l);
}

void sec__unlock_write(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  release_write_locked(l);
  pthread_mutex_unlock(&l->mutex);
}

int sec__trylock_write(sec_rwlock_t l) {
  int rc = -1;
  pthread_mutex_lock(&l->mutex);
  if (l->count == 0) {
    l->count = -1;
    rc = 0;
  }
  pthread_mutex_unlock(&l->mutex);
  return rc;
}

void sec__lock_promote(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  if (l->count > 0) {
    l->count--;
    if (l->count == 0)
      pthread_cond_signal(&l->w_cond);
  }
  wait_write(l);
}

void sec__lock_demote(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  release_write_locked(l);
  wait_read(l);
}
