// Session keys: single DES keys (8 bytes, odd parity, never one of the
// weak or semi-weak keys) drawn from the kernel's generator, handed to the
// local client in the clear and put into the credentials sealed with RSA-OAEP
// for the target host; the target's daemon recovers them with its private
// key. Key bytes are wiped before they are freed and never traced.
#pragma once

#include <cstdint>

#include "authsvcd/hba/key_cache.h"
#include "hostauth/common/sec_buffer.h"
#include "proto/cas/items_format.h"

// A new zeroed key record, or null when memory is exhausted.
hba_skey *hba__skey_new();
// Frees the key bytes (zeroed) and the record.
void hba__skey_delete(hba_skey *key);
// Fills the record with a new key: 0, 23 (no record), 6, or 24 when the
// kernel gives no random bytes.
int hba__skey_create_new(hba_skey *key);
// Seals a copy of the key's bytes for the target's public key into
// *encrypted (one OAEP block) and gives the key's type. 0, 23, 6, or 29.
int hba__skey_encrypt(const hba_keyref &target_key, const hba_skey *key, std::uint32_t *key_type,
                      sec_buffer_desc *encrypted);
// Recovers the 8 key bytes with this host's key (selector of
// hba__crypt_get_local_id): 0; 12 (2649-130) for a block that is not one
// this host's key opens into exactly one DES key; the key look-up's code.
int hba__skey_extract(int selector, const sec_buffer_desc *encrypted, hba_skey *key);

void cas__des_fix_key_parity(unsigned char key[8]);
int cas__des_check_key_parity(const unsigned char key[8]);
int cas__des_is_weak_key(const unsigned char key[8]);

// Numbers of the C library's 48-bit generator, for what needs no secret:
// nothing that makes a key or a credential draws on them. Serialised (one
// process-wide state); any thread.
// A number from low + 1 to high: the truncation of r * (high - low) +
// (low + 1) for r in [0, 1), the generator reseeded on every call from the
// clock (seconds exclusive-or microseconds; 1234567 when it cannot be read).
int hba__util_random(int low, int high);
// The generator's next number in [0, 1), seeded once per process from the
// process id and the clock.
double dizur_util_random();
// 16 * n bytes from the true-random source (kernel), n = hba__util_random(1,
// 9) (1 when outside 1 to 9), in a new buffer (*buffer, wiped and freed by
// the caller with hba__free_buffer). 0; 6 (2649-003); 24 when the source
// gives nothing.
int hba__encdata_random(sec_buffer_desc *buffer);
// Debugging hooks that do nothing: DTRACE returns -1, key_dump nothing.
int DTRACE(const char *format, ...);
void key_dump(const char *label, const unsigned char *key, int length);
