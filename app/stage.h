// The stages of a run, in the order the pipeline runs them.
#pragma once

#include <string_view>

namespace app {

enum class Stage {
    Startup = 1,   // single instance, power library, executable records, the driver
    Parse,         // the command line (and the embedded one)
    Help,          // /? and a run without a ROM file; /Q
    Discovery,     // the BIOS flash interface, the CMOS-defaults probe, the EC permission
    Dialog,        // GUI: the dialog application; console: the banner and blocked input
    LoadRom,       // the embedded image or the ROM file, unpacked
    ValidateRom,   // analysis, checksums, ROM IDs, /D, the BIOS's default options, the password
    Save,          // /O
    OemSmi,        // /OEMSMI:
    ProgramFlash,  // the EC update, or the preservation steps and block programming
    CmosChecksum,  // /C
    CmosDefaults,  // /Ln
    NamedBlocks,   // /HOLE:, /NCB:, /HOLEOUT:, /NCBOUT:
    MeFirmware,    // /ME, /MEUF
    Cleanup,       // releases what the run acquired
    Restart,       // /REBOOT, /FREBOOT
    Shutdown,      // /SHUTDOWN, /FSHUTDOWN
};

inline constexpr Stage kFirstStage = Stage::Startup;
inline constexpr Stage kLastStage = Stage::Shutdown;

constexpr Stage next(Stage stage) { return static_cast<Stage>(static_cast<int>(stage) + 1); }

}  // namespace app
