// Signing messages with typed keys and checking their signatures (the
// algorithm of each key type in sign_algorithms.h). Signatures are
// deterministic: the same key and data always give the same bytes, so a
// receiver may also check by signing again and comparing. No state; any
// thread; never blocks.
#pragma once

#include "platform/kz_mss/mss_key.h"

// *siglen receives the length of every signature key makes (8, 16, 64 or 128
// bytes; never above 1024). data and count describe the message to be signed
// (count buffers at data; 0 and an empty or null data are usual): the length
// does not depend on them and they are not read. 0; 4 for a null key or
// siglen, a negative count, or a key its type cannot use.
kz_int32_t sec_sign_message2(sec_key_t key, sec_buffer_t data, kz_int32_t count, kz_int32_t *siglen);

// Signs the data->length bytes at data->value. 0 and *signature = {the
// length sec_sign_message2 reports, a new malloc block}, released with
// sec_release_buffer or free(); whatever *signature held before is
// overwritten, not freed. 4 bad argument or key (an RSA public key cannot
// sign); 6; 23.
kz_int32_t sec_sign_message(sec_key_t key, sec_buffer_t data, sec_buffer_t signature);

// 0 when *signature is key's signature of *data; 34 when it does not match
// (also for a signature of the wrong length); 4 bad argument or key; 6; 23.
// An RSA key blob of the public form checks with the public exponent.
kz_int32_t sec_verify_message(sec_key_t key, sec_buffer_t data, sec_buffer_t signature);
