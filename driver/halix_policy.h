// The driver's request checks: which requests it serves, for whom, on which addresses, ports
// and buffers. Portable and freestanding: the kernel part hands each request's buffer to
// dispatch() and carries out only what the checks let through, through the Hardware it passes.
#pragma once

#include <stdint.h>

#include "driver/halix_requests.h"

namespace halix {

/// How a request ends; the kernel part turns each into its NTSTATUS.
enum class Status : uint8_t {
    kSuccess,
    kAccessDenied,          // outside the policy: nothing was touched
    kInvalidParameter,      // the buffer does not have the request's layout: nothing was touched
    kInvalidDeviceRequest,  // no such request
    kUnsuccessful,          // the system refused the mapping or the allocation
};

struct Completion {
    Status status;
    uint32_t bytesReturned;
};

/// What the driver read from the "$ASF" header in the F0000h segment when it was loaded.
struct BiosFacts {
    bool found = false;
    uint16_t smiPort = 0;                 // header offset 12
    uint32_t runtimeSegmentPhysical = 0;  // the real-mode segment at header offset 10, times 16
};

/// The first "$ASF" from offset 0, as the program's discovery finds it (positions 0 to 0xFFFA;
/// a header that does not fit in the segment counts as none).
BiosFacts findBiosFacts(const uint8_t* segment, uint32_t length);

/// One mapping into the caller's process.
struct Mapping {
    bool used = false;
    uint32_t physical = 0;
    uint32_t user = 0;
};

/// What one open handle holds: at most the two mappings and the one contiguous buffer.
struct HandleState {
    Mapping mappings[2];
    bool bufferHeld = false;
    uint32_t bufferLength = 0;
    uint32_t bufferUser = 0;
    uint32_t bufferPhysical = 0;
};

/// What the kernel part does once a request has passed its checks. Addresses are the caller's
/// user addresses and physical addresses; no kernel address crosses this interface.
class Hardware {
public:
    /// Maps the physical range into the calling process, read-write, not executable, below
    /// 2 GB; false when the system refuses.
    virtual bool mapIntoCaller(uint32_t physical, uint32_t length, uint32_t& user) = 0;
    virtual void unmapFromCaller(uint32_t user) = 0;
    /// Allocates physically contiguous, zeroed memory below `highest` and maps it into the
    /// calling process; false when the system refuses.
    virtual bool allocateContiguous(uint32_t length, uint32_t highest, uint32_t& user, uint32_t& physical) = 0;
    virtual void freeContiguous(uint32_t user) = 0;
    virtual uint8_t readPort(uint16_t port) = 0;
    virtual void writePort(uint16_t port, uint8_t value) = 0;
    /// Writes the value to the SMI command port with the buffer's physical address in EBX; the
    /// BIOS's answer is AX after the SMI.
    virtual uint16_t raiseSmi(uint16_t port, uint8_t value, uint32_t bufferPhysical) = 0;

protected:
    ~Hardware() = default;
};

/// One request on a handle. `fromOwner`: the request comes from the process that opened the
/// handle (only that process's address space holds the handle's mappings).
Completion dispatch(uint32_t code, uint8_t* buffer, uint32_t inputLength, uint32_t outputLength, bool fromOwner,
                    const BiosFacts& facts, HandleState& state, Hardware& hardware);

/// The handle's cleanup, in the owning process: unmaps its mappings and frees its buffer.
void releaseHandle(HandleState& state, Hardware& hardware);

}  // namespace halix
