// The request checks behind the C interface the kernel part calls: the checks' state lives in
// the kernel part's storage, and the Hardware the checks call goes back to the kernel part.
#include "driver/halix_bridge.h"

#include <new>

#include "driver/halix_policy.h"

namespace {

struct Checks {
    halix::BiosFacts facts;
    halix::HandleState state;
};
static_assert(sizeof(Checks) <= sizeof(HalixChecks::storage), "the kernel part's storage holds the checks' state");
static_assert(HALIX_SEGMENT_F000 == halix::kSegmentF000 && HALIX_SEGMENT_LENGTH == halix::kSegmentMapLength &&
                  HALIX_USER_ADDRESS_LIMIT == halix::kUserAddressLimit,
              "the kernel part maps what the checks allow");
static_assert(alignof(Checks) <= alignof(HalixChecks), "and is aligned for it");

Checks& checksOf(HalixChecks* storage) { return *std::launder(reinterpret_cast<Checks*>(storage->storage)); }

class BridgeHardware final : public halix::Hardware {
public:
    explicit BridgeHardware(void* kernel) : kernel_(kernel) {}
    bool mapIntoCaller(uint32_t physical, uint32_t length, uint32_t& user) override {
        return halix_kernel_map(kernel_, physical, length, &user) != 0;
    }
    void unmapFromCaller(uint32_t user) override { halix_kernel_unmap(kernel_, user); }
    bool allocateContiguous(uint32_t length, uint32_t highest, uint32_t& user, uint32_t& physical) override {
        return halix_kernel_allocate(kernel_, length, highest, &user, &physical) != 0;
    }
    void freeContiguous(uint32_t user) override { halix_kernel_free(kernel_, user); }
    uint8_t readPort(uint16_t port) override { return halix_kernel_read_port(port); }
    void writePort(uint16_t port, uint8_t value) override { halix_kernel_write_port(port, value); }
    uint16_t raiseSmi(uint16_t port, uint8_t value, uint32_t bufferPhysical) override {
        return halix_kernel_raise_smi(port, value, bufferPhysical);
    }

private:
    void* kernel_;  // not owned
};

}  // namespace

extern "C" void halix_checks_start(HalixChecks* storage, const uint8_t* segmentF000, uint32_t length) {
    Checks* checks = new (storage->storage) Checks{};
    checks->facts = halix::findBiosFacts(segmentF000, length);
}

extern "C" void halix_checks_open_handle(HalixChecks* storage) { checksOf(storage).state = halix::HandleState{}; }

extern "C" int halix_checks_dispatch(HalixChecks* storage, void* kernel, uint32_t code, uint8_t* buffer,
                                     uint32_t inputLength, uint32_t outputLength, int fromOwner,
                                     uint32_t* bytesReturned) {
    Checks& checks = checksOf(storage);
    BridgeHardware hardware(kernel);
    const halix::Completion done =
        halix::dispatch(code, buffer, inputLength, outputLength, fromOwner != 0, checks.facts, checks.state, hardware);
    *bytesReturned = done.bytesReturned;
    switch (done.status) {
    case halix::Status::kSuccess: return HALIX_SUCCESS;
    case halix::Status::kAccessDenied: return HALIX_ACCESS_DENIED;
    case halix::Status::kInvalidParameter: return HALIX_INVALID_PARAMETER;
    case halix::Status::kInvalidDeviceRequest: return HALIX_INVALID_DEVICE_REQUEST;
    default: return HALIX_UNSUCCESSFUL;
    }
}

extern "C" void halix_checks_release_handle(HalixChecks* storage, void* kernel) {
    BridgeHardware hardware(kernel);
    halix::releaseHandle(checksOf(storage).state, hardware);
}

// The checks' Hardware is abstract; no pure function is ever called through it.
extern "C" void __cxa_pure_virtual() { __builtin_trap(); }
