// Per-thread capture of the first failure status of a thread, with the
// thread's pending error object, for a later retrieval. The capture is
// enabled once sec__kzs_init created its thread key; no lock is needed.
#pragma once

#include "platform/kz_mal/mal_types.h"

// Creates the thread key (sec__kzs_init calls it once); enables the capture
// when the key exists.
void sec__error_init(void);

// Keeps word, a copy of *st and the pending error object as the thread's
// record, unless the capture is disabled or the thread holds one already.
// 0, or 6 when the record cannot be allocated.
int sec__error_capture(int word, const sec_status_s* st);
// Clears *st; with the capture disabled sets its major status to 25. With a
// record: gives back the word and the status, makes the record's error object
// the thread's pending error again, and releases the record.
void sec__error_retrieve(int* word, sec_status_s* st);
// Releases the thread's record, if any, and then clears *st.
void sec__error_clear(sec_status_s* st);
// The thread key's destructor.
void sec__error_cleanup(void* rec);

extern int sec__error_ok;
