// Guards the big numbers: the block and result conventions, conversions to
// and from integers, bytes and text (the library's own sign-byte rule), and
// the arithmetic checked against OpenSSL's big numbers on random operands,
// including the division corner cases and results that alias operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bn_helpers.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

// Random magnitudes with the digit patterns long division finds hardest.
Bytes randomMagnitude(TestRandom &rnd, size_t maxBytes) {
  // The length may come out as 0, so a result can be empty and stand for zero; tests that need a
  // nonzero operand check for that themselves.
  Bytes b = rnd.bytes(rnd.below(maxBytes + 1));
  const size_t style = rnd.below(4);
  for (size_t i = 0; i < b.size(); ++i) {
    if (style == 1 && rnd.below(3) == 0) b[i] = 0xff;
    if (style == 2 && rnd.below(3) == 0) b[i] = 0x00;
    // Every fourth byte from the front gets its top bit alone. In an 8-byte magnitude these are
    // bytes 0 and 4, the top bytes of both 32-bit digits.
    if (style == 3 && i % 4 == 0) b[i] = 0x80;
  }
  return trimmed(b);
}

// Kind 0 writes two's complement and spends an extra sign byte whenever the magnitude's top bit is
// set, so 128 gives 0080 and -128 gives ff80, though 80 alone would read back as -128. Kind 1
// writes the bare magnitude, which for zero is no bytes at all. A nonzero length pads in front
// with the sign: -256 in three bytes is ffff00.
TEST(BnConvert, ToDataFollowsTheSignByteRule) {
  const struct {
    long value;
    int length, kind;
    const char *bytes;
  } cases[] = {
      {255, 0, 0, "00ff"},    {255, 0, 1, "ff"},    {255, 4, 1, "000000ff"},
      {0, 0, 0, "00"},        {0, 0, 1, ""},        {0, 3, 1, "000000"},
      {-1, 0, 0, "ff"},       {-128, 0, 0, "ff80"}, {-129, 0, 0, "ff7f"},
      {-1, 4, 0, "ffffffff"}, {-255, 0, 1, "ff"},   {65536, 0, 1, "010000"},
      {127, 0, 0, "7f"},      {128, 0, 0, "0080"},  {-256, 3, 0, "ffff00"},
  };
  for (const auto &c : cases) {
    BnPtr n(bn_new(nullptr, 2));
    bn_fromLong(n.get(), static_cast<int32_t>(c.value), 0);
    unsigned char buf[16];
    const int len = bn_toData(n.get(), buf, c.length, c.kind);
    EXPECT_EQ(toHex(Bytes(buf, buf + len)), c.bytes)
        << c.value << " with length " << c.length << " and kind " << c.kind;
    // A null buffer writes nothing and returns the length the real call reports, so callers can
    // size a buffer first.
    EXPECT_EQ(bn_toData(n.get(), nullptr, c.length, c.kind), len) << "size query";
  }
}

