// The CMOS map: the description of every BIOS setting cmoscfg can show or
// change (bits in the CMOS, bits in the service processor's EEPROM, or values
// in the service processor reached by command bytes), its choices, default and
// help; the checksums recomputed after a change; and the images of the CMOS
// and EEPROM bytes that the setting operations read and change.
//
// Every list keeps its elements in definition order and lookups return the
// first match. Elements are owned by the map; copies are deep.
//
// Its text form is in cmos_map_text.cpp, its binary form in
// cmos_map_binary.cpp, the hardware images in cmos_raw.cpp, and the setting
// operations in setting_ops.cpp and svcproc_ops.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cmoscfg {

class OS;

// One named value of a setting.
class CMOSChoice {
 public:
  CMOSChoice() = default;
  CMOSChoice(std::string n, std::uint8_t v) : name(std::move(n)), value(v) {}
  std::uint8_t getValue() const { return value; }
  void setDefault(std::uint8_t flag) { isDefault = flag; }
  bool operator==(const CMOSChoice& o) const = default;

  // Text: [default] "name", value — the value's delimiter is left unread.
  void textRead(std::istream& in);
  // The choice line; comma: whether a comma follows the value.
  void textWrite(std::ostream& out, bool comma) const;
  std::size_t binSize() const;
  long binBuffer(std::uint8_t* buf, long length) const;
  long binInBuffer(const std::uint8_t* data, long length);

  std::string name;
  std::uint8_t value = 0;
  std::uint8_t isDefault = 0;
};

// The help text of a setting: a title and lines.
class CMOSHelp {
 public:
  void setTitle(std::string t) { title = std::move(t); }
  void insertHelpString(std::string line) { lines.push_back(std::move(line)); }
  bool operator==(const CMOSHelp& o) const = default;

  void textRead(std::istream& in);
  void textWrite(std::ostream& out) const;
  std::size_t binSize() const;
  long binBuffer(std::uint8_t* buf, long length) const;
  long binInBuffer(const std::uint8_t* data, long length);

  std::string title;
  std::vector<std::string> lines;
};

// A setting whose value is nBits bits of the CMOS image from bit bitOffs of
// byte byteOffs (continuing in the next byte when they pass bit 7).
class CMOSSetting {
 public:
  CMOSSetting() = default;
  CMOSSetting(const CMOSSetting& o);
  CMOSSetting& operator=(const CMOSSetting&) = delete;
  virtual ~CMOSSetting() = default;

  virtual void textWrite(std::ostream& out, int expanded) const;
  virtual std::size_t binSize() const;
  virtual long binBuffer(std::uint8_t* buf, long length) const;
  virtual long binInBuffer(const std::uint8_t* data, long length);
  // Fills what the BIOS setup menus say about the setting: 1, or 0 when they
  // do not define it. Only name settings do anything here.
  virtual int updateSetupInfo(const std::vector<std::uint8_t>& setup, const std::vector<std::uint8_t>& strings,
                              std::uint16_t mainMenu);
  // The word used in the text form and in messages ("CMOSSetting" ...).
  virtual const char* kindName() const { return "CMOSSetting"; }

  // The setting body of the text form, after its keyword.
  void textRead(std::istream& in);

  void setName(std::string n) { name = std::move(n); }
  void setDescription(std::string d) { description = std::move(d); }
  void setByteOffs(std::uint8_t b) { byteOffs = b; }
  void setBitOffs(std::uint8_t b) { bitOffs = b; }
  void setNBits(std::uint8_t n) { nBits = n; }
  void setHelp(std::unique_ptr<CMOSHelp> h) { help = std::move(h); }
  void insertChoice(CMOSChoice c) { choices.push_back(std::move(c)); }
  const CMOSChoice* getChoice(std::uint8_t value) const;
  const CMOSChoice* getDefaultChoice() const;
  // Same name, description, bits, choices in order and help.
  bool sameAs(const CMOSSetting& o) const;
  // The nested records of the binary form, from "{" through "}": bytes
  // consumed or a negative code.
  long readBody(const std::uint8_t* data, long length, bool choicesAllowed);

  std::string name;
  std::string description;
  std::uint8_t byteOffs = 0;
  std::uint8_t bitOffs = 0;
  std::uint8_t nBits = 0;
  std::vector<CMOSChoice> choices;
  std::unique_ptr<CMOSHelp> help;

 protected:
  bool sameHelp(const CMOSSetting& o) const;
};

