// Guards the signed structured data: the byte string every element type gives
// (the wire format both ends must share), the marshalling results, that a
// signature fails once any byte of the data changed or another key is used,
// and the hex form of keys both ways.
#include "dvx_common/sd_signing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_sec/kz_sec.h"

namespace {

using namespace DVX_COMMON;

// The zeroed value makes a text element a null pointer until the test sets it, which the null text
// case below uses.
kz_sd_element_t el(kz_data_type_t t) {
  kz_sd_element_t e{};
  e.type = t;
  return e;
}

std::string marshalled(const std::vector<kz_sd_element_t>& v, int* rc) {
  sec_buffer_s out{};
  *rc = marshalSD(v.data(), static_cast<int>(v.size()), out);
  // The string is built from the length and not up to a terminator, so zero bytes inside binary
  // data survive. A null result gives an empty string.
  std::string s(static_cast<const char*>(out.value), out.value ? static_cast<std::size_t>(out.length) : 0);
  std::free(out.value);
  return s;
}

TEST(SignedSd, EachTypeGivesItsPartAndNothingElse) {
  kz_sd_element_t i32 = el(KZ_INT32), u64 = el(KZ_UINT64), str = el(KZ_CHAR_PTR), u32 = el(KZ_UINT32),
                  i64 = el(KZ_INT64), bin = el(KZ_BINARY_PTR), flt = el(KZ_FLOAT64), hnd = el(KZ_RSRC_HANDLE_PTR),
                  nul = el(KZ_CHAR_PTR);
  i32.value.val_int32 = -5;
  str.value.ptr_char = const_cast<char*>("ab");
  u64.value.val_uint64 = 7;
  u32.value.val_uint32 = 4294967295u;
  // The smallest 64-bit number is written as a difference because 9223372036854775808 does not fit
  // a long long literal.
  i64.value.val_int64 = -9223372036854775807ll - 1;
  // The binary type ends in data of variable length, so it is laid over a byte vector of the right
  // size. That vector must outlive the marshalling calls, since the element only points into it.
  std::vector<unsigned char> b(KZ_BINARY_SIZE(3));
  auto* binary = reinterpret_cast<kz_binary_t*>(b.data());
  binary->length = 3;
  // The zero byte in the middle shows that the stored length decides and not a terminator.
  std::memcpy(binary->data, "x\0y", 3);
  bin.value.ptr_binary = binary;
  flt.value.val_float64 = 2.5;
  struct {
    std::vector<kz_sd_element_t> in;
    int rc;
    std::string out;
  } cases[] = {
      {{i32, str, u64}, kMarshalOk, "-5ab7"},
      {{u32, i64}, kMarshalOk, "4294967295-9223372036854775808"},
      {{bin, nul, i32}, kMarshalOk, std::string("x\0y-5", 5)},
      {{flt, hnd}, kMarshalEmpty, ""},
      {{}, kMarshalNoElements, ""},
  };
  for (auto& c : cases) {
    // A starting value of -1 keeps a result that was not set from passing as one of the expected
    // codes.
    int rc = -1;
    EXPECT_EQ(marshalled(c.in, &rc), c.out);
    EXPECT_EQ(rc, c.rc);
  }
  sec_buffer_s out{};
  // A null pointer counts as no elements even though the count says 3.
  EXPECT_EQ(marshalSD(nullptr, 3, out), kMarshalNoElements);
}

TEST(SignedSd, ASignatureHoldsOnlyForTheSameDataAndKey) {
  sec_buffer_s key{}, other{};
  ASSERT_EQ(sec_generate_key(&key), 0);
  ASSERT_EQ(sec_generate_key(&other), 0);
  ASSERT_GT(key.length, 0);
  kz_sd_element_t e[2] = {el(KZ_CHAR_PTR), el(KZ_UINT32)};
  std::string mtms = "9117-MMA*10ABCDE";
  // The element points at the characters of mtms, so changing mtms[3] changes the data to be
  // checked without building the element again.
  e[0].value.ptr_char = mtms.data();
  e[1].value.val_uint32 = 42;
  sec_buffer_s sig{};
  ASSERT_EQ(signSD(e, 2, &key, &sig), 0);
  EXPECT_EQ(verifySD(e, 2, &key, &sig), 0);
  EXPECT_EQ(verifySD(e, 2, &other, &sig), kSignatureMismatch);
  mtms[3] = '8';
  EXPECT_EQ(verifySD(e, 2, &key, &sig), kSignatureMismatch) << "data changed after signing";
  // The text is put back first, so the next mismatch comes from the number alone, 43 in place of
  // 42.
  mtms[3] = '7';
  e[1].value.val_uint32 = 43;
  EXPECT_EQ(verifySD(e, 2, &key, &sig), kSignatureMismatch);
  kz_sd_element_t f = el(KZ_FLOAT32);
  // An element that yields no bytes cannot be signed. Signing returns the marshalling code
  // negated, verifying returns it as it is.
  EXPECT_EQ(signSD(&f, 1, &key, &sig), -kMarshalEmpty);
  EXPECT_EQ(verifySD(&f, 1, &key, &sig), kMarshalEmpty);
  kz_binary_t* bin = nullptr;
  ASSERT_EQ(sec2binary(&sig, bin), 0);
  sec_buffer_s back{};
  // The bytes of back are compared while bin is still allocated, and back itself is not released.
  binary2sec(bin, &back);
  EXPECT_EQ(back.length, sig.length);
  EXPECT_EQ(std::memcmp(back.value, sig.value, static_cast<std::size_t>(sig.length)), 0);
  std::free(bin);
  sec_release_buffer(&sig);
  sec_release_buffer(&key);
  sec_release_buffer(&other);
}

TEST(SignedSd, KeysTravelAsHexText) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  char* text = SecBufferConvert::convertKeyToASCII(bytes, 2);
  EXPECT_STREQ(text, "0aff");
  delete[] text;
  EXPECT_EQ(SecBufferConvert::convertKeyToASCII(bytes, 0), nullptr);
  // Digits are taken in pairs. "abc" leaves a single last digit, which becomes the low half of its
  // byte, 0x0C, and letters outside the hex digits count as zero, so "zZ" gives 0x00.
  struct {
    const char* text;
    std::vector<unsigned char> bytes;
  } cases[] = {{"0aff", {0x0A, 0xFF}}, {"abc", {0xAB, 0x0C}}, {"0AzZ", {0x0A, 0x00}}};
  for (auto& c : cases) {
    unsigned char* k = SecBufferConvert::convertASCIIToKey(c.text);
    // The returned key carries no length, so the expected bytes decide how many are read.
    EXPECT_EQ(std::vector<unsigned char>(k, k + c.bytes.size()), c.bytes) << c.text;
    delete[] k;
  }
}

}  // namespace
