/* Between the driver's C kernel part (the DDK headers are C) and its request checks (C++):
   the checks' state in storage the kernel part holds, and what each side calls of the other. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* what the kernel part needs of the request layouts (halix_requests.h holds them all) */
#define HALIX_SEGMENT_F000 0xF0000u
#define HALIX_SEGMENT_LENGTH 0xFFFFu
#define HALIX_USER_ADDRESS_LIMIT 0x80000000u

/* how a request ends */
enum { HALIX_SUCCESS, HALIX_ACCESS_DENIED, HALIX_INVALID_PARAMETER, HALIX_INVALID_DEVICE_REQUEST, HALIX_UNSUCCESSFUL };

/* the checks' state: what "$ASF" names and what the one open handle holds */
typedef struct HalixChecks {
    uint64_t storage[16];
} HalixChecks;

/* the checks, called by the kernel part; `kernel` comes back in every call below */
void halix_checks_start(HalixChecks* checks, const uint8_t* segmentF000, uint32_t length);
void halix_checks_open_handle(HalixChecks* checks);
int halix_checks_dispatch(HalixChecks* checks, void* kernel, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                          uint32_t outputLength, int fromOwner, uint32_t* bytesReturned);
void halix_checks_release_handle(HalixChecks* checks, void* kernel);

/* what the kernel part does once the checks let a request through */
int halix_kernel_map(void* kernel, uint32_t physical, uint32_t length, uint32_t* user);
void halix_kernel_unmap(void* kernel, uint32_t user);
int halix_kernel_allocate(void* kernel, uint32_t length, uint32_t highest, uint32_t* user, uint32_t* physical);
void halix_kernel_free(void* kernel, uint32_t user);
uint8_t halix_kernel_read_port(uint16_t port);
void halix_kernel_write_port(uint16_t port, uint8_t value);
uint16_t halix_kernel_raise_smi(uint16_t port, uint8_t value, uint32_t bufferPhysical);

#ifdef __cplusplus
}
#endif