// A CMOS setting defined only by its bits and default value; description,
// choices and help come from the BIOS setup menus (updateSetupInfo).
class CMOSNameSetting : public CMOSSetting {
 public:
  CMOSNameSetting() = default;
  CMOSNameSetting(const CMOSNameSetting&) = default;
  void textWrite(std::ostream& out, int expanded) const override;
  std::size_t binSize() const override;
  long binBuffer(std::uint8_t* buf, long length) const override;
  long binInBuffer(const std::uint8_t* data, long length) override;
  int updateSetupInfo(const std::vector<std::uint8_t>& setup, const std::vector<std::uint8_t>& strings,
                      std::uint16_t mainMenu) override;
  void textRead(std::istream& in);
  // Filled from the setup menus.
  bool filled() const { return !choices.empty() || !description.empty() || help; }

  std::uint8_t defaultValue = 0;
};

// A setting in the service processor's 128-byte EEPROM image.
class EEPROMSetting : public CMOSSetting {
 public:
  EEPROMSetting() = default;
  EEPROMSetting(const EEPROMSetting&) = default;
  const char* kindName() const override { return "EEPROMSetting"; }
  long binInBuffer(const std::uint8_t* data, long length) override;
  long binBuffer(std::uint8_t* buf, long length) const override;
};

// The settings kept in the service processor, selected by command bytes (at
// most 255). The four kinds differ in their value. They share this base for
// their command bytes and their text and binary bodies, written once for
// the four; nothing outside cmoscfg sees the class tree.
class SvcProcBase : public CMOSSetting {
 public:
  static constexpr std::size_t kMaxCommandBytes = 255;
  SvcProcBase() = default;
  SvcProcBase(const SvcProcBase&) = default;
  void textWrite(std::ostream& out, int expanded) const override;
  std::size_t binSize() const override;
  long binBuffer(std::uint8_t* buf, long length) const override;
  long binInBuffer(const std::uint8_t* data, long length) override;
  virtual char marker() const = 0;
  virtual bool hasChoices() const { return false; }
  // The service-processor setting body of the text form.
  void textRead(std::istream& in);
  bool sameAs(const SvcProcBase& o) const;

  std::vector<std::uint8_t> cmdbytes;
};

// A one-byte value with named choices.
class SvcProcSetting : public SvcProcBase {
 public:
  const char* kindName() const override { return "KRASetting"; }
  char marker() const override { return 'R'; }
  bool hasChoices() const override { return true; }
};
// An IPv4 address, four bytes.
class SvcProcIPSetting : public SvcProcBase {
 public:
  const char* kindName() const override { return "KRAIPSetting"; }
  char marker() const override { return 'r'; }
};
// A text.
class SvcProcStringSetting : public SvcProcBase {
 public:
  const char* kindName() const override { return "KRAStringSetting"; }
  char marker() const override { return 'g'; }
};
// A sequence of key codes.
class SvcProcKeystrokeSetting : public SvcProcBase {
 public:
  const char* kindName() const override { return "KRAKeystrokeSetting"; }
  char marker() const override { return 'k'; }
};

// A 16-bit additive checksum over CMOS bytes checksumStart..checksumEnd,
// stored low byte at lowbyteoffs, high byte at highbyteoffs.
class CMOSChecksum {
 public:
  bool operator==(const CMOSChecksum& o) const = default;
  void textRead(std::istream& in);
  void textWrite(std::ostream& out) const;
  std::size_t binSize() const { return 6; }
  long binBuffer(std::uint8_t* buf, long length) const;
  long binInBuffer(const std::uint8_t* data, long length);

  std::uint8_t checksumStart = 0;
  std::uint8_t checksumEnd = 0;
  std::uint8_t lowbyteoffs = 0;
  std::uint8_t highbyteoffs = 0;
};

class CMOSMap {
 public:
  static constexpr std::size_t kCmosSize = 256;
  static constexpr std::size_t kEepromSize = 128;
  static constexpr std::uint8_t kPort72 = 0;
  static constexpr std::uint8_t kCRA = 1;

  // An empty map bound to the platform object (not owned); with romSetup set,
  // reading the binary form also fetches the BIOS setup menus and fills the
  // name settings from them.
  explicit CMOSMap(OS* os);
  CMOSMap(OS* os, std::uint8_t romSetup);
  CMOSMap(const CMOSMap&) = delete;
  CMOSMap& operator=(const CMOSMap&) = delete;
  void init();

