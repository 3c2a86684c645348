// The security library's typed buffers (ccdb, sealed data, client identity):
// their sizes, round trips, and the refusal of malformed bytes; and the
// per-thread error capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mal/error_capture.h"
#include "platform/kz_mal/mal_buffers.h"
#include "platform/kz_mal/mal_state.h"
#include "platform/kz_tr/tr.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a copy, so the result stays usable after the buffer is released. A null value gives an
// empty vector, whatever the length says.
Bytes bytes_of(const sec_buffer_s& b) {
  const auto* p = static_cast<const std::uint8_t*>(b.value);
  return p ? Bytes(p, p + b.length) : Bytes{};
}

// The descriptor only borrows the vector's storage: b must outlive it and must not be resized
// meanwhile, and the result must not be passed to sec_release_buffer, which would free memory the
// vector owns.
sec_buffer_s view(Bytes& b) { return {static_cast<std::int32_t>(b.size()), b.empty() ? nullptr : b.data()}; }

// Gives the message number of the calling thread's pending error, or -1 when there is no error
// object. The number is read before the object is released.
int current_msg() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int n = e ? e->cu_msg_num : -1;
  cu_rel_error_1(e);
  return n;
}

TEST(CcdbBuffer, HeadOfVersionOneIsSixBytesAndOfVersionTwoEight) {
  sec_buffer_s out{};
  ASSERT_EQ(sec__wrap_mech_ccdb(nullptr, 0x01020304, 1, 0, 0, &out), 0);
  // The head is the type 0x82, the version, then the code with its high byte first, so 0x01020304
  // appears as 1, 2, 3, 4. A null data buffer adds nothing after it.
  EXPECT_EQ(bytes_of(out), (Bytes{0x82, 1, 1, 2, 3, 4}));
  sec_release_buffer(&out);
  Bytes data{9, 8, 7};
  sec_buffer_s d = view(data);
  ASSERT_EQ(sec__wrap_mech_ccdb(&d, 5, 2, 0xaa, 0xbb, &out), 0);
  // Version 2 puts the two extra bytes at offsets 6 and 7, and the data starts at 8.
  EXPECT_EQ(bytes_of(out), (Bytes{0x82, 2, 0, 0, 0, 5, 0xaa, 0xbb, 9, 8, 7}));

  int code = 0, version = 0;
  char x1 = 0, x2 = 0;
  sec_buffer_s back{};
  ASSERT_EQ(sec__unwrap_mech_ccdb(&out, &code, &version, &x1, &x2, &back), 0);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(version, 2);
  // Where plain char is signed, 0xaa reads back as -86 and would not equal 170 without the cast.
  EXPECT_EQ(static_cast<unsigned char>(x1), 0xaa);
  EXPECT_EQ(static_cast<unsigned char>(x2), 0xbb);
  EXPECT_EQ(bytes_of(back), data);
  sec_release_buffer(&out);
  sec_release_buffer(&back);
}

TEST(CcdbBuffer, MalformedBuffersAreRefused) {
  struct Case {
    Bytes in;
    int rc;
  } cases[] = {
      {{0x82, 3, 0, 0, 0, 1}, 9},        // a later version
      {{0x82, 2, 0, 0, 0, 1, 7}, 7},     // version 2 needs eight bytes
      {{0x81, 1, 0, 0, 0, 1}, 7},        // another type
      {{0x82, 1, 0, 0, 0}, 7},           // shorter than the head
  };
  // Each refusal must also leave data without a value, so a caller has nothing to release after a
  // failure.
  for (Case& c : cases) {
    sec_buffer_s in = view(c.in), data{};
    int code = -1;
    EXPECT_EQ(sec__unwrap_mech_ccdb(&in, &code, nullptr, nullptr, nullptr, &data), c.rc);
    EXPECT_EQ(data.value, nullptr);
  }
  sec_buffer_s data{};
  EXPECT_EQ(sec__unwrap_mech_ccdb(nullptr, nullptr, nullptr, nullptr, nullptr, &data), 7);
}