// Kind 0 reads two's complement, kind 1 a magnitude and kind -1 a magnitude to be negated, so the
// byte ff is -1 under kind 0 and 255 under kind 1. No bytes at all read as zero.
TEST(BnConvert, FromDataReadsTwosComplementAndMagnitudes) {
  const struct {
    const char *bytes;
    int kind;
    long value;
  } cases[] = {
      {"ff7f", 0, -129}, {"80", 0, -128},    {"0080", 0, 128},
      {"ff", 0, -1},     {"ff", 1, 255},     {"01", -1, -1},
      {"", 0, 0},        {"00000000", 0, 0}, {"80000000", 0, -2147483648L},
  };
  for (const auto &c : cases) {
    const Bytes b = fromHex(c.bytes);
    BnPtr n(bn_fromData(c.kind, b.data(), static_cast<int>(b.size()), nullptr));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(bn_toLong(n.get()), c.value) << c.bytes << " kind " << c.kind;
    // One digit holds four bytes and a started digit counts whole: 4 bytes give (4 + 3) / 4 = 1.
    // Empty input still gets one digit of room.
    EXPECT_EQ(n->capacity, std::max(1, (static_cast<int>(b.size()) + 3) / 4)) << "capacity";
  }
  // Cleared before a call that must fail, so that a code left by an earlier call cannot satisfy
  // the check below.
  NiBO_errno = 0;
  EXPECT_EQ(bn_fromData(1, nullptr, -1, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -5);

  // Two's complement round-trips at its own length.
  TestRandom rnd(11);
  for (int i = 0; i < 200; ++i) {
    Bytes b = rnd.bytes(1 + rnd.below(40));
    // A leading ff before a byte with its top bit set only repeats the sign, as does 00 before a
    // byte without it. Both are replaced so that the value really needs all its bytes.
    if (b.size() > 1 && b[0] == 0xff && (b[1] & 0x80)) b[0] = 0x7f;  // keep the length minimal
    if (b.size() > 1 && b[0] == 0x00 && !(b[1] & 0x80)) b[0] = 0x01;
    BnPtr n(bn_fromData(0, b.data(), static_cast<int>(b.size()), nullptr));
    // The spare byte gives a result that is one byte too long somewhere to go; it then shows up as
    // a text mismatch.
    Bytes out(b.size() + 1);
    const int len = bn_toData(n.get(), out.data(), static_cast<int>(b.size()), 0);
    out.resize(len);
    ASSERT_EQ(toHex(out), toHex(b));
  }
}

// bn_fromLong returns the block it filled, which lets the calls nest. One block serves all the
// cases, so each call must also replace the sign the previous one left: the zero case follows -7
// and has to end with sign 0.
TEST(BnConvert, FromLongKindsAndToLong) {
  BnPtr n(bn_new(nullptr, 1));
  EXPECT_EQ(bn_toLong(bn_fromLong(n.get(), -5, 0)), -5);
  EXPECT_EQ(bn_toLong(bn_fromLong(n.get(), -1, 1)), 4294967295L) << "kind 1 reads a magnitude";
  EXPECT_EQ(bn_toLong(bn_fromLong(n.get(), 7, -1)), -7) << "kind -1 makes it negative";
  EXPECT_EQ(bn_toLong(bn_fromLong(n.get(), 0, -1)), 0);
  EXPECT_EQ(n->sign, 0) << "zero is never negative";
  bn_t empty = {0, 0, 0};
  NiBO_errno = 0;
  EXPECT_EQ(bn_fromLong(&empty, 1, 0), nullptr) << "a block without room";
  EXPECT_EQ(NiBO_errno, -5);
}

TEST(BnConvert, TextInEveryRadix) {
  BnPtr n(bn_fromString("-1a", 16, nullptr));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(bn_toLong(n.get()), -26);
  EXPECT_EQ(hexOf(n.get()), "-1A");
  BnPtr z(bn_new(nullptr, 1));
  char buf[8];
  // With a buffer given, the text is written there; with a null buffer, as further down, the
  // returned text belongs to the caller and is released with free.
  EXPECT_STREQ(bn_toString(z.get(), 10, buf), "0");

  // "0" is refused like any malformed text although bn_toString writes it for zero, so zero does
  // not round-trip through text.
  for (const char *bad : {"0", "", "-", "-000", "12G", "1 2", "+5"}) {
    NiBO_errno = 0;
    EXPECT_EQ(bn_fromString(bad, 16, nullptr), nullptr) << '"' << bad << '"';
    EXPECT_EQ(NiBO_errno, -5) << '"' << bad << '"';
  }
  NiBO_errno = 0;
  EXPECT_EQ(bn_fromString("19", 9, nullptr), nullptr) << "9 is no digit in radix 9";
  EXPECT_EQ(bn_fromString("1", 17, nullptr), nullptr);
  EXPECT_EQ(bn_toString(z.get(), 1, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -5);

  TestRandom rnd(12);
  for (int i = 0; i < 60; ++i) {
    const Bytes m = randomMagnitude(rnd, 300);
    // Zero is left out because bn_fromString refuses its text.
    if (m.empty()) continue;
    BnPtr v = bnOf(m, i % 2);
    std::string expectHex = osslHex(m);
    // The library's text has no leading zeros, so any in the expected text are removed. The
    // magnitude is nonzero here, so a digit is always found to stop at.
    expectHex.erase(0, expectHex.find_first_not_of('0'));
    EXPECT_EQ(hexOf(v.get()), (i % 2 ? "-" : "") + expectHex);
    char *dec = bn_toString(v.get(), 10, nullptr);
    EXPECT_EQ(std::string(dec), (i % 2 ? "-" : "") + osslDec(m));
    free(dec);
    for (int radix = 2; radix <= 16; ++radix) {
      char *text = bn_toString(v.get(), radix, nullptr);
      BnPtr back(bn_fromString(text, radix, nullptr));
      ASSERT_NE(back, nullptr) << text;
      EXPECT_EQ(bn_compare(back.get(), v.get()), 0) << "radix " << radix << ": " << text;
      free(text);
    }
  }
  // Long texts in radices whose digit estimate is below the true width.
  for (int radix : {6, 7, 9, 11, 12, 15}) {
    // The text repeats the radix's highest digit, '5' for radix 6 and 'B' for radix 12, giving
    // radix^3000 - 1, the largest value 3000 digits can hold and so the one needing the most room.
    std::string text(3000, static_cast<char>(radix <= 10 ? '0' + radix - 1 : 'A' + radix - 11));
    BnPtr v(bn_fromString(text.c_str(), radix, nullptr));
    ASSERT_NE(v, nullptr);
    char *again = bn_toString(v.get(), radix, nullptr);
    EXPECT_EQ(std::string(again), text) << "radix " << radix;
    free(again);
  }
}

TEST(BnArithmetic, AgreesWithOpenSslOnRandomOperands) {
  TestRandom rnd(13);
  for (int i = 0; i < 400; ++i) {
    const Bytes a = randomMagnitude(rnd, 120), b = randomMagnitude(rnd, 1 + rnd.below(70));
    BnPtr x = bnOf(a), y = bnOf(b);
    BnPtr prod(bn_multiply(x.get(), y.get(), nullptr));
    ASSERT_EQ(magnitudeOf(prod.get()), trimmed(osslMul(a, b))) << toHex(a) << " * " << toHex(b);
    BnPtr sq(bn_multiply(x.get(), x.get(), nullptr));
    ASSERT_EQ(magnitudeOf(sq.get()), trimmed(osslMul(a, a))) << "square of " << toHex(a);
    // A zero divisor is an error with its own test; the products above have already covered
    // multiplication by zero.
    if (b.empty()) continue;
    bn_t *q = nullptr, *r = nullptr;
    ASSERT_NE(bn_divide(x.get(), y.get(), &q, &r), nullptr);
    Bytes eq, er;
    osslDivMod(a, b, &eq, &er);
    ASSERT_EQ(magnitudeOf(q), trimmed(eq)) << toHex(a) << " / " << toHex(b);
    ASSERT_EQ(magnitudeOf(r), trimmed(er)) << toHex(a) << " % " << toHex(b);
    // a = q * b + r through the library's own add and multiply.
    BnPtr back(bn_add(BnPtr(bn_multiply(q, y.get(), nullptr)).get(), r, nullptr));
    ASSERT_EQ(bn_compare(back.get(), x.get()), 0);
    bn_free(q);
    bn_free(r);
    BnPtr g(bn_gcd(x.get(), y.get(), nullptr));
    ASSERT_EQ(magnitudeOf(g.get()), trimmed(osslGcd(a, b)));
  }
}

TEST(BnArithmetic, SignedSumsAndTruncatingDivision) {
  BnPtr m7(bn_new(nullptr, 1)), p2(bn_new(nullptr, 1));
  bn_fromLong(m7.get(), -7, 0);
  bn_fromLong(p2.get(), 2, 0);
  bn_t *q = nullptr, *r = nullptr;
  bn_divide(m7.get(), p2.get(), &q, &r);
  EXPECT_EQ(bn_toLong(q), -3);
  EXPECT_EQ(bn_toLong(r), -1) << "the remainder has the dividend's sign";
  // q and r still hold the blocks of the first division, so this call also shows that old results,
  // signs included, are overwritten: 2 / -7 gives 0 remainder 2.
  bn_divide(p2.get(), m7.get(), &q, &r);
  EXPECT_EQ(bn_toLong(q), 0);
  EXPECT_EQ(bn_toLong(r), 2);
  BnPtr only(bn_divide(m7.get(), p2.get(), nullptr, nullptr));
  EXPECT_EQ(bn_toLong(only.get()), -3) << "with no outputs the quotient is returned";
  // EXPECT_EQ takes q by reference and compares after the call, so the check holds even if the
  // division puts a new block in q.
  EXPECT_EQ(bn_divide(m7.get(), p2.get(), &q, nullptr), q);
  bn_free(q);
  bn_free(r);

  BnPtr zero(bn_new(nullptr, 1));
  NiBO_errno = 0;
  EXPECT_EQ(bn_divide(m7.get(), zero.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -1);

  const long values[] = {-9, -1, 0, 3, 12};
  for (long a : values)
    for (long b : values) {
      BnPtr x(bn_new(nullptr, 1)), y(bn_new(nullptr, 1));
      bn_fromLong(x.get(), static_cast<int32_t>(a), 0);
      bn_fromLong(y.get(), static_cast<int32_t>(b), 0);
      BnPtr s(bn_add(x.get(), y.get(), nullptr)), d(bn_subtract(x.get(), y.get(), nullptr));
      EXPECT_EQ(bn_toLong(s.get()), a + b) << a << " + " << b;
      EXPECT_EQ(bn_toLong(d.get()), a - b) << a << " - " << b;
      // Only the sign of the comparison result counts. Between two negatives the larger magnitude
      // is the smaller number: -9 is below -1.
      EXPECT_EQ(bn_compare(x.get(), y.get()) < 0, a < b) << a << " <=> " << b;
      EXPECT_EQ(bn_compare(x.get(), y.get()) == 0, a == b);
    }
}

TEST(BnResults, ReuseRoomyBlocksReplaceSmallOnesAndAllowAliasing) {
  BnPtr a = bnOf(std::string("123456789abcdef0123456789abcdef"));
  bn_t *big = bn_new(nullptr, 20);
  // The original pointer is kept apart because the call may change big.
  bn_t *keep = big;
  ASSERT_EQ(bn_add(a.get(), a.get(), &big), keep) << "a block with room is reused";
  // The operand has 121 bits and its square 241, which takes eight 32-bit digits, so a one-digit
  // block cannot hold it.
  bn_t *small = bn_new(nullptr, 1);
  bn_t *res = bn_multiply(a.get(), a.get(), &small);
  ASSERT_EQ(res, small) << "the caller's pointer follows the new block";
  EXPECT_GE(small->capacity, small->used);

  // Results that are their own operands.
  bn_t *x = bn_clone(a.get());
  // Worked out into a block of its own first, since the next call overwrites the operand.
  bn_t *expected = bn_multiply(a.get(), a.get(), nullptr);
  bn_multiply(x, x, &x);
  EXPECT_EQ(bn_compare(x, expected), 0) << "x = x * x";
  bn_subtract(x, x, &x);
  EXPECT_EQ(x->used, 0) << "x = x - x";
  EXPECT_EQ(x->sign, 0);
  bn_free(x);
  bn_free(expected);
  bn_free(big);
  bn_free(small);
}

TEST(BnBits, ShiftsAndBitAccess) {
  BnPtr one(bn_new(nullptr, 1));
  bn_fromLong(one.get(), -1, 0);
  BnPtr big(bn_shiftLeft(one.get(), 100, nullptr));
  EXPECT_EQ(bn_bitLength(big.get()), 101);
  EXPECT_EQ(big->sign, 1) << "the sign is kept";
  EXPECT_EQ(bn_lowestSetBit(big.get()), 100);
  EXPECT_EQ(bn_checkBit(big.get(), 100), 1);
  EXPECT_EQ(bn_checkBit(big.get(), 99), 0);
  EXPECT_EQ(bn_checkBit(big.get(), 5000), 0);
  BnPtr back(bn_shiftRight(big.get(), 100, nullptr));
  EXPECT_EQ(bn_toLong(back.get()), -1);
  // The shift works on the magnitude and drops the bits that fall off, so -2^100 ends as 0, where
  // an arithmetic shift of two's complement would stop at -1.
  BnPtr gone(bn_shiftRight(big.get(), 101, nullptr));
  EXPECT_EQ(gone->used, 0);
  EXPECT_EQ(gone->sign, 0) << "a zero result loses the sign";
  BnPtr zero(bn_new(nullptr, 1));
  EXPECT_EQ(bn_lowestSetBit(zero.get()), -1);
  EXPECT_EQ(bn_bitLength(zero.get()), 0);
  NiBO_errno = 0;
  EXPECT_EQ(bn_shiftLeft(one.get(), -1, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -5);

  bn_t *n = bn_new(nullptr, 1);
  // bn_setBit may return another block, so its result must replace n each time; n is therefore a
  // plain pointer, freed at the end. Bit 200 lies in digit 200 / 32 = 6, the seventh.
  n = bn_setBit(n, 200, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_GE(n->capacity, 7) << "the block grew to hold bit 200";
  EXPECT_EQ(bn_bitLength(n), 201);
  n = bn_setBit(n, 3, 1);
  n = bn_setBit(n, 200, 0);
  EXPECT_EQ(n->used, 1) << "clearing the top bit drops the empty digits";
  EXPECT_EQ(bn_toLong(n), 8);
  n = bn_setBit(n, 900, 0);
  EXPECT_EQ(n->used, 1) << "clearing a bit beyond the digits changes nothing";
  bn_free(n);
}

TEST(BnPower, ModularPowersAgreeWithOpenSsl) {
  TestRandom rnd(14);
  for (int i = 0; i < 120; ++i) {
    const Bytes base = randomMagnitude(rnd, 100), exp = randomMagnitude(rnd, 1 + rnd.below(80));
    Bytes mod = randomMagnitude(rnd, 1 + rnd.below(100));
    if (mod.empty()) continue;
    // The last byte is the lowest, so this clears bit 0. A modulus of 1 becomes 0 that way, which
    // is why emptiness is tested again below.
    if (i % 3 == 0) mod.back() &= 0xfe;  // even moduli as well
    if (trimmed(mod).empty()) continue;
    BnPtr b = bnOf(base), e = bnOf(exp), m = bnOf(mod);
    BnPtr r(bn_power(b.get(), e.get(), m.get(), nullptr));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(magnitudeOf(r.get()), trimmed(osslModExp(base, exp, mod)))
        << toHex(base) << " ^ " << toHex(exp) << " mod " << toHex(mod);
  }
  // A negative base is brought into range first: (-2)^3 mod 7 = 6.
  BnPtr b(bn_new(nullptr, 1)), e(bn_new(nullptr, 1)), m(bn_new(nullptr, 1));
  bn_fromLong(b.get(), -2, 0);
  bn_fromLong(e.get(), 3, 0);
  bn_fromLong(m.get(), 7, 0);
  BnPtr r(bn_power(b.get(), e.get(), m.get(), nullptr));
  EXPECT_EQ(bn_toLong(r.get()), 6);
}

TEST(BnPower, UnreducedPowersAndTheirLimits) {
  BnPtr two(bn_new(nullptr, 1)), ten(bn_new(nullptr, 1));
  bn_fromLong(two.get(), 2, 0);
  bn_fromLong(ten.get(), 10, 0);
  BnPtr r(bn_power(two.get(), ten.get(), nullptr, nullptr));
  EXPECT_EQ(bn_toLong(r.get()), 1024);
  BnPtr m3(bn_new(nullptr, 1));
  bn_fromLong(m3.get(), -3, 0);
  // The exponent's handle is a temporary that lives to the end of the whole expression, so its
  // block is still there while bn_power runs.
  BnPtr cube(
      bn_power(m3.get(), BnPtr(bn_fromLong(bn_new(nullptr, 1), 3, 0)).get(), nullptr, nullptr));
  EXPECT_EQ(bn_toLong(cube.get()), -27);

  BnPtr neg(bn_new(nullptr, 1));
  bn_fromLong(neg.get(), -1, 0);
  NiBO_errno = 0;
  // Without a modulus a negative exponent has no integer result and gets its own code, -2, while a
  // zero modulus below reports -1 like a division by zero.
  EXPECT_EQ(bn_power(two.get(), neg.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -2);
  BnPtr zero(bn_new(nullptr, 1));
  NiBO_errno = 0;
  EXPECT_EQ(bn_power(two.get(), ten.get(), zero.get(), nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -1);

  // 2^(2^40) would need 2^40 bits: refused at once, not attempted.
  BnPtr huge(bn_shiftLeft(BnPtr(bn_fromLong(bn_new(nullptr, 1), 1, 0)).get(), 40, nullptr));
  NiBO_errno = 0;
  EXPECT_EQ(bn_power(two.get(), huge.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -3);
  // This exponent, 2^29, fits in one digit where 2^40 needs two, so the size limit is met by both
  // kinds. The power would take 2^29 + 1 bits, about 64 MiB.
  BnPtr bigExp(bn_fromLong(bn_new(nullptr, 1), 0x20000000, 0));
  NiBO_errno = 0;
  EXPECT_EQ(bn_power(two.get(), bigExp.get(), nullptr, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -3);
  // Base 1 and exponent 0 need no room at all.
  BnPtr one(bn_fromLong(bn_new(nullptr, 1), 1, 0));
  BnPtr r1(bn_power(one.get(), huge.get(), nullptr, nullptr));
  EXPECT_EQ(bn_toLong(r1.get()), 1);
  BnPtr r0(bn_power(huge.get(), zero.get(), nullptr, nullptr));
  EXPECT_EQ(bn_toLong(r0.get()), 1);
}

TEST(BnEuclid, InversesAndCofactors) {
  BnPtr six(bn_fromLong(bn_new(nullptr, 1), 6, 0)), nine(bn_fromLong(bn_new(nullptr, 1), 9, 0));
  NiBO_errno = 0;
  // 6 and 9 share the factor 3, so no inverse exists.
  EXPECT_EQ(bn_modInverse(six.get(), nine.get(), nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -6);

  TestRandom rnd(15);
  for (int i = 0; i < 150; ++i) {
    const Bytes a = randomMagnitude(rnd, 64), m = randomMagnitude(rnd, 1 + rnd.below(64));
    // Zero is no modulus, and modulo 1 the only residue is 0. With both left out, a true inverse
    // is never zero, so an empty expected value below can only mean that there is none.
    if (m.size() < 1 || trimmed(m) == Bytes{1}) continue;
    // The two conditions together run through all four sign combinations in every six rounds.
    BnPtr x = bnOf(a, i % 2), y = bnOf(m, i % 3 == 0);
    // a*x + b*y = g with signed operands.
    bn_t *cx = nullptr, *cy = nullptr;
    BnPtr g(bn_extendedEuclid(x.get(), y.get(), &cx, &cy, nullptr));
    BnPtr lhs(bn_add(BnPtr(bn_multiply(x.get(), cx, nullptr)).get(),
                     BnPtr(bn_multiply(y.get(), cy, nullptr)).get(), nullptr));
    EXPECT_EQ(bn_compare(lhs.get(), g.get()), 0) << toHex(a) << ", " << toHex(m);
    EXPECT_EQ(magnitudeOf(g.get()), trimmed(osslGcd(a, m)));
    bn_free(cx);
    bn_free(cy);

    BnPtr mod = bnOf(m);
    const Bytes expect = osslModInverse(a, m);
    BnPtr inv(bn_modInverse(BnPtr(bnOf(a)).get(), mod.get(), nullptr));
    if (expect.empty()) {
      EXPECT_EQ(inv, nullptr) << "no inverse of " << toHex(a) << " mod " << toHex(m);
    } else {
      ASSERT_NE(inv, nullptr);
      EXPECT_EQ(magnitudeOf(inv.get()), trimmed(expect));
    }
  }
}

// A source that replays fixed bytes.
const unsigned char *replay;
// Nothing checks the end of the array, so a test must supply as many bytes as the draw consumes.
int replayByte() { return *replay++; }

TEST(BnRandom, DrawsByTheLibrarysRuleBelowTheLimit) {
  // Limit 0x1_00000005: the low digit 3 is below 5, so the top digit is taken
  // modulo 1 + 1.
  BnPtr limit = bnOf(std::string("0100000005"));
  // The first four bytes become the low digit, 3, and the next four the top digit, 7. 7 modulo 2
  // is 1, which gives 0x1_00000003.
  const unsigned char bytes[] = {0, 0, 0, 3, 0, 0, 0, 7};
  replay = bytes;
  BnPtr r(bn_random(limit.get(), replayByte, nullptr));
  EXPECT_EQ(hexOf(r.get()), "100000003");
  // The low digit 9 is not below 5: the top digit is taken modulo 1.
  const unsigned char bytes2[] = {0, 0, 0, 9, 0, 0, 0, 7};
  replay = bytes2;
  // 7 modulo 1 is 0, so the top digit vanishes and only the 9 remains.
  r.reset(bn_random(limit.get(), replayByte, nullptr));
  EXPECT_EQ(hexOf(r.get()), "9");

  setSourceSeed(16);
  BnPtr neg = bnOf(std::string("123456789abcdef12345"), true);
  for (int i = 0; i < 200; ++i) {
    BnPtr v(bn_random(neg.get(), testSource, nullptr));
    ASSERT_TRUE(v->sign == 1 || v->used == 0) << "the limit's sign";
    // The limit is negative, so a smaller magnitude means a greater value: the limit must compare
    // below every draw and is never drawn itself.
    ASSERT_LT(bn_compare(neg.get(), v.get()), 0) << "beyond the limit: " << hexOf(v.get());
  }
  BnPtr zero(bn_new(nullptr, 1));
  NiBO_errno = 0;
  // No magnitude lies below zero, so there is nothing to draw.
  EXPECT_EQ(bn_random(zero.get(), testSource, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -4);
}

}  // namespace
}  // namespace ha::crypto::test
