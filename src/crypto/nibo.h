// The whole interface of the cryptographic library.
#pragma once

#include "crypto/bignum/bignum.h"
#include "crypto/bignum/primes.h"
#include "crypto/cipher/aes.h"
#include "crypto/cipher/des.h"
#include "crypto/cipher/rc4.h"
#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/nibo_base.h"
#include "crypto/pk/dh.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/pk/rsa_padding.h"
#include "crypto/random/prng.h"
#include "crypto/random/trng.h"
