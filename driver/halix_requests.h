// The six requests of the hardware access driver as the device sees them: control codes,
// buffer sizes and field offsets. Shared by the driver's checks, its kernel part and the tests;
// freestanding (no standard library), so that the kernel build includes it as it is.
#pragma once

#include <stdint.h>

namespace halix {

inline constexpr uint32_t kCodeMapPhysicalMemory = 0xFA002EE8;
inline constexpr uint32_t kCodeAllocContiguousBuffer = 0xFA002EE0;
inline constexpr uint32_t kCodeFreeContiguousBuffer = 0xFA002EE4;
inline constexpr uint32_t kCodeReadPortByte = 0xFA002EF0;
inline constexpr uint32_t kCodeWritePortByte = 0xFA002EF4;
inline constexpr uint32_t kCodeRaiseSmi = 0xFA002EF8;

// every request is one buffer, the same for input and output, of exactly this size
inline constexpr uint32_t kMapRequestSize = 20;
inline constexpr uint32_t kBufferRecordSize = 25;
inline constexpr uint32_t kPortRequestSize = 16;
inline constexpr uint32_t kSmiRequestSize = 30;

// MapPhysicalMemory: 0 u64 reserved (0), 8 u32 length, 12 u32 physical address, 16 u32 out user address
inline constexpr uint32_t kMapReserved = 0;
inline constexpr uint32_t kMapLength = 8;
inline constexpr uint32_t kMapPhysical = 12;
inline constexpr uint32_t kMapUser = 16;

// the buffer record: 0 u32 length, 4 u32 out user address, 8 u32 out physical address,
// 12..19 reserved (0), 20 u32 highest acceptable physical address, 24 u8 1
inline constexpr uint32_t kBufferLength = 0;
inline constexpr uint32_t kBufferUser = 4;
inline constexpr uint32_t kBufferPhysical = 8;
inline constexpr uint32_t kBufferReserved = 12;
inline constexpr uint32_t kBufferReservedSize = 8;
inline constexpr uint32_t kBufferHighest = 20;
inline constexpr uint32_t kBufferMarker = 24;
inline constexpr uint8_t kBufferMarkerValue = 1;

// port and SMI requests: 0 u32 port, 4 u32 width (1), 8 u32 reserved (0), 12 value; the SMI
// request adds 16 u32 buffer physical address and 20 u16 out answer
inline constexpr uint32_t kPortNumber = 0;
inline constexpr uint32_t kPortWidth = 4;
inline constexpr uint32_t kPortReserved = 8;
inline constexpr uint32_t kPortValue = 12;
inline constexpr uint32_t kSmiBuffer = 16;
inline constexpr uint32_t kSmiAnswer = 20;
inline constexpr uint32_t kPortWidthByte = 1;

// what the driver maps: the F0000h segment, and the runtime data segment the "$ASF" header names
inline constexpr uint32_t kSegmentF000 = 0xF0000;
inline constexpr uint32_t kSegmentMapLength = 0xFFFF;
inline constexpr uint16_t kCmosIndexPort = 0x70;
inline constexpr uint16_t kCmosDataPort = 0x71;

// The largest contiguous buffer the program asks for. Its requests: 1024 bytes for the block
// calls and frames; 5120 for the EC transfer (a kilobyte of frame and a 4 KB packet); the ROM
// holes' data + 1024, where the holes' data is at most the flash size; the BIOS's ROM-file
// verification copies the bytes the BIOS names behind the frame, at the offset the frame's u16
// length field gives: at most 0xFFFF + the flash size. The flash size is a u16 count of
// kilobytes, so the bound is 0xFFFF KB + 0xFFFF bytes.
inline constexpr uint32_t kMaxFlashSize = 0xFFFFu * 1024u;
inline constexpr uint32_t kMaxContiguousBuffer = kMaxFlashSize + 0xFFFFu;

// every user address the driver returns fits the layouts' u32 once sign-extended: below 2 GB
inline constexpr uint32_t kUserAddressLimit = 0x80000000u;

}  // namespace halix
