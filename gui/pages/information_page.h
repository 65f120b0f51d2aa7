// The Information page without its windows: the ten fields' texts, the OS name table, the
// tooltips of the Information and Setup pages in both languages, and what a successful load
// shows (showFileInformation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/language.h"
#include "gui/pages/setup_page_model.h"

namespace gui {

/// Control numbers of the Information page (dialog 11000).
namespace information_page {
inline constexpr int kOs = 11001;
inline constexpr int kChip = 11002;
inline constexpr int kBiosSize = 11003;
inline constexpr int kBootBlockSize = 11004;
inline constexpr int kNvramSize = 11005;
inline constexpr int kCoreVersion = 11006;
inline constexpr int kReleaseDate = 11007;
inline constexpr int kSystemRomId = 11008;
inline constexpr int kInputRomFile = 11009;
inline constexpr int kFileRomId = 11010;
inline constexpr int kFieldCount = 10;
}  // namespace information_page

/// The text a field shows while nothing is known.
std::string_view unknownText(base::Language language);

/// The platform field of GetVersionExA's answer.
enum class OsPlatform : std::uint32_t { Win32s = 0, Windows9x = 1, Nt = 2 };
/// "Windows XP" and the others; "Unknown" for a version the table does not hold.
std::string osName(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor, base::Language language);

/// What the system fields show.
struct SystemFacts {
    std::string osName;
    std::string chipsetName;     // empty: none
    std::uint32_t flashSize = 0;
    std::uint32_t bootBlockSize = 0;
    std::uint32_t nvramSize = 0;
    std::string coreVersion;
    std::string releaseDate;
    std::string systemRomId;
};

/// The texts of fields 11001 to 11008, in order.
struct SystemFieldTexts {
    std::string texts[8];
};
SystemFieldTexts systemFieldTexts(const SystemFacts& facts, base::Language language);

/// The tooltip of an Information or Setup page control; nothing for a control without one.
std::optional<std::string_view> tooltipText(int control, base::Language language);

/// The Information page's windows as showFileInformation reaches them.
class InformationView {
public:
    virtual ~InformationView() = default;
    virtual void setField(int control, std::string_view text) = 0;
    virtual void setTooltip(int control, std::string_view text) = 0;
    /// Brings the Information page to the front of the sheet.
    virtual void showPage() = 0;
};

/// What a successful load found in the image.
struct LoadedFile {
    std::string name;             // the path, or "Embedded ROM"
    std::string fileRomId;        // the file's ROM ID as shown
    bool meOnlyImage = false;
    bool meDataRecognised = false;
    int ncbCount = 0;
    int macLength = 0;            // bytes of the image's MAC address; 0: none
};

/// The pages after a successful load: the Setup page reset from the options and opened to
/// what the image holds (Main BIOS Image checked, or ME Ignition for a bare ME image), the
/// file's name and ROM ID on the Information page, which comes to the front.
void showFileInformation(SetupPageModel& setup, InformationView& information, const LoadedFile& file,
                         base::Language language);

}  // namespace gui
