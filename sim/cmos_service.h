// The simulated BIOS's CMOS-defaults interface ("$SDM", SMI value 0x60): the CMOS size, reading
// and writing the CMOS image, the BIOS's own optimal and failsafe defaults, and loading given
// defaults. Configured by "bios": {"cmosDefaults": {...}} of the board description:
//   size                       the CMOS size the BIOS answers (128 by default); the board's
//                              128 registers, then registers the BIOS keeps for itself (zero)
//   layout                     byte 0x60 of the built-in images (0 by default)
//   optimal, failsafe          the BIOS's defaults as hex text of size bytes; built in when absent
//   faults [{function, call}]  the function fails on its call-th call of the run (from 1;
//                              0 or absent: on every call)
// Every call goes to the operation log ("bios cmos-defaults function 9 load 0x80 bytes ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct CmosDefaultImages {
    std::vector<std::uint8_t> optimal;
    std::vector<std::uint8_t> failsafe;
};

/// Images of size bytes as the BIOS of a board keeps them when its description names none: the
/// two differ in every register but the standard checksum (0x2E/0x2F, valid in both) and 0x60,
/// which holds the layout checksum.
CmosDefaultImages builtInCmosDefaults(std::uint16_t size, std::uint8_t layout);
/// The BIOS's optimal and failsafe images of the description; nothing when it offers no
/// CMOS-defaults interface or names images that do not fit its size (the reason in error).
std::optional<CmosDefaultImages> readCmosDefaultImages(const nlohmann::json& description, std::string& error);

}  // namespace sim
