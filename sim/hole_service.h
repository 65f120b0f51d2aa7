// The simulated BIOS's ROM-hole request (item 0x50): for each hole of the request it answers
// whether it keeps the hole itself, and the stop, preserve, write-protect and text bits its
// board description gives; with request-frame version 0x200 it copies the current contents of
// the holes it keeps into the request's data.
//   "bios": {"layout": {"entries": [{"type", "offset", "size", "keep"}]},
//            "romHoles": {"answer": "preserve" (default) | "stop" | "protect" | "none",
//                         "text": "..."}}
// "keep" marks a layout entry the BIOS keeps (answer byte 0 = 1); "none" leaves the request
// unanswered; a text sets bit 4 and follows the frame.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

class Board;

struct HoleAnswer {
    enum class Mode { Preserve, Stop, Protect, None };
    Mode mode = Mode::Preserve;
    std::string text;
};

/// The answer the description asks for; an error text when it names an unknown mode.
std::optional<HoleAnswer> readHoleAnswer(const nlohmann::json& description, std::string& error);
/// Registers the item 0x50 handler when the BIOS's layout names holes or NCBs; false and the
/// reason when the description's answer cannot be read.
bool attachHoleService(Board& board, std::string& error);

}  // namespace sim
