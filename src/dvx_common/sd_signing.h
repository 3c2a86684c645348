// Signed structured data between the cluster-management server and the nodes
// and frames that share a secret key with it. The signature covers one
// canonical byte string made of the elements' values in order, with no
// separator, length or type: a wire format both sides must produce alike.
//
//   int32 "%i", uint32 "%u", int64 "%lli", uint64 "%llu" (decimal texts),
//   string: its bytes without the terminator (nothing for null or ""),
//   binary: its data bytes; every other type adds nothing.
//
// Nothing is kept or thrown; any thread.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_cu/kz_types.h"

namespace DVX_COMMON {

enum {
  kMarshalOk = 0,
  kMarshalNoElements = 1,  // null elements or a count below 1
  kMarshalEmpty = 3,       // the byte string would be empty
  kMarshalNoMemory = 4,
  kSignatureMismatch = 5,  // verifySD
};

// The byte string in out.value (a new block, free()) and out.length.
int marshalSD(const kz_sd_element_t* elements, int count, sec_buffer_s& out);
// 0 with *signature filled; -1, -3 or -4 for marshalling results 1, 3, 4; else
// the security library's code.
int signSD(const kz_sd_element_t* elements, int count, const sec_buffer_s* key, sec_buffer_s* signature);
// 0 when the signature matches; 1, 3, 4 as marshalSD; 5 when it does not.
int verifySD(const kz_sd_element_t* elements, int count, const sec_buffer_s* key, const sec_buffer_s* signature);

// A new binary value (free()) holding a copy of the buffer: 0, or 1 (no memory, out null).
int sec2binary(const sec_buffer_s* in, kz_binary_t*& out);
// `out` describes the binary's data in place (valid while `in` lives).
void binary2sec(kz_binary_t* in, sec_buffer_s* out);

class SecBufferConvert {
 public:
  // Two lower-case hex digits per byte (delete[]); null for length below 1.
  static char* convertKeyToASCII(const void* key, int length);
  // The bytes of a hex text (delete[]), half as many as its characters
  // (rounded up); reading stops at the first character that is not a hex digit.
  static unsigned char* convertASCIIToKey(const char* text);
};

}  // namespace DVX_COMMON
