// Guards the class-definition file: what the assembler writes the reader gives back
// field for field; the three integrity tests; a damaged or hostile file (offsets,
// counts, names, a second class section) is refused at the failing structure instead
// of being followed; conversion between byte orders is exact and refuses images that
// do not fit their own offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/proto/cdef/cdef_test_files.h"

namespace {

using namespace kz::cdef;
using kz::test::get32;
using kz::test::image_of;
using kz::test::put16;
using kz::test::put32;
using kz::test::reseal;
using kz::test::section;

// Assembles the small .def classes in memory, encodes them with encode_cdef and judges decode_cdef
// and swap_cdef by what comes back from the image. No state passes between tests: each builds its
// own image and damages copies of it. A refusal is read from DecodeError, whose test number is 1
// for the length, 2 for the format, 3 for the integrity word and 4 for the structure. Because a
// damaged image is stopped at the first test it fails, damage meant for the structure checks has
// to be resealed before decoding. The sources are found under HA_SOURCE_DIR, or under the current
// directory when it is unset.
TEST(CdefCodec, WhatIsWrittenIsReadBackAndPrintsAsTheSameSource) {
  for (const char* name : {"ZEQ.TestRsrc.def", "ZEQ.TestGlobal.def", "ZEQ.TestPlain.def"}) {
    std::string error;
    kz::cdefasm::Assembly a = kz::test::assemble(name, &error);
    // assemble() returns an empty Assembly on failure, which would still go through the encoder,
    // so the error text has to stop the test here.
    ASSERT_EQ(error, "") << name;
    std::vector<std::uint8_t> img = encode_cdef(a.file);
    CdefFile back;
    DecodeError err;
    ASSERT_TRUE(decode_cdef(img.data(), img.size(), &back, &err)) << name << ": " << err.what << " at " << err.value;
    // The image was encoded above, so clearing the names changes only the side being compared, not
    // the bytes.
    for (ErrorDef& e : a.file.cls.errors) e.name.clear();  // error names are not stored
    EXPECT_TRUE(back.cls == a.file.cls) << name;
    EXPECT_EQ(back.managers, a.file.managers);
    EXPECT_EQ(back.maps, a.file.maps);
    EXPECT_EQ(back.var_classes, a.file.var_classes);
    // The decoder hands back the integrity word as stored at offset 4.
    EXPECT_EQ(back.checksum, get32(img, 4));
    // Printing and assembling again gives the same file.
    kz::cdefasm::Assembly again;
    // The source is printed from the decoded file, not from the first assembly, so a field lost in
    // reading or in printing shows up as a byte difference below.
    ASSERT_TRUE(kz::cdefasm::parse_class_source(kz::cdefasm::print_class_source(back), "printed", &again, &error)) << error;
    EXPECT_EQ(encode_cdef(again.file), img) << name;
  }
}

// Ties decoded values to the contents of ZEQ.TestRsrc.def by position. Adding or moving an
// attribute in that source shifts the indexes used here; the name asserts before the detailed
// checks make such a shift visible.
TEST(CdefCodec, ReferencesResolveIntoValues) {
  std::vector<std::uint8_t> img = image_of("ZEQ.TestRsrc.def");
  CdefFile f;
  DecodeError err;
  ASSERT_TRUE(decode_cdef(img.data(), img.size(), &f, &err)) << err.what;
  const RsrcClass& c = f.cls;
  EXPECT_EQ(c.name, "ZEQ.TestRsrc");
  EXPECT_EQ(c.pattrs_c.size(), 2u);
  ASSERT_EQ(c.pattrs.size(), 7u);
  // The locator is an index into pattrs, so the table's size is asserted before it is used.
  EXPECT_EQ(c.pattrs[c.locator].name, "NodeIDs");
  // A structured-data default whose elements are a text and a number.
  const Pattr& ep = c.pattrs[5];
  ASSERT_EQ(ep.name, "Endpoint");
  ASSERT_EQ(ep.dflt.elements.size(), 2u);
  // A text element carries its characters in bytes, a numeric one its value in bits.
  EXPECT_EQ(ep.dflt.elements[0].type, static_cast<std::uint32_t>(KZ_CHAR_PTR));
  EXPECT_EQ(ep.dflt.elements[0].bytes, "web");
  EXPECT_EQ(ep.dflt.elements[1].bits, 80u);
  ASSERT_TRUE(ep.sd.has_value());
  ASSERT_EQ(ep.sd->fields.size(), 2u);
  ASSERT_TRUE(ep.sd->fields[1].valid_vals.has_value());
  // Valid values are stored as ranges; this is the upper end of the first range of the second
  // field.
  EXPECT_EQ(ep.sd->fields[1].valid_vals->entries[0].high.bits, 1024u);
  // Absent values and lists stay absent, never a pointer to the area's start.
  const Dattr& sample = c.dattrs[4];
  ASSERT_EQ(sample.name, "Sample");
  EXPECT_FALSE(sample.min.present);
  EXPECT_FALSE(c.dattrs[2].express.has_value()) << "Requests has no expression";
  EXPECT_FALSE(c.pattrs_c[0].varieties.has_value());
  EXPECT_FALSE(c.args[kUndefineArg].has_value());
  // An assert, because the next line dereferences the optional.
  ASSERT_TRUE(c.args[kDefineArg].has_value());
  EXPECT_EQ(c.args[kDefineArg]->fields[0].name, "Force");
  EXPECT_EQ(c.actions[0].name, "Restart");
  EXPECT_EQ(c.actions[0].perms, 0x100u);
  ASSERT_EQ(f.var_classes.size(), 1u);
  EXPECT_EQ(f.var_classes[0].members, (std::vector<std::uint32_t>{1, 2}));
}

// Shows the order of the first three tests as well as their results: each damage below leaves the
// earlier tests satisfied, and err.test must name the first one that fails.
TEST(CdefCodec, IntegrityTests) {
  std::vector<std::uint8_t> img = image_of("ZEQ.TestPlain.def");
  CdefFile f;
  DecodeError err;
  ASSERT_TRUE(decode_cdef(img.data(), img.size(), &f, &err));

  std::vector<std::uint8_t> longer = img;
  // One extra byte makes the size no multiple of four. The error then reports the size that was
  // passed in.
  longer.push_back(0);
  EXPECT_FALSE(decode_cdef(longer.data(), longer.size(), &f, &err));
  EXPECT_EQ(err.test, 1);
  EXPECT_EQ(err.value, longer.size());
  longer.insert(longer.end(), 3, 0);  // whole words again, still longer than its length word
  EXPECT_FALSE(decode_cdef(longer.data(), longer.size(), &f, &err));
  EXPECT_EQ(err.test, 1);

  std::vector<std::uint8_t> format = img;
  // Byte 8 belongs to the format word. The image is not resealed, so its integrity word is wrong
  // too; getting 2 and not 3 proves that the format is judged first.
  format[8] ^= 1;
  EXPECT_FALSE(decode_cdef(format.data(), format.size(), &f, &err));
  EXPECT_EQ(err.test, 2);

  std::vector<std::uint8_t> sum = img;
  sum[4] ^= 0x10;  // every word right, the integrity word one bit off
  EXPECT_FALSE(decode_cdef(sum.data(), sum.size(), &f, &err));
  EXPECT_EQ(err.test, 3);
  EXPECT_EQ(err.value, get32(img, 4)) << "the computed word is reported";

  // Forty bytes are whole words, but the length word still describes the full image, so the cut is
  // caught by the length test.
  EXPECT_FALSE(decode_cdef(img.data(), 40, &f, &err));
  EXPECT_EQ(err.test, 1);
}

// Each damage is made with a correct integrity word, so only the structure checks
// can catch it.
TEST(CdefCodec, HostileStructuresAreRefusedWhereTheyFail) {
  const std::vector<std::uint8_t> good = image_of("ZEQ.TestRsrc.def");
  std::size_t class_anchor = 0, mgr_anchor = 0;
  // section() gives the file offset of the section and, through its last argument, that of its
  // anchor. It returns 0 when the type is not found, hence the asserts below.
  const std::size_t cs = section(good, kClass, &class_anchor);
  const std::size_t ms = section(good, kRsrcMgr, &mgr_anchor);
  ASSERT_NE(cs, 0u);
  ASSERT_NE(ms, 0u);
  // An anchor is 16 bytes: type at 0, file offset of the section at 4, section length at 8.
  const std::uint32_t cs_len = get32(good, class_anchor + 8);
  // This offset and the next count from the start of the section, so the damages add cs to reach a
  // byte of the file.
  const std::uint32_t strings = get32(good, cs + cls::kStrings);
  const std::uint32_t pattrs = get32(good, cs + cls::kPattrs);

  struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture; every offset a damage may need is
    // passed in, and those it ignores stay unnamed.
    void (*apply)(std::vector<std::uint8_t>&, std::size_t cs, std::size_t class_anchor, std::size_t ms,
                  std::uint32_t cs_len, std::uint32_t strings, std::uint32_t pattrs);
  };
  // Several values sit just outside a limit or aim at overflow. Locator 7 is the first index past
  // the seven attributes. Length 0xFFFFFFF0 makes start plus length wrap in 32 bits: a section at
  // 0x40 would seem to end at 0x30, inside the file, if the sum were trusted.
  const Damage damages[] = {
      {"anchor count beyond the file", [](auto& b, auto, auto, auto, auto, auto, auto) { put32(b, hdr::kDsectCount, 1000000); }},
      {"section beyond the file", [](auto& b, auto, auto ca, auto, auto, auto, auto) { put32(b, ca + 4, static_cast<std::uint32_t>(b.size() - 8)); }},
      {"section length beyond the file", [](auto& b, auto, auto ca, auto, auto, auto, auto) { put32(b, ca + 8, 0xFFFFFFF0u); }},
      {"unknown section kind", [](auto& b, auto, auto ca, auto, auto, auto, auto) { put32(b, ca, 99); }},
      {"no class section", [](auto& b, auto, auto ca, auto, auto, auto, auto) { put32(b, ca, kEmpty); }},
      {"string area beyond the section", [](auto& b, auto cs, auto, auto, auto len, auto, auto) { put32(b, cs + cls::kStrings, len + 4); }},
      {"attribute table beyond the section", [](auto& b, auto cs, auto, auto, auto len, auto, auto) { put32(b, cs + cls::kPattrs, len - 8); }},
      {"attribute count beyond the section", [](auto& b, auto cs, auto, auto, auto, auto, auto) { put16(b, cs + cls::kCounts + 2 * cls::kNumPattrs, 0xFFFF); }},
      {"area size beyond the section", [](auto& b, auto cs, auto, auto, auto, auto, auto) { put32(b, cs + cls::kSizes + 4 * cls::kSdSize, 0x7FFFFFFF); }},
      {"class name beyond the string area", [](auto& b, auto cs, auto, auto, auto len, auto s, auto) { put32(b, cs + cls::kName, len - s + 100); }},
      {"attribute name not terminated", [](auto& b, auto cs, auto, auto, auto len, auto s, auto p) {
         // Name offsets count from the string area, so len - s - 1 is the last byte of the
         // section. With len 1000 and s 600 the name starts at 399, which is section byte 999.
         put32(b, cs + p + pattr::kName, len - s - 1);
         // A NUL left here would make a valid empty name; with 'x' the text runs to the end of the
         // section without a terminator.
         b[cs + len - 1] = 'x';
       }},
      {"attribute id not its index", [](auto& b, auto cs, auto, auto, auto, auto, auto p) { put32(b, cs + p + pattr::kAttrId, 5); }},
      {"default value of no type", [](auto& b, auto cs, auto, auto, auto, auto, auto p) { put32(b, cs + p + pattr::kDataType, 77); }},
      {"default value beyond the string area", [](auto& b, auto cs, auto, auto, auto, auto, auto p) { put32(b, cs + p + pattr::kDefault, 0x7FFFFFF0u); }},
      {"variety list beyond its area", [](auto& b, auto cs, auto, auto, auto, auto, auto p) { put32(b, cs + p + pattr::kVarietyList, 0x10000); }},
      {"locator beyond the attributes", [](auto& b, auto cs, auto, auto, auto, auto, auto) { put16(b, cs + cls::kLocator, 7); }},
      {"manager name beyond its section", [](auto& b, auto, auto, auto ms, auto, auto, auto) { put32(b, ms + mgr::kName, 0x1000); }},
      {"manager name with a slash", [](auto& b, auto, auto, auto ms, auto, auto, auto) { b[ms + mgr::kSize + 2] = '/'; }},
      {"class name with a slash", [](auto& b, auto cs, auto, auto, auto, auto s, auto) { b[cs + s + get32(b, cs + cls::kName) + 3] = '/'; }},
  };
  for (const Damage& d : damages) {
    // A fresh copy each time, so that one damage cannot hide or cause the refusal of the next.
    std::vector<std::uint8_t> img = good;
    d.apply(img, cs, class_anchor, ms, cs_len, strings, pattrs);
    // Must follow the damage, since the word is computed over the changed bytes. Without it the
    // decoder would stop at test 3 and never reach the structure.
    reseal(img);
    CdefFile f;
    DecodeError err;
    EXPECT_FALSE(decode_cdef(img.data(), img.size(), &f, &err)) << d.what;
    EXPECT_EQ(err.test, 4) << d.what << ": " << err.what;
    EXPECT_FALSE(err.what.empty()) << d.what;
  }

