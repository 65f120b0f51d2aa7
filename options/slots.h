// Option slots: every option is known by its fixed slot number, whichever syntax named it.
#pragma once

namespace options::slot {

inline constexpr int kRomFile = 1;          // i
inline constexpr int kSave = 2;             // o
inline constexpr int kMainBios = 3;         // p
inline constexpr int kBootBlock = 4;        // b
inline constexpr int kNvram = 5;            // n
inline constexpr int kDestroyCmos = 6;      // c
inline constexpr int kEcBlock = 7;          // e
inline constexpr int kAllNcb = 8;           // K
inline constexpr int kNcbNumbers = 9;       // Kn
inline constexpr int kQuiet = 10;           // q
inline constexpr int kReboot = 11;          // reboot
inline constexpr int kNoRomIdCheck = 12;    // x
inline constexpr int kRomIdLength = 13;     // x:
inline constexpr int kShowFileRomId = 14;   // u
inline constexpr int kShowSystemRomId = 15; // s
inline constexpr int kLoadCmos = 16;        // Ln
inline constexpr int kMac = 17;             // m
inline constexpr int kSmbiosAll = 18;       // r
inline constexpr int kSmbiosType = 19;      // Rn
inline constexpr int kChangeVersion = 20;   // chgver:
inline constexpr int kRetry = 21;           // retry:
inline constexpr int kLegacyMainAndNcb = 23;        // C (legacy only)
inline constexpr int kLegacyMainAndNcbNumbers = 24; // Cn (legacy only)
inline constexpr int kHelp = 25;            // h|?
inline constexpr int kShowWarnings = 28;    // sw
inline constexpr int kConfigBehaviour = 29; // cfgbhv:
inline constexpr int kMakeDriver = 30;      // makedrv
inline constexpr int kMaInfo = 31;          // mai
inline constexpr int kEcUpdateNewer = 32;   // ecuf
inline constexpr int kSanta = 33;           // santa
inline constexpr int kForceMaBackup = 34;   // fuma
inline constexpr int kShutdown = 35;        // shutdown
inline constexpr int kHoleIn = 36;          // hole:
inline constexpr int kHoleOut = 37;         // holeout:
inline constexpr int kGenerateDriver = 38;  // gendrv
inline constexpr int kEcFlashType = 39;     // ec
inline constexpr int kNcbIn = 40;           // ncb:
inline constexpr int kNcbOut = 41;          // ncbout:
inline constexpr int kOemSmi = 42;          // oemsmi:
inline constexpr int kVerifyOnly = 43;      // d
inline constexpr int kClearEventLog = 44;   // clnevnlog
inline constexpr int kUncheckFlashDescriptor = 45; // ucifd
inline constexpr int kCancelDefaultConfig = 46;    // dedftcfg
inline constexpr int kForceReboot = 47;     // freboot
inline constexpr int kForceShutdown = 48;   // fshutdown
inline constexpr int kMeIgnition = 49;      // meuf
inline constexpr int kMeEntire = 50;        // me
inline constexpr int kIgnoreCmosLayout = 51; // iclc
inline constexpr int kEcThirdParty = 52;    // ecx

inline constexpr int kSlotCount = 53;       // slots 0 to 52

}  // namespace options::slot
