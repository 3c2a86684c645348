// OpenSSL as an independent implementation to check the library against.
// Test-only: nothing outside tests/ and the benchmark links it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ha::crypto::test {

using Bytes = std::vector<unsigned char>;

Bytes osslMd5(const Bytes &data);
Bytes osslSha1(const Bytes &data);
// AES with 16-byte blocks; iv empty means ECB. No padding.
Bytes osslAes(bool decrypt, const Bytes &key, const Bytes &iv, const Bytes &data);
// DES (8-byte key), two-key or three-key triple DES; iv empty means ECB.
Bytes osslDes(bool decrypt, const Bytes &keys, const Bytes &iv, const Bytes &data);
Bytes osslRc4(const Bytes &key, const Bytes &data);

// Big-number arithmetic on unsigned big-endian magnitudes.
Bytes osslModExp(const Bytes &base, const Bytes &exponent, const Bytes &modulus);
Bytes osslMul(const Bytes &a, const Bytes &b);
// Quotient and remainder of magnitudes.
void osslDivMod(const Bytes &a, const Bytes &b, Bytes *q, Bytes *r);
Bytes osslGcd(const Bytes &a, const Bytes &b);
// Empty when no inverse exists.
Bytes osslModInverse(const Bytes &a, const Bytes &m);
bool osslIsPrime(const Bytes &n);
// Text form in hexadecimal (upper case) and decimal, as OpenSSL prints them.
std::string osslHex(const Bytes &n);
std::string osslDec(const Bytes &n);

// Raw RSA (no padding) with OpenSSL's own key object built from N, e, d: the
// private operation, the public one, and OpenSSL's key check.
Bytes osslRsaPrivate(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &block);
Bytes osslRsaPublic(const Bytes &n, const Bytes &e, const Bytes &block);

// Hexadecimal text to bytes and back (lower case).
Bytes fromHex(const std::string &hex);
std::string toHex(const Bytes &b);
// Strips leading zero bytes.
Bytes trimmed(Bytes b);

}  // namespace ha::crypto::test
