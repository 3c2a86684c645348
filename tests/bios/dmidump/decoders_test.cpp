// The texts dmidump gives coded SMBIOS values: list decoders join the names
// of set bits, whole-value decoders know only their listed values, and a few
// texts deliberately differ from the reference tables.
#include <gtest/gtest.h>

#include <functional>

#include "bios/dmidump/decoders.h"

namespace {

using namespace dmidump;

// One row of the decoder table. Rows are independent: each holds its own call and full expected
// text, so a value can be added without touching the others.
struct Case {
  const char* what;
  // Wrapping the call delays it until the loop runs. The result becomes a std::string, so the
  // later comparison is by content and not by pointer.
  std::function<std::string()> decode;
  const char* expected;
};

// Samples coded values at their edges: zero, reserved bits, unlisted codes and ignored bits.
// Wording and blanks must match exactly, odd spellings included.
TEST(Decoders, ValuesAndTheirTexts) {
  // Some rows worked through: 0x0240 has bits 6 and 9 set, so the lower bit's name, ECC, comes
  // before Burst EDO. 0x12 splits into nibbles 1 and 2, while an F nibble adds no bank. 0x8010 has
  // the granularity bit set, giving 10h units of 64 K, which is 1 M. 0x86 without its top bit is
  // 06h, Mini Tower. For the second slot characteristics, zero gives "None", but a nonzero value
  // with no named bit gives an empty text.
  const Case cases[] = {
      {"two capability bits are no capability", [] { return getMemCtrlCorCapable(0x0C); }, "Error: Invalid Type"},
      {"single capability", [] { return getMemCtrlCorCapable(0x08); }, "Single Bit Error Correcting"},
      {"no memory type bit", [] { return getMemoryType(0); }, "None"},
      {"memory type bits in bit order", [] { return getMemoryType(0x0240); }, "ECC, Burst EDO"},
      {"reserved memory type bit", [] { return getMemoryType(0x8000); }, "Error-Unknown"},
      {"two banks, high nibble first", [] { return getBankConnections(0x12); }, "RAS 1, RAS 2"},
      {"one bank", [] { return getBankConnections(0xF3); }, "RAS 3"},
      {"no bank", [] { return getBankConnections(0xFF); }, ""},
      {"cache size outside the list", [] { return getCacheSize(0x0080); }, "Error: Invalid Cache Size"},
      {"cache size with granularity", [] { return getCacheSize(0x8010); }, "1 M"},
      {"no slot characteristics 2", [] { return getSlotCharacteristics2(0); }, "None"},
      {"slot characteristics 2 without PME", [] { return getSlotCharacteristics2(0x02); }, ""},
      {"processor family 10h", [] { return getProcessorFamily(0x10); }, "Pentium II"},
      {"processor family 0Eh", [] { return getProcessorFamily(0x0E); }, "Pentium MMX"},
      {"reserved processor family", [] { return getProcessorFamily(0xB5); },
       "Reserved for specific Pentium processor versions"},
      {"undefined processor family", [] { return getProcessorFamily(0x25); }, "Error: Invalid Family"},
      {"processor populated and enabled", [] { return getProcessorStatus(0x41); },
       "CPU Socket Populated, Status Enabled"},
      {"processor status with a reserved bit", [] { return getProcessorStatus(0x81); }, "Error: Invalid Status"},
      {"chassis lock bit ignored", [] { return getChassisType(0x86); }, "Mini Tower"},
      {"chassis type 0", [] { return getChassisType(0); }, "Undefined"},
      {"chassis wording", [] { return getChassisType(0x09); }, "LapTop"},
      {"wake-up type 0", [] { return getWakeUpType(0); }, "Reserved"},
      {"connector wording with two blanks", [] { return getConnectorType(0x06); }, "DB-15  pin male"},
      {"connector other", [] { return getConnectorType(0xFF); }, "Other - Ref Des indicates type"},
      {"port types 12h and 13h", [] { return std::string(getPortType(0x12)) + "/" + getPortType(0x13); },
       "PCMCIA Type II/PCMCIA Type II"},
      {"PC-98 slot keeps its trailing blank", [] { return getSlotType(0xA0); }, "PC-98/C20 "},
      {"memory speeds ignore the high bits", [] { return getMemorySpeeds(0xFFE4); }, "70 Ns"},
      {"module voltages", [] { return getMemoryModuleVoltage(0x03); }, "5V, 3.3V"},
      {"no SRAM type", [] { return getCacheSRAMType(0x80); }, "None"},
      {"memory size not installed", [] { return getPowerOfTwoMemorySize(0xFF); }, "Not Installed"},
      {"memory size 1 GB", [] { return getPowerOfTwoMemorySize(0x0A); }, "1 GB"},
      {"memory size outside the table", [] { return getPowerOfTwoMemorySize(0x0B); }, "Error: Invalid Size"},
      {"log header OEM", [] { return getLogHeaderFormat(0x80); }, "BIOS or OEM specific header type"},
      {"log header reserved", [] { return getLogHeaderFormat(0x02); }, "Error: reserved header type"},
      {"BMC interface", [] { return getBMCInterfaceType(3); }, "BT: Block Transfer"},
      {"type 17 memory type", [] { return getType17MemoryType(0x11); }, "RDRAM"},
  };
  // A mismatch does not stop the loop, so one run reports each failing row by its description.
  for (const Case& c : cases) EXPECT_EQ(c.decode(), c.expected) << c.what;
}

// The order of the calls matters: each checked call that expects a short text follows one that
// sets other bits, so leftover text would show.
TEST(Decoders, ListDecodersKeepNoTextOfEarlierCalls) {
  // The result is dropped on purpose; the call only gives the next one something it could wrongly
  // keep.
  getSlotCharacteristics2(0x01);
  EXPECT_STREQ(getSlotCharacteristics2(0x02), "");
  // All eight bits are set, which gives the longest list and fixes the order from bit 0 to bit 7.
  EXPECT_STREQ(getSlotCharacteristics(0xFF),
               "Characteristics Unknown, Provides 5.0 Volts, Provides 3.3 Volts, Shared Slot Opening, PC Card-16, "
               "Cardbus, Zoom Video, PC Card Slot supports Modem Ring Resume");
  EXPECT_STREQ(getSlotCharacteristics(0x02), "Provides 5.0 Volts");
}

TEST(Decoders, LanguageNamesFromLongAndShortForms) {
  // Language and territory count together: CA, BE and CH each appear with two languages and give
  // different names. Germany is matched by GR, and DE falls through to the unknown text, as does
  // an input too short for either form.
  const std::pair<const char*, const char*> cases[] = {
      {"en|US|iso8859-1", "English, United States"},
      {"enUS", "English, United States"},
      {"de|GR|iso8859-1", "German, Germany"},
      {"de|DE|iso8859-1", "Unknown Language"},
      {"fr|CA|iso8859-1", "French, Canada"},
      {"en|CA|iso8859-1", "English, Canada"},
      {"frBE", "French, Belgium"},
      {"nl|BE|iso8859-1", "Dutch, Belgium"},
      {"fr|CH|iso8859-1", "French, Switzerland"},
      {"de|CH|iso8859-1", "German, Switzerland"},
      {"ja|JP|unicode", "Japanese, Japan"},
      {"x", "Unknown Language"},
  };
  // Both sides are C strings, so EXPECT_STREQ is needed to compare characters; EXPECT_EQ would
  // compare addresses.
  for (const auto& [text, name] : cases) EXPECT_STREQ(getLanguageName(text), name) << text;
}

}  // namespace
