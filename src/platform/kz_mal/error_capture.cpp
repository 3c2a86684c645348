#include "platform/kz_mal/error_capture.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mal/mal_codes.h"

int sec__error_ok = 0;

namespace {

pthread_key_t sec__error_key;

struct sec_error_rec_s {
  int word;
  sec_status_s status;
  cu_error_t* error;
};

sec_error_rec_s* current() {
  return sec__error_ok ? static_cast<sec_error_rec_s*>(pthread_getspecific(sec__error_key)) : nullptr;
}

}  // namespace

void sec__error_cleanup(void* rec) {
  auto* r = static_cast<sec_error_rec_s*>(rec);
  if (!r) return;
  cu_rel_error_1(r->error);
  std::free(r);
}

void sec__error_init(void) {
  if (pthread_key_create(&sec__error_key, sec__error_cleanup) == 0) sec__error_ok = 1;
}

int sec__error_capture(int word, const sec_status_s* st) {
  if (!sec__error_ok || current()) return 0;
  auto* r = static_cast<sec_error_rec_s*>(std::calloc(1, sizeof(sec_error_rec_s)));
  if (!r) return mal::fail(mal::kNoMemory, mal::kMsgNoMemory);
  r->word = word;
  if (st) r->status = *st;
  cu_get_error_1(&r->error);
  if (pthread_setspecific(sec__error_key, r) != 0) {
    sec__error_cleanup(r);
    return mal::fail(mal::kNoMemory, mal::kMsgNoMemory);
  }
  return 0;
}

void sec__error_retrieve(int* word, sec_status_s* st) {
  if (st) std::memset(st, 0, sizeof *st);
  if (!sec__error_ok) {
    if (st) st->maj_stat = mal::kCaptureOff;
    return;
  }
  sec_error_rec_s* r = current();
  if (!r) return;
  if (word) *word = r->word;
  if (st) *st = r->status;
  cu_pset_error_1(r->error);
  pthread_setspecific(sec__error_key, nullptr);
  sec__error_cleanup(r);
}

void sec__error_clear(sec_status_s* st) {
  sec_error_rec_s* r = current();
  if (!r) return;
  pthread_setspecific(sec__error_key, nullptr);
  sec__error_cleanup(r);
  if (st) std::memset(st, 0, sizeof *st);
}
