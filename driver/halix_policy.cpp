// The driver's request checks. Every refusal happens before the Hardware is called: a request
// is decoded and checked whole, then carried out.
#include "driver/halix_policy.h"

namespace halix {
namespace {

constexpr uint32_t kAsfLastPosition = 0xFFFA;
constexpr uint32_t kAsfHeaderSize = 14;  // up to the SMI port
constexpr uint32_t kAsfRuntimeSegment = 10;
constexpr uint32_t kAsfSmiPort = 12;

uint16_t load16(const uint8_t* bytes, uint32_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t load32(const uint8_t* bytes, uint32_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

void store16(uint8_t* bytes, uint32_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void store32(uint8_t* bytes, uint32_t at, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool allZero(const uint8_t* bytes, uint32_t at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[at + i] != 0) return false;
    return true;
}

constexpr Completion refused(Status status) { return {status, 0}; }

/// Port, width 1 and the reserved word; the port comes back in `port`.
Status checkPortHeader(const uint8_t* buffer, uint16_t& port) {
    if (load32(buffer, kPortWidth) != kPortWidthByte || load32(buffer, kPortReserved) != 0)
        return Status::kInvalidParameter;
    const uint32_t number = load32(buffer, kPortNumber);
    if (number > 0xFFFF) return Status::kAccessDenied;
    port = static_cast<uint16_t>(number);
    return Status::kSuccess;
}

bool isCmosPort(uint16_t port) { return port == kCmosIndexPort || port == kCmosDataPort; }

bool isSmiPort(const BiosFacts& facts, uint16_t port) { return facts.found && port == facts.smiPort; }

Completion mapPhysicalMemory(uint8_t* buffer, const BiosFacts& facts, HandleState& state, Hardware& hardware) {
    if (!allZero(buffer, kMapReserved, 8)) return refused(Status::kInvalidParameter);
    const uint32_t length = load32(buffer, kMapLength);
    const uint32_t physical = load32(buffer, kMapPhysical);
    // exactly the two ranges the flash interface lives in, whole
    const bool segmentF000 = physical == kSegmentF000;
    const bool runtime = facts.found && physical == facts.runtimeSegmentPhysical;
    if (length != kSegmentMapLength || (!segmentF000 && !runtime)) return refused(Status::kAccessDenied);

    Mapping* free = nullptr;
    for (Mapping& mapping : state.mappings) {
        if (mapping.used && mapping.physical == physical) {
            // the same range again (the runtime segment may be F0000h itself): the same view
            store32(buffer, kMapUser, mapping.user);
            return {Status::kSuccess, kMapRequestSize};
        }
        if (!mapping.used && !free) free = &mapping;
    }
    if (!free) return refused(Status::kAccessDenied);
    uint32_t user = 0;
    if (!hardware.mapIntoCaller(physical, length, user)) return refused(Status::kUnsuccessful);
    if (user == 0 || user >= kUserAddressLimit) {
        hardware.unmapFromCaller(user);
        return refused(Status::kUnsuccessful);
    }
    *free = Mapping{true, physical, user};
    store32(buffer, kMapUser, user);
    return {Status::kSuccess, kMapRequestSize};
}

Completion allocContiguousBuffer(uint8_t* buffer, HandleState& state, Hardware& hardware) {
    const uint32_t length = load32(buffer, kBufferLength);
    const uint32_t highest = load32(buffer, kBufferHighest);
    if (length == 0 || highest == 0 || !allZero(buffer, kBufferReserved, kBufferReservedSize) ||
        buffer[kBufferMarker] != kBufferMarkerValue)
        return refused(Status::kInvalidParameter);
    if (state.bufferHeld || length > kMaxContiguousBuffer) return refused(Status::kAccessDenied);
    uint32_t user = 0, physical = 0;
    if (!hardware.allocateContiguous(length, highest, user, physical)) return refused(Status::kUnsuccessful);
    const bool fits = physical != 0 && physical <= highest && length - 1 <= highest - physical;
    if (user == 0 || user >= kUserAddressLimit || !fits) {
        hardware.freeContiguous(user);
        return refused(Status::kUnsuccessful);
    }
    state.bufferHeld = true;
    state.bufferLength = length;
    state.bufferUser = user;
    state.bufferPhysical = physical;
    store32(buffer, kBufferUser, user);
    store32(buffer, kBufferPhysical, physical);
    return {Status::kSuccess, kBufferRecordSize};
}

Completion freeContiguousBuffer(const uint8_t* buffer, HandleState& state, Hardware& hardware) {
    // the record the allocation returned, and no other
    if (!state.bufferHeld || load32(buffer, kBufferLength) != state.bufferLength ||
        load32(buffer, kBufferUser) != state.bufferUser || load32(buffer, kBufferPhysical) != state.bufferPhysical)
        return refused(Status::kAccessDenied);
    hardware.freeContiguous(state.bufferUser);
    state.bufferHeld = false;
    state.bufferLength = state.bufferUser = state.bufferPhysical = 0;
    return {Status::kSuccess, kBufferRecordSize};
}

Completion readPortByte(uint8_t* buffer, Hardware& hardware) {
    uint16_t port = 0;
    if (Status status = checkPortHeader(buffer, port); status != Status::kSuccess) return refused(status);
    if (!isCmosPort(port)) return refused(Status::kAccessDenied);
    store32(buffer, kPortValue, hardware.readPort(port));
    return {Status::kSuccess, kPortRequestSize};
}

Completion writePortByte(const uint8_t* buffer, const BiosFacts& facts, Hardware& hardware) {
    uint16_t port = 0;
    if (Status status = checkPortHeader(buffer, port); status != Status::kSuccess) return refused(status);
    if (!isCmosPort(port) && !isSmiPort(facts, port)) return refused(Status::kAccessDenied);
    hardware.writePort(port, buffer[kPortValue]);
    return {Status::kSuccess, kPortRequestSize};
}

Completion raiseSmi(uint8_t* buffer, const BiosFacts& facts, const HandleState& state, Hardware& hardware) {
    uint16_t port = 0;
    if (Status status = checkPortHeader(buffer, port); status != Status::kSuccess) return refused(status);
    const uint32_t physical = load32(buffer, kSmiBuffer);
    if (!isSmiPort(facts, port) || !state.bufferHeld || physical != state.bufferPhysical)
        return refused(Status::kAccessDenied);
    store16(buffer, kSmiAnswer, hardware.raiseSmi(port, buffer[kPortValue], physical));
    return {Status::kSuccess, kSmiRequestSize};
}

/// The one buffer size of each request; 0 for a code the driver does not serve.
uint32_t requestSize(uint32_t code) {
    switch (code) {
    case kCodeMapPhysicalMemory: return kMapRequestSize;
    case kCodeAllocContiguousBuffer:
    case kCodeFreeContiguousBuffer: return kBufferRecordSize;
    case kCodeReadPortByte:
    case kCodeWritePortByte: return kPortRequestSize;
    case kCodeRaiseSmi: return kSmiRequestSize;
    default: return 0;
    }
}

}  // namespace

BiosFacts findBiosFacts(const uint8_t* segment, uint32_t length) {
    BiosFacts facts;
    if (!segment) return facts;
    for (uint32_t at = 0; at <= kAsfLastPosition && at + 4 <= length; ++at) {
        if (segment[at] != '$' || segment[at + 1] != 'A' || segment[at + 2] != 'S' || segment[at + 3] != 'F') continue;
        if (length - at < kAsfHeaderSize) return facts;  // the first match counts, whole or not
        facts.found = true;
        facts.runtimeSegmentPhysical = uint32_t{load16(segment, at + kAsfRuntimeSegment)} * 16;
        facts.smiPort = load16(segment, at + kAsfSmiPort);
        return facts;
    }
    return facts;
}

Completion dispatch(uint32_t code, uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, bool fromOwner,
                    const BiosFacts& facts, HandleState& state, Hardware& hardware) {
    const uint32_t size = requestSize(code);
    if (size == 0) return refused(Status::kInvalidDeviceRequest);
    if (!fromOwner) return refused(Status::kAccessDenied);
    if (!buffer || inputLength != size || outputLength != size) return refused(Status::kInvalidParameter);
    switch (code) {
    case kCodeMapPhysicalMemory: return mapPhysicalMemory(buffer, facts, state, hardware);
    case kCodeAllocContiguousBuffer: return allocContiguousBuffer(buffer, state, hardware);
    case kCodeFreeContiguousBuffer: return freeContiguousBuffer(buffer, state, hardware);
    case kCodeReadPortByte: return readPortByte(buffer, hardware);
    case kCodeWritePortByte: return writePortByte(buffer, facts, hardware);
    default: return raiseSmi(buffer, facts, state, hardware);
    }
}

void releaseHandle(HandleState& state, Hardware& hardware) {
    for (Mapping& mapping : state.mappings) {
        if (mapping.used) hardware.unmapFromCaller(mapping.user);
        mapping = Mapping{};
    }
    if (state.bufferHeld) hardware.freeContiguous(state.bufferUser);
    state.bufferHeld = false;
    state.bufferLength = state.bufferUser = state.bufferPhysical = 0;
}

}  // namespace halix
