// The error and warning tables: where an error code becomes a message and an exit value, and
// where the warnings raised during a run are kept for the summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/language.h"

namespace base {

struct ErrorEntry {
    int code;
    int exitCode;
    std::string message;
};

class ErrorTable {
public:
    explicit ErrorTable(Language language);

    /// The message of a code, or "Undefined Error ID\n" for a code without an entry.
    const std::string& message(int code) const;
    /// The exit value of a code; 0 for a code without an entry.
    int exitValue(int code) const;
    std::size_t size() const { return entries_.size(); }

private:
    void append(int code, int exitCode, std::string_view message);
    const ErrorEntry* find(int code) const;

    std::vector<ErrorEntry> entries_;
    // One slot per code 0..89; 0x11111111 (never a valid index) where a code has no entry.
    std::vector<std::uint32_t> indexByCode_;
    std::string undefined_;
};

}  // namespace base

/// Warning flag bits.
namespace warn {
inline constexpr std::uint32_t kEnabled = 1;
inline constexpr std::uint32_t kListed = 2;
inline constexpr std::uint32_t kRaised = 4;
inline constexpr std::uint32_t kInitialiseState = 8;
inline constexpr std::uint32_t kFlashState = 16;

inline constexpr int kNoAbnormalStatus = 0;
inline constexpr int kRomIdNotInBootBlock = 1;
inline constexpr int kRomIdNotInRuntime = 2;
inline constexpr int kRomIdBootRuntimeMismatch = 3;
inline constexpr int kPowerOffRequired = 4;
inline constexpr int kBlockTableGap = 5;
inline constexpr int kBiosStoppedProgramming = 6;
inline constexpr int kRetryCountBounded = 7;
/// The highest id with an entry; the summary lists the ids from 1 to this.
inline constexpr int kLastWarning = kRetryCountBounded;
}  // namespace warn

namespace base {

struct WarningEntry {
    int id;
    int number;
    std::uint32_t flags;
    std::string text;
};

class WarningTable {
public:
    explicit WarningTable(Language language);

    /// Sets the raised bit of an enabled warning and clears that of warning 0 (no warning).
    void raise(int id);
    /// The entry of an id, or nullptr.
    const WarningEntry* find(int id) const;

private:
    WarningEntry* findMutable(int id);

    std::vector<WarningEntry> entries_;
    std::vector<std::uint32_t> indexById_;  // a slot per id up to kLastWarning, 0x11111111 where an id has no entry
};

}  // namespace base
