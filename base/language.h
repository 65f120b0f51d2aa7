// The language of a build's texts: the 64-bit build speaks English, the 32-bit build
// Simplified Chinese (its console output uses code page 936).
#pragma once

namespace base {

enum class Language { English, SimplifiedChinese };

/// The language this executable was built with.
#if defined(ORBWIN_CHINESE)
inline constexpr Language kBuildLanguage = Language::SimplifiedChinese;
#else
inline constexpr Language kBuildLanguage = Language::English;
#endif

/// The console output code page for a language's messages.
constexpr unsigned consoleCodePage(Language language) {
    return language == Language::SimplifiedChinese ? 936u : 1252u;
}

}  // namespace base