  // A second class section and a ninth manager.
  std::vector<std::uint8_t> twice = good;
  // The manager's anchor is redirected to the class section with its true offset and length. Both
  // anchors are then valid by themselves, and only the repetition is wrong.
  put32(twice, mgr_anchor, kClass);
  put32(twice, mgr_anchor + 4, static_cast<std::uint32_t>(cs));
  put32(twice, mgr_anchor + 8, cs_len);
  reseal(twice);
  CdefFile f;
  DecodeError err;
  EXPECT_FALSE(decode_cdef(twice.data(), twice.size(), &f, &err));
  // Test 4 covers many failures, so the message text is matched to be sure of the cause; rewording
  // it in the decoder breaks this line.
  EXPECT_NE(err.what.find("second class"), std::string::npos) << err.what;

  std::string error;
  kz::cdefasm::Assembly a = kz::test::assemble("ZEQ.TestRsrc.def", &error);
  // The encoder writes as many managers as it is given, so the limit of 8 has to hold in the
  // decoder. The image comes sealed from the encoder and needs no reseal.
  for (int i = 0; i < 8; ++i) a.file.managers.push_back(a.file.managers[0]);
  std::vector<std::uint8_t> nine = encode_cdef(a.file);
  EXPECT_FALSE(decode_cdef(nine.data(), nine.size(), &f, &err));
  EXPECT_NE(err.what.find("more than 8"), std::string::npos) << err.what;
}

