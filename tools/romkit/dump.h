// What the program's ROM image model sees in a file, as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace romkit {

/// Directory, module table, blocks, holes, ROM ID and checksum results of the image.
std::string dumpImage(std::span<const std::uint8_t> bytes);

}  // namespace romkit
