// The internal statuses of the ROM image model. They never reach the user as numbers: the
// pipeline turns any nonzero one into error 10.
#pragma once

#include <cstdint>

namespace rom::status {

inline constexpr int kOk = 0;
inline constexpr int kOutOfMemory = 1;
inline constexpr int kBadImageLength = 0x100000;       // not a multiple of 32 KB
inline constexpr int kNoModel = 0x100001;              // destroy without a model
inline constexpr int kNoDirectory = 0x100003;          // no "QORBIOSC"
inline constexpr int kEmptyLayout = 0x100004;          // the layout module yields no bytes
inline constexpr int kTooManyModules = 0x100400;
inline constexpr int kLinkWithoutTarget = 0x100401;
inline constexpr int kPositionBelowBase = 0x100403;
inline constexpr int kSlotCounter = 0x100404;
inline constexpr int kFixedWithExtras = 0x100405;      // fixed position plus block name, slot or link
inline constexpr int kRemoveFromEmpty = 0x100406;
inline constexpr int kRemoveIndex = 0x100407;
inline constexpr int kInsertFragment = 0x100408;
inline constexpr int kTooManyHoles = 0x100500;
inline constexpr int kTooManyBlocks = 0x100600;
inline constexpr int kTooManyBlockModules = 0x100601;
inline constexpr int kRemoveBlockFromEmpty = 0x100604;
inline constexpr int kRemoveBlockIndex = 0x100605;
inline constexpr int kBadRecordBase = 0x100700;        // plus the layout record type
inline constexpr int kNoLayoutModule = 0x1007FF;

// Input that points outside the image or loops; these end the analysis before anything is read
// out of bounds.
inline constexpr int kPointerOutsideImage = 0x1007F0;  // a chain pointer or anchor outside the image
inline constexpr int kModuleOutsideImage = 0x1007F1;   // a module's data runs past the image
inline constexpr int kBlockOutsideImage = 0x1007F2;    // a block or its header runs past the image
inline constexpr int kHoleOutsideImage = 0x1007F3;     // a ROM hole runs past the image
inline constexpr int kNoSuchModule = 0x1007F4;         // a record 0x40 element names no module
inline constexpr int kChainLoops = 0x1007F5;           // a module chain or record list does not end
inline constexpr int kBadFragments = 0x1007F6;         // fragments longer than the split module
inline constexpr int kRecordOutsideLayout = 0x1007F7;  // a layout record runs past the layout data
inline constexpr int kBootBlockOutsideImage = 0x1007F8;

}  // namespace rom::status
