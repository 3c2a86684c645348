// Definition texts the cmoscfg fuzz targets start from and build on.
#pragma once

namespace cmoscfgfuzz {

inline const char* kSampleDef =
    "CMOSMap 0.9.11, XX, 00, 99, board7, 0eh, 7fh, CRA\n\n"
    "CompressedSetupDataSegment 0100h\nMainMenu 0010h\n"
    "CMOSSetting Boot, \"Boot order\", 3ch, 0, 2 {\n"
    "        CMOSChoice \"Disk\", 0,\n        CMOSChoice default \"Net\", 1,\n"
    "        CMOSHelp \"Order\" { \"first\", \"second\" }\n}\n"
    "CMOSSetting Speed, \"Speed\", 21h, 6, 4 { CMOSChoice \"Auto\", 0, CMOSChoice default \"Fast\", 5 }\n"
    "CMOSName Numlock, 20h, 1, 1, 1\nCMOSChecksum 10h, 2dh, 2fh, 2eh\n"
    "EEPROMSetting Con, \"Console\", 10h, 0, 2 { CMOSChoice \"Off\", 0, CMOSChoice default \"On\", 1 }\n"
    "KRASetting Power, \"Power\", 04h.00h.06h { CMOSChoice \"Off\", 0, CMOSChoice default \"On\", 1 }\n"
    "KRAIPSetting Addr, \"Address\", 04h.00h.10h { CMOSHelp \"Address\" { \"An address\" } }\n"
    "KRAStringSetting Name, \"Host\", 4.0.17 { CMOSHelp \"Name\" { \"A name\" } }\n"
    "KRAKeystrokeSetting Keys, \"Keys\", 4.0.18 { CMOSHelp \"Keys\" { \"Key codes\" } }";

}  // namespace cmoscfgfuzz
