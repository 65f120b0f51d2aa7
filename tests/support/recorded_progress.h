// Progress routines in the tests' call-list form: each call as (position, total, length), an
// operation's start as (kProgressStart, base, 0) and its end as (kProgressDone, total, 0).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace testing_support {

inline constexpr std::uint32_t kProgressStart = 0xFFFFFFFE;
inline constexpr std::uint32_t kProgressDone = 0xFFFFFFFF;

/// Hands every call to `call` in the list form; keeps the region of each start.
struct RecordedProgress final : core::Progress {
    using Call = std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)>;
    explicit RecordedProgress(Call c = nullptr) : call(std::move(c)) {}

    void start(std::string_view region, std::uint32_t base) override {
        regions.emplace_back(region);
        if (call) call(kProgressStart, base, 0);
    }
    void step(std::uint32_t position, std::uint32_t total, std::uint32_t length) override {
        if (call) call(position, total, length);
    }
    void done(std::uint32_t total) override {
        if (call) call(kProgressDone, total, 0);
    }
    /// A unit the operation left alone: handed on as a step, its position noted.
    void skip(std::uint32_t position, std::uint32_t total, std::uint32_t length) override {
        skipped.push_back(position);
        if (call) call(position, total, length);
    }

    Call call;
    std::vector<std::string> regions;
    std::vector<std::uint32_t> skipped;
};

/// One call of the list form handed to a routine.
inline void sendCall(core::Progress& progress, std::uint32_t position, std::uint32_t total, std::uint32_t length) {
    if (position == kProgressStart)
        progress.start("", total);
    else if (position == kProgressDone)
        progress.done(total);
    else
        progress.step(position, total, length);
}

}  // namespace testing_support