  // ---- model
  void insertSetting(std::unique_ptr<CMOSSetting> s) { settings.push_back(std::move(s)); }
  void insertChecksum(CMOSChecksum c) { checksums.push_back(c); }
  void insertEEPROMSetting(std::unique_ptr<EEPROMSetting> s) { eepromSettings.push_back(std::move(s)); }
  void insertSvcProcSetting(std::unique_ptr<SvcProcSetting> s) { svcProcSettings.push_back(std::move(s)); }
  void insertSvcProcIPSetting(std::unique_ptr<SvcProcIPSetting> s) { svcProcIPSettings.push_back(std::move(s)); }
  void insertSvcProcStringSetting(std::unique_ptr<SvcProcStringSetting> s) {
    svcProcStringSettings.push_back(std::move(s));
  }
  void insertSvcProcKeystrokeSetting(std::unique_ptr<SvcProcKeystrokeSetting> s) {
    svcProcKeystrokeSettings.push_back(std::move(s));
  }
  // Merges o into this map: the intersection of the level ranges, the union
  // of the write windows, deep copies of o's elements appended list by list
  // (o's settings arrive as plain CMOS settings).
  void appendmap(const CMOSMap& o);
  // For the same machines: same product code and map id, overlapping levels.
  bool operator==(const CMOSMap& o) const;
  bool operator!=(const CMOSMap& o) const { return !(*this == o); }

  // ---- text form
  // Reads a definition; a syntax error is reported on standard error and ends
  // the program with the error's code.
  std::istream& textRead(std::istream& in);
  // The same, throwing the map exception instead.
  void textReadChecked(std::istream& in);
  // expanded 0: the definition as stored; 1: self-contained (name settings as
  // they were filled, no setup-data lines).
  void textWrite(std::ostream& out, int expanded) const;

  // ---- binary form
  std::size_t binSize() const;
  // Bytes written, or -1 when length is too small or the map cannot be
  // represented (a help line beginning with '~' or '}').
  long binBuffer(std::uint8_t* buf, long length) const;
  // Bytes consumed, or a negative code; elements read before a failure stay.
  long binInBuffer(const std::uint8_t* data, long length);

  // ---- hardware images
  void readrawCMOS();
  int readrawEEPROM();
  void dumprawCMOS(std::ostream& out) const;
  std::uint8_t getrawCMOS(std::uint8_t offset) const { return cmos[offset]; }
  std::uint8_t getrawEEPROM(std::uint8_t offset) const { return offset < kEepromSize ? eeprom[offset] : 0; }
  void updateChecksums();
  void writerawCMOS();
  int writerawEEPROM();

  // ---- setting operations (setting_ops.cpp)
  CMOSSetting* findSetting(const std::string& name) const;
  EEPROMSetting* findEEPROMSetting(const std::string& name) const;
  SvcProcSetting* findSvcProcSetting(const std::string& name) const;
  SvcProcIPSetting* findSvcProcIPSetting(const std::string& name) const;
  SvcProcStringSetting* findSvcProcStringSetting(const std::string& name) const;
  SvcProcKeystrokeSetting* findSvcProcKeystrokeSetting(const std::string& name) const;

  int helpCMOS(std::ostream& out, const std::string& name);
  int showCMOS(std::ostream& out, const std::string& name, int verbose);
  int showCMOSValues(std::ostream& out, const std::string& name, int verbose);
  int compareCMOSDefault(std::ostream& out, const std::string& name, int verbose);
  int showCMOSDefault(std::ostream& out, const std::string& name, int mode);
  int loadCMOSDefault(std::ostream& out, const std::string& name, int verbose);
  int setCMOS(std::ostream& out, const std::string& name, const std::string& value);