TEST(SealBuffer, SixBytesUnwrapToEmptyData) {
  // Byte 0 is the type 0x86, byte 1 the value 0x42, and bytes 2 to 5 the code with its high byte
  // first: 0, 0, 0x10, 0x01 is 0x1001.
  Bytes six{0x86, 0x42, 0, 0, 0x10, 0x01};
  // data starts with length 1 and a non-null pointer, so the checks for 0 and null below prove
  // that the unwrap set both fields.
  sec_buffer_s in = view(six), data{1, &six};
  int code = 0, value = 0;
  ASSERT_EQ(sec__unwrap_seal_buff(&in, &code, &value, &data), 0);
  EXPECT_EQ(code, 0x1001);
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(data.length, 0);
  EXPECT_EQ(data.value, nullptr);

  Bytes payload{1, 2, 3};
  sec_buffer_s p = view(payload), out{};
  ASSERT_EQ(sec__wrap_seal_buff(&p, 7, 3, &out), 0);
  EXPECT_EQ(bytes_of(out), (Bytes{0x86, 3, 0, 0, 0, 7, 1, 2, 3}));
  sec_release_buffer(&out);
}

TEST(CidBuffer, UnauthenticatedIsEighteenBytesAndNeedsNoFlags) {
  sec_buffer_s out{};
  ASSERT_EQ(sec__wrap_cid_buff(0, 1, 0, nullptr, &out), 0);
  ASSERT_EQ(out.length, 18);
  Bytes b = bytes_of(out);
  EXPECT_EQ(b[0], 0x87);
  // The last four bytes are the flags. They may be zero here because the code is 0; with another
  // code the unwrap insists on 0x200.
  EXPECT_EQ(Bytes(b.begin() + 14, b.end()), (Bytes{0, 0, 0, 0}));
  int code = -1, flags = -1;
  sec_privset_info_s ps{};
  EXPECT_EQ(sec__unwrap_cid_buff(&out, &code, nullptr, nullptr, &flags, &ps), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ps.name, nullptr);
  sec_release_buffer(&out);
}

