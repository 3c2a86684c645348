// Texts of coded SMBIOS field values, after the SMBIOS 2.3.1 reference
// tables (where this program words them differently, the difference is
// deliberate and kept). List decoders join the names of the set bits in bit
// order with ", " and keep their text in a buffer of their own (large enough
// for all of their names) until their next call; the others return constant
// texts.
#pragma once

#include <cstdint>
#include <string>

namespace dmidump {

const char* getWakeUpType(std::uint8_t v);
const char* getChassisType(std::uint8_t v);  // bit 7 (the chassis lock) ignored
const char* getChassisState(std::uint8_t v);
const char* getSecurityStatus(std::uint8_t v);
const char* getProcessorType(std::uint8_t v);
const char* getProcessorFamily(std::uint8_t v);
const char* getProcessorStatus(std::uint8_t v);
const char* getProcessorUpgrade(std::uint8_t v);
const char* getMemCtrlErrDetect(std::uint8_t v);
const char* getMemCtrlCorCapable(std::uint8_t v);
const char* getMemCtrlInterleave(std::uint8_t v);
const char* getPowerOfTwoMemorySize(std::uint8_t v);  // bits 0-6
const char* getMemorySpeeds(std::uint16_t v);
const char* getMemoryType(std::uint16_t v);
const char* getMemoryModuleVoltage(std::uint8_t v);
const char* getBankConnections(std::uint8_t v);
const char* getCacheSize(std::uint16_t v);
const char* getCacheSRAMType(std::uint16_t v);
const char* getErrorCorrectionType(std::uint8_t v);
const char* getSystemCacheType(std::uint8_t v);
const char* getAssociativity(std::uint8_t v);
const char* getConnectorType(std::uint8_t v);
const char* getPortType(std::uint8_t v);
const char* getSlotType(std::uint8_t v);
const char* getSlotDataBusWidth(std::uint8_t v);
const char* getCurrentUsage(std::uint8_t v);
const char* getSlotLength(std::uint8_t v);
const char* getSlotCharacteristics(std::uint8_t v);
const char* getSlotCharacteristics2(std::uint8_t v);
const char* getDeviceType(std::uint8_t v);  // bits 0-6
const char* getLanguageName(const std::string& s);
const char* getLogHeaderFormat(std::uint8_t v);
const char* getLocation(std::uint8_t v);
const char* getUse(std::uint8_t v);
const char* getErrorCorrection(std::uint8_t v);
const char* getFormFactor(std::uint8_t v);
const char* getType17MemoryType(std::uint8_t v);
const char* getBMCInterfaceType(std::uint8_t v);

}  // namespace dmidump