  int helpCMOSSetting(std::ostream& out, const CMOSSetting& s);
  int showCMOSSetting(std::ostream& out, const CMOSSetting& s, int verbose);
  int showCMOSSettingValues(std::ostream& out, const CMOSSetting& s, int verbose);
  int compareCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int verbose);
  int showCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int mode);
  int loadCMOSSettingDefault(std::ostream& out, const CMOSSetting& s, int verbose);
  int setCMOSSetting(std::ostream& out, const CMOSSetting& s, const std::string& value);
  int helpEEPROMSetting(std::ostream& out, const EEPROMSetting& s);
  int showEEPROMSetting(std::ostream& out, const EEPROMSetting& s, int verbose);
  int showEEPROMSettingValues(std::ostream& out, const EEPROMSetting& s, int verbose);
  int compareEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int verbose);
  int showEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int mode);
  int loadEEPROMSettingDefault(std::ostream& out, const EEPROMSetting& s, int verbose);
  int setEEPROMSetting(std::ostream& out, const EEPROMSetting& s, const std::string& value);

  // The value of a setting in the current images.
  std::uint8_t cmosValue(const CMOSSetting& s) const;
  std::uint8_t eepromValue(const CMOSSetting& s) const;
  void storeCmosValue(const CMOSSetting& s, std::uint8_t value);
  void storeEepromValue(const CMOSSetting& s, std::uint8_t value);

  // ---- service-processor settings (svcproc_ops.cpp)
  int helpSvcProcSetting(std::ostream& out, const SvcProcSetting& s);
  int showSvcProcSetting(std::ostream& out, const SvcProcSetting& s, int verbose);
  int showSvcProcSettingValues(std::ostream& out, const SvcProcSetting& s, int verbose);
  int compareSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int verbose);
  int showSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int mode);
  int loadSvcProcSettingDefault(std::ostream& out, const SvcProcSetting& s, int verbose);
  int setSvcProcSetting(std::ostream& out, const SvcProcSetting& s, const std::string& value);
  int helpSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s);
  int showSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s, int verbose);
  int showSvcProcIPSettingValues(std::ostream& out, const SvcProcIPSetting& s, int verbose);
  int setSvcProcIPSetting(std::ostream& out, const SvcProcIPSetting& s, const std::string& value);
  int helpSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s);
  int showSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s, int verbose);
  int showSvcProcStringSettingValues(std::ostream& out, const SvcProcStringSetting& s, int verbose);
  int setSvcProcStringSetting(std::ostream& out, const SvcProcStringSetting& s, const std::string& value);
  int helpSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s);
  int showSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s, int verbose);
  int showSvcProcKeystrokeSettingValues(std::ostream& out, const SvcProcKeystrokeSetting& s, int verbose);
  int setSvcProcKeystrokeSetting(std::ostream& out, const SvcProcKeystrokeSetting& s, const std::string& value);

  // ---- fields
  std::uint8_t version[3] = {0, 0, 0};
  char product[2] = {0, 0};
  std::uint8_t startlev = 0;
  std::uint8_t endlev = 0;
  std::string mapid;
  std::uint8_t startoffs = 0;
  std::uint8_t endoffs = 0;
  std::uint8_t accessMethod = kPort72;
  std::vector<std::unique_ptr<CMOSSetting>> settings;  // CMOSSetting and CMOSNameSetting
  std::vector<std::unique_ptr<EEPROMSetting>> eepromSettings;
  std::vector<std::unique_ptr<SvcProcSetting>> svcProcSettings;
  std::vector<std::unique_ptr<SvcProcIPSetting>> svcProcIPSettings;
  std::vector<std::unique_ptr<SvcProcStringSetting>> svcProcStringSettings;
  std::vector<std::unique_ptr<SvcProcKeystrokeSetting>> svcProcKeystrokeSettings;
  std::vector<CMOSChecksum> checksums;
  std::array<std::uint8_t, kCmosSize> cmos{};
  std::array<std::uint8_t, kCmosSize> cmosBaseline{};
  std::array<std::uint8_t, kEepromSize> eeprom{};
  std::array<std::uint8_t, kEepromSize> eepromBaseline{};
  std::uint16_t CompressedSetupDataSegment = 0;
  std::uint16_t MainMenu = 0;
  std::vector<std::uint8_t> setupData;   // empty: none
  std::vector<std::uint8_t> stringData;  // empty: none
  std::uint8_t romSetup = 0;
  OS* os = nullptr;

 private:
  void readTextBody(std::istream& in);
  void fetchSetupData();
  std::uint8_t readCmosByte(unsigned offset);
  void writeCmosByte(unsigned offset, std::uint8_t value);
  // Service-processor exchange: 0, or -1 when the driver fails.
  int svcProcRead(const SvcProcBase& s, std::vector<std::uint8_t>& response);
  int svcProcWrite(const SvcProcBase& s, const std::vector<std::uint8_t>& data);
};

// Key code texts of keystroke settings.
std::string byteToKeystroke(std::uint8_t b);
std::uint8_t keystrokeToByte(const std::string& t);

}  // namespace cmoscfg