TEST(CidBuffer, RoundTripWithPrivilegeSet) {
  // Group lengths include the terminating NUL, hence 6 for five letters and 4 for three.
  sec_buffer_s groups[2] = {{6, const_cast<char*>("staff")}, {4, const_cast<char*>("ops")}};
  sec_privset_info_s in{const_cast<char*>("alice@hosta"), const_cast<char*>("alice"), 2, groups};
  sec_buffer_s out{};
  ASSERT_EQ(sec__wrap_cid_buff(3, 1, 0x400000, &in, &out), 0);
  int code = 0, version = 0, flags = 0;
  std::uint64_t node = 1;
  sec_privset_info_s ps{};
  ASSERT_EQ(sec__unwrap_cid_buff(&out, &code, &version, &node, &flags, &ps), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(version, 1);
  // The caller passed 0x400000 only; the wrapper added 0x200, which the unwrap requires when the
  // code is not 0.
  EXPECT_EQ(static_cast<unsigned>(flags), 0x400200u);
  EXPECT_STREQ(ps.name, "alice@hosta");
  EXPECT_STREQ(ps.name2, "alice");
  ASSERT_EQ(ps.group_count, 2);
  EXPECT_STREQ(static_cast<char*>(ps.groups[0].value), "staff");
  EXPECT_STREQ(static_cast<char*>(ps.groups[1].value), "ops");
  sec__free_privset_info(&ps);

  // Every shorter prefix of the buffer is malformed, never read beyond.
  Bytes all = bytes_of(out);
  // The cuts start at 18, the size of a complete unauthenticated buffer. As the code here is 3,
  // even that length is too short. Each cut is a vector of its own, so the bytes after its end are
  // not simply the rest of the good buffer.
  for (std::size_t n = 18; n < all.size(); ++n) {
    Bytes cut(all.begin(), all.begin() + static_cast<long>(n));
    sec_buffer_s c = view(cut);
    sec_privset_info_s p{};
    int rc = sec__unwrap_cid_buff(&c, &code, nullptr, nullptr, nullptr, &p);
    EXPECT_EQ(rc, 7) << "prefix of " << n << " bytes";
    EXPECT_EQ(p.name, nullptr);
  }
  sec_release_buffer(&out);
}

TEST(CidBuffer, NullSecondNameEndsTheBufferWithAZeroLength) {
  // The count of 5 comes with a null group array. Since the second name is null, the wrapper must
  // stop there and never follow that array; the count reads back as 0.
  sec_privset_info_s in{const_cast<char*>("bob"), nullptr, 5, nullptr};
  sec_buffer_s out{};
  ASSERT_EQ(sec__wrap_cid_buff(2, 1, 0x400000, &in, &out), 0);
  // 22 bytes come before the name's length field, which takes 2; "bob" with its NUL takes 4, and
  // the second name's zero length takes 2, 30 in all. Without the flag 0x400000 that last field is
  // absent, which is why the next test's buffer has 28 bytes.
  EXPECT_EQ(out.length, 22 + 2 + 4 + 2);
  sec_privset_info_s ps{};
  ASSERT_EQ(sec__unwrap_cid_buff(&out, nullptr, nullptr, nullptr, nullptr, &ps), 0);
  EXPECT_STREQ(ps.name, "bob");
  EXPECT_EQ(ps.name2, nullptr);
  EXPECT_EQ(ps.group_count, 0);
  sec__free_privset_info(&ps);
  sec_release_buffer(&out);
}

TEST(CidBuffer, MissingRequiredFlagOrShortNameIsMalformed) {
  sec_privset_info_s in{const_cast<char*>("bob"), nullptr, 0, nullptr};
  sec_buffer_s out{};
  ASSERT_EQ(sec__wrap_cid_buff(2, 1, 0, &in, &out), 0);
  Bytes good = bytes_of(out);
  sec_release_buffer(&out);
  ASSERT_EQ(good.size(), 28u);

  // Each copy below changes one thing in a valid buffer, so each refusal has a single cause.
  Bytes no_flag = good;
  no_flag[16] &= static_cast<std::uint8_t>(~0x02);  // 0x200 lives in byte 16
  Bytes short_name = good;
  // Bytes 22 and 23 hold the name's length, high byte first; this turns 4 into 1.
  short_name[22] = 0;
  short_name[23] = 1;
  Bytes unterminated = good;
  // Byte 27 is the NUL that ends "bob", the last byte of the buffer.
  unterminated[27] = 'x';
  Bytes inner_nul = good;
  inner_nul[24] = 0;  // "\0ob\0": the name would read shorter than its length
  for (Bytes* b : {&no_flag, &short_name, &unterminated, &inner_nul}) {
    sec_buffer_s v = view(*b);
    sec_privset_info_s ps{};
    EXPECT_EQ(sec__unwrap_cid_buff(&v, nullptr, nullptr, nullptr, nullptr, &ps), 7);
    EXPECT_EQ(current_msg(), 5);
  }
}

// The wrap and unwrap routines note each buffer they made or read in the
// Info category from level 2 on; level 1 keeps to identifiers.
TEST(BufferTrace, EachWrapAndUnwrapIsAnInfoRecordFromLevelTwo) {
  // mkdtemp replaces the X letters in place, so this must be a writable array and not a pointer to
  // a literal.
  char dir[] = "/tmp/maltrace.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string trace = std::string(dir) + "/trace";
  ASSERT_EQ(tr_set_filename_1(trace.c_str()), 0);
  // Runs all six wrap and unwrap routines once. It is called at level 1 and again at level 2, so
  // the two traces differ only by the level.
  auto round_trips = [] {
    Bytes d{1, 2, 3};
    sec_buffer_s data = view(d), out{}, back{};
    int code = 0, version = 0, value = 0;
    char x1 = 0, x2 = 0;
    EXPECT_EQ(sec__wrap_mech_ccdb(&data, 7, 2, 1, 1, &out), 0);
    EXPECT_EQ(sec__unwrap_mech_ccdb(&out, &code, &version, &x1, &x2, &back), 0);
    sec_release_buffer(&out);
    sec_release_buffer(&back);
    EXPECT_EQ(sec__wrap_seal_buff(&data, 7, 1, &out), 0);
    EXPECT_EQ(sec__unwrap_seal_buff(&out, &code, &value, &back), 0);
    sec_release_buffer(&out);
    sec_release_buffer(&back);
    sec_privset_info_s in{const_cast<char*>("alice@hosta"), nullptr, 0, nullptr}, ps{};
    EXPECT_EQ(sec__wrap_cid_buff(3, 1, 0, &in, &out), 0);
    EXPECT_EQ(sec__unwrap_cid_buff(&out, &code, &version, nullptr, nullptr, &ps), 0);
    sec__free_privset_info(&ps);
    sec_release_buffer(&out);
  };
  auto text = [&] {
    std::ifstream in(trace);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(tr_set_trace_levels_1("_SEA:Info=1"), 0);
  round_trips();
  std::string one = text();
  ASSERT_EQ(tr_set_trace_levels_1("_SEA:Info=2"), 0);
  round_trips();
  // The file still holds the level 1 text at its start; cutting off that many characters leaves
  // what the second run wrote.
  std::string two = text().substr(one.size());
  ASSERT_EQ(tr_set_trace_levels_1("_SEA:Info=0"), 0);
  for (const char* record : {"ccdb wrapped", "ccdb unwrapped", "sealed data wrapped", "sealed data unwrapped",
                             "cid wrapped", "cid unwrapped"}) {
    EXPECT_EQ(one.find(record), std::string::npos) << record << " at level 1";
    EXPECT_NE(two.find(record), std::string::npos) << record << "\n" << two;
  }
  // rmdir removes only an empty directory, so the trace file has to go first.
  std::remove(trace.c_str());
  rmdir(dir);
}

TEST(ByteOrder64, HalvesSwapAndEachIsByteSwapped) {
  // All eight bytes differ, so any swap that puts one in the wrong place shows up in the
  // comparison. The bytes are copied out with memcpy to see their order in memory.
  std::uint64_t v = 0x0102030405060708ull;
  std::uint64_t n = htonl64(v);
  std::uint8_t b[8];
  std::memcpy(b, &n, 8);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ntohl64(n), v);
}

TEST(ReleaseBuffer, FreesTheBytesNeverTheDescriptor) {
  // The descriptor is a local variable and only its value comes from malloc, so a release that
  // freed the descriptor too would corrupt the heap. A null descriptor is accepted and gives 0.
  sec_buffer_s b{4, std::malloc(4)};
  EXPECT_EQ(sec_release_buffer(&b), 0);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.value, nullptr);
  EXPECT_EQ(sec_release_buffer(nullptr), 0);
}