TEST(CdefCodec, ByteOrderConversionIsExactAndBounded) {
  for (const char* name : {"ZEQ.TestRsrc.def", "ZEQ.TestGlobal.def", "ZEQ.TestPlain.def"}) {
    const std::vector<std::uint8_t> good = image_of(name);
    std::vector<std::uint8_t> img = good;
    DecodeError err;
    // Converts in place. The flag tells which order the input is in: false for an image
    // decode_cdef can read, true for a foreign one.
    ASSERT_TRUE(swap_cdef(img.data(), img.size(), false, &err)) << name << ": " << err.what;
    EXPECT_NE(img, good);
    // In the other order the file reads as foreign: its length and format differ.
    CdefFile f;
    EXPECT_FALSE(decode_cdef(img.data(), img.size(), &f, &err));
    // Its integrity word holds in its own byte order.
    std::uint32_t stored = get32(img, 4);
    EXPECT_EQ(stored, kz::cdef::integrity_word(img.data(), img.size()));
    ASSERT_TRUE(swap_cdef(img.data(), img.size(), true, &err)) << name << ": " << err.what;
    EXPECT_EQ(img, good) << name << ": converting there and back must give the same bytes";
    EXPECT_TRUE(decode_cdef(img.data(), img.size(), &f, &err));
  }
  // A foreign image whose anchors point beyond it is refused, not followed.
  std::vector<std::uint8_t> img = image_of("ZEQ.TestRsrc.def");
  DecodeError err;
  ASSERT_TRUE(swap_cdef(img.data(), img.size(), false, &err));
  std::size_t a = hdr::kSize + 16;  // second anchor, written in the other order
  // In the other order the first byte of the anchor's offset word is the most significant, so the
  // section now claims to start at 0x7F000000 or above, far past the image.
  img[a + 4] = 0x7F;
  EXPECT_FALSE(swap_cdef(img.data(), img.size(), true, &err));
  // The image was not resealed after the change, and the refusal still comes from the structure
  // check.
  EXPECT_EQ(err.test, 4);
}

}  // namespace