TEST(ErrorCapture, FirstFailureOfAThreadIsKeptUntilRetrieved) {
  sec__kzs_init_once();
  sec_status_s st{}, got{};
  st.maj_stat = 11;
  cu_set_error_1(11, nullptr, "kzseclib.cat", 1, 4, "first");
  ASSERT_EQ(sec__error_capture(1, &st), 0);
  st.maj_stat = 12;
  cu_set_error_1(12, nullptr, "kzseclib.cat", 1, 5, "second");
  ASSERT_EQ(sec__error_capture(2, &st), 0);  // kept: the thread already holds one
  // Clears the pending error "second", number 5, so that the number 4 seen after the retrieval can
  // only have been put back by it.
  cu_set_no_error_1();

  int word = 0;
  sec__error_retrieve(&word, &got);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(got.maj_stat, 11);
  EXPECT_EQ(current_msg(), 4);  // the first failure's error object is pending again

  // The retrieval above emptied the thread's place, so this capture is stored, unlike the second
  // one.
  st.maj_stat = 13;
  ASSERT_EQ(sec__error_capture(3, &st), 0);
  sec__error_retrieve(&word, &got);
  EXPECT_EQ(word, 3);

  // Nothing held: the status is only cleared.
  got.maj_stat = 99;
  // 99 and 77 are markers: the status must be overwritten with 0, while the word must stay as it
  // was.
  word = 77;
  sec__error_retrieve(&word, &got);
  EXPECT_EQ(got.maj_stat, 0);
  EXPECT_EQ(word, 77);
}

}  // namespace
