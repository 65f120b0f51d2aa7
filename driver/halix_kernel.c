/* The kernel part of the hardware access driver: the device object and its security, and the
   moves of bytes between the system and the request checks (halix_policy.cpp, through
   halix_bridge.h). Every decision is the checks'; this file opens, maps, allocates and touches
   ports only when they let a request through. */
#include <ntifs.h>

#include "driver/halix_bridge.h"

#ifndef HALIX_NAME
#error "HALIX_NAME (the service and device name, a wide string) is set by the build"
#endif

#define HALIX_POOL_TAG 0x584C4148u /* "HALX" */
#define HALIX_DEVICE_TYPE 0xFA00   /* the device type of the six control codes */

/* MmAllocateContiguousNodeMemory (Windows 8 on) gives memory that is never executable; older
   systems have MmAllocateContiguousMemorySpecifyCache only. */
typedef PVOID(NTAPI* ContiguousNodeAllocator)(SIZE_T, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, ULONG,
                                              ULONG);
#define HALIX_ANY_NODE 0x80000000u

/* The state of the one handle the device allows at a time. */
typedef struct DeviceContext {
    HalixChecks checks;
    LONG open;
    BOOLEAN released;
    PEPROCESS owner; /* the process that opened the handle: its address space holds the mappings */
    PFILE_OBJECT ownerFile;
    /* the contiguous buffer: its kernel address stays here, never in a reply */
    PVOID bufferKernel;
    SIZE_T bufferLength;
    BOOLEAN bufferFromNodeAllocator;
} DeviceContext;

static ContiguousNodeAllocator gNodeAllocator;
static UNICODE_STRING gLinkName;

/* A view of physical memory in the current process, below 2 GB (ZeroBits 1), not executable;
   the user address of `physical` comes back. */
static NTSTATUS mapPhysicalView(uint32_t physical, uint32_t length, ULONG protection, uint32_t* user) {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE section = NULL;
    LARGE_INTEGER offset;
    SIZE_T size;
    PVOID base = NULL;
    ULONG_PTR address;
    const uint32_t pageStart = physical & ~(uint32_t)(PAGE_SIZE - 1);
    NTSTATUS status;

    RtlInitUnicodeString(&name, L"\\Device\\PhysicalMemory");
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    status = ZwOpenSection(&section, SECTION_MAP_READ | SECTION_MAP_WRITE, &attributes);
    if (!NT_SUCCESS(status)) return status;
    offset.QuadPart = pageStart;
    size = (SIZE_T)length + (physical - pageStart);
    status = ZwMapViewOfSection(section, ZwCurrentProcess(), &base, 1, 0, &offset, &size, ViewUnmap, 0, protection);
    ZwClose(section);
    if (!NT_SUCCESS(status)) return status;
    address = (ULONG_PTR)base + (physical - pageStart);
    if (address >= HALIX_USER_ADDRESS_LIMIT) {
        ZwUnmapViewOfSection(ZwCurrentProcess(), base);
        return STATUS_CONFLICTING_ADDRESSES;
    }
    *user = (uint32_t)address;
    return STATUS_SUCCESS;
}

int halix_kernel_map(void* kernel, uint32_t physical, uint32_t length, uint32_t* user) {
    (void)kernel;
    /* the BIOS's memory is not cached: the BIOS sees what the program wrote at once */
    return NT_SUCCESS(mapPhysicalView(physical, length, PAGE_READWRITE | PAGE_NOCACHE, user));
}

void halix_kernel_unmap(void* kernel, uint32_t user) {
    (void)kernel;
    if (user != 0) ZwUnmapViewOfSection(ZwCurrentProcess(), (PVOID)((ULONG_PTR)user & ~(ULONG_PTR)(PAGE_SIZE - 1)));
}

void halix_kernel_free(void* kernel, uint32_t user) {
    DeviceContext* context = (DeviceContext*)kernel;
    halix_kernel_unmap(kernel, user);
    if (!context->bufferKernel) return;
    if (context->bufferFromNodeAllocator)
        MmFreeContiguousMemory(context->bufferKernel);
    else
        MmFreeContiguousMemorySpecifyCache(context->bufferKernel, context->bufferLength, MmCached);
    context->bufferKernel = NULL;
    context->bufferLength = 0;
}

int halix_kernel_allocate(void* kernel, uint32_t length, uint32_t highest, uint32_t* user, uint32_t* physical) {
    DeviceContext* context = (DeviceContext*)kernel;
    PHYSICAL_ADDRESS lowest, highestAddress, boundary, address;
    PVOID memory;
    lowest.QuadPart = 0;
    boundary.QuadPart = 0;
    highestAddress.QuadPart = highest;
    if (gNodeAllocator) {
        memory = gNodeAllocator(length, lowest, highestAddress, boundary, PAGE_READWRITE, HALIX_ANY_NODE);
        context->bufferFromNodeAllocator = TRUE;
    } else {
        memory = MmAllocateContiguousMemorySpecifyCache(length, lowest, highestAddress, boundary, MmCached);
        context->bufferFromNodeAllocator = FALSE;
    }
    if (!memory) return 0;
    RtlZeroMemory(memory, length);
    context->bufferKernel = memory;
    context->bufferLength = length;
    address = MmGetPhysicalAddress(memory);
    *user = 0;
    *physical = (uint32_t)address.QuadPart;
    if ((ULONGLONG)address.QuadPart > highest) {
        halix_kernel_free(kernel, 0);
        return 0;
    }
    /* the same pages, cached as the allocation is, in the caller's process */
    if (!NT_SUCCESS(mapPhysicalView(*physical, length, PAGE_READWRITE, user))) {
        halix_kernel_free(kernel, 0);
        return 0;
    }
    return 1;
}

uint8_t halix_kernel_read_port(uint16_t port) { return __inbyte(port); }

void halix_kernel_write_port(uint16_t port, uint8_t value) { __outbyte(port, value); }

uint16_t halix_kernel_raise_smi(uint16_t port, uint8_t value, uint32_t bufferPhysical) {
    /* AL the value, EBX the buffer's physical address, DX the SMI command port; the BIOS answers
       in AX (0: success). A BIOS that does not answer leaves AX = the value, which is never 0
       for a request of the program. */
    unsigned long eax = value;
    unsigned long ebx = bufferPhysical;
    __asm__ __volatile__("outb %%al, %%dx" : "+a"(eax), "+b"(ebx) : "d"(port) : "memory", "cc");
    return (uint16_t)eax;
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static DeviceContext* contextOf(PDEVICE_OBJECT device) { return (DeviceContext*)device->DeviceExtension; }

/* The handle's mappings and buffer go, in the address space of the process that holds them. */
static void releaseInOwner(DeviceContext* context) {
    if (context->released) return;
    context->released = TRUE;
    if (context->owner && context->owner != PsGetCurrentProcess()) {
        KAPC_STATE apc;
        KeStackAttachProcess((PKPROCESS)context->owner, &apc);
        halix_checks_release_handle(&context->checks, context);
        KeUnstackDetachProcess(&apc);
    } else {
        halix_checks_release_handle(&context->checks, context);
    }
    if (context->owner) ObDereferenceObject(context->owner);
    context->owner = NULL;
}

static NTSTATUS NTAPI onCreate(PDEVICE_OBJECT device, PIRP irp) {
    DeviceContext* context = contextOf(device);
    /* one handle at a time */
    if (InterlockedCompareExchange(&context->open, 1, 0) != 0) return complete(irp, STATUS_ACCESS_DENIED, 0);
    context->owner = PsGetCurrentProcess();
    ObReferenceObject(context->owner);
    context->ownerFile = IoGetCurrentIrpStackLocation(irp)->FileObject;
    context->released = FALSE;
    halix_checks_open_handle(&context->checks);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI onCleanup(PDEVICE_OBJECT device, PIRP irp) {
    DeviceContext* context = contextOf(device);
    if (context->open && IoGetCurrentIrpStackLocation(irp)->FileObject == context->ownerFile) releaseInOwner(context);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI onClose(PDEVICE_OBJECT device, PIRP irp) {
    DeviceContext* context = contextOf(device);
    if (context->open && IoGetCurrentIrpStackLocation(irp)->FileObject == context->ownerFile) {
        releaseInOwner(context); /* for a system that sent no cleanup */
        context->ownerFile = NULL;
        InterlockedExchange(&context->open, 0);
    }
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI onDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    DeviceContext* context = contextOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const int fromOwner = context->open && !context->released && stack->FileObject == context->ownerFile &&
                          PsGetCurrentProcess() == context->owner;
    uint32_t returned = 0;
    NTSTATUS status;
    switch (halix_checks_dispatch(&context->checks, context, stack->Parameters.DeviceIoControl.IoControlCode,
                                  (uint8_t*)irp->AssociatedIrp.SystemBuffer,
                                  stack->Parameters.DeviceIoControl.InputBufferLength,
                                  stack->Parameters.DeviceIoControl.OutputBufferLength, fromOwner, &returned)) {
    case HALIX_SUCCESS: status = STATUS_SUCCESS; break;
    case HALIX_ACCESS_DENIED: status = STATUS_ACCESS_DENIED; break;
    case HALIX_INVALID_PARAMETER: status = STATUS_INVALID_PARAMETER; break;
    case HALIX_INVALID_DEVICE_REQUEST: status = STATUS_INVALID_DEVICE_REQUEST; break;
    default: status = STATUS_UNSUCCESSFUL; break;
    }
    return complete(irp, status, NT_SUCCESS(status) ? returned : 0);
}

static NTSTATUS NTAPI onOther(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* "$ASF" in the F0000h segment as the BIOS left it when the driver was loaded. */
static void readBiosFacts(DeviceContext* context) {
    PHYSICAL_ADDRESS address;
    uint8_t* segment;
    address.QuadPart = HALIX_SEGMENT_F000;
    segment = (uint8_t*)MmMapIoSpace(address, HALIX_SEGMENT_LENGTH, MmNonCached);
    /* without the segment there is no "$ASF": only F0000h maps and only the CMOS ports answer */
    halix_checks_start(&context->checks, segment, segment ? HALIX_SEGMENT_LENGTH : 0);
    if (segment) MmUnmapIoSpace(segment, HALIX_SEGMENT_LENGTH);
}

/* S-1-5-18 (SYSTEM) and S-1-5-32-544 (Administrators), built in place. */
typedef struct WellKnownSid {
    UCHAR revision;
    UCHAR subAuthorityCount;
    UCHAR authority[6];
    ULONG subAuthority[2];
} WellKnownSid;

/* The device's security: SYSTEM and Administrators all access, nobody else anything. */
#define HALIX_DEVICE_SDDL L"D:P(A;;GA;;;SY)(A;;GA;;;BA)"

/* The one ACE form the driver's SDDL uses, "(A;;GA;;;SY)" or "(A;;GA;;;BA)": the SID it
   grants all access to, or NULL for anything else. */
static const WellKnownSid* sddlAce(const WCHAR* text, const WellKnownSid* system, const WellKnownSid* administrators) {
    static const WCHAR prefix[] = L"(A;;GA;;;";
    ULONG i;
    for (i = 0; prefix[i] != 0; ++i)
        if (text[i] != prefix[i]) return NULL;
    if (text[i + 2] != L')') return NULL;
    if (text[i] == L'S' && text[i + 1] == L'Y') return system;
    if (text[i] == L'B' && text[i + 1] == L'A') return administrators;
    return NULL;
}

/* IoCreateDeviceSecure as the DDK gives it: the device created with the security descriptor
   of the SDDL string applied while it is still initialising, so that nobody opens it before.
   The routine lives in a static library of the DDK that the cross toolchain does not have;
   this one takes a protected DACL of "(A;;GA;;;SY)" and "(A;;GA;;;BA)" ACEs, and refuses any
   other string rather than create a device it cannot secure. */
static NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING deviceName,
                                     DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive,
                                     PCUNICODE_STRING sddl, LPCGUID classGuid, PDEVICE_OBJECT* deviceObject) {
    WellKnownSid system = {1, 1, {0, 0, 0, 0, 0, 5}, {18, 0}};
    WellKnownSid administrators = {1, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};
    const WellKnownSid* granted[4];
    ULONG count = 0, at, length, aclSize, i;
    const WCHAR* text;
    PACL acl;
    SECURITY_DESCRIPTOR descriptor;
    HANDLE handle = NULL;
    NTSTATUS status;
    (void)classGuid;
    *deviceObject = NULL;
    if (!sddl || !sddl->Buffer) return STATUS_INVALID_PARAMETER;
    text = sddl->Buffer;
    length = sddl->Length / sizeof(WCHAR);
    if (length < 3 || text[0] != L'D' || text[1] != L':' || text[2] != L'P') return STATUS_INVALID_PARAMETER;
    for (at = 3; at < length; at += 12) {
        const WellKnownSid* sid = at + 12 <= length && count < 4 ? sddlAce(text + at, &system, &administrators) : NULL;
        if (!sid) return STATUS_INVALID_PARAMETER;
        granted[count++] = sid;
    }
    if (count == 0) return STATUS_INVALID_PARAMETER;

    aclSize = sizeof(ACL);
    for (i = 0; i < count; ++i) aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(ULONG) + RtlLengthSid((PSID)granted[i]);
    /* the new device stays DO_DEVICE_INITIALIZING, which no open gets past, until DriverEntry
       clears it after the protected DACL below is on it; if the DACL cannot be set, the device
       is deleted before anyone could open it */
    status = IoCreateDevice(driver, extensionSize, deviceName, deviceType, characteristics, exclusive, deviceObject);
    if (!NT_SUCCESS(status)) return status;
    acl = (PACL)ExAllocatePoolWithTag(PagedPool, aclSize, HALIX_POOL_TAG);
    status = acl ? RtlCreateAcl(acl, aclSize, ACL_REVISION) : STATUS_INSUFFICIENT_RESOURCES;
    /* GA on a device is the file object's all access */
    for (i = 0; i < count && NT_SUCCESS(status); ++i)
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, (PSID)granted[i]);
    if (NT_SUCCESS(status)) status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
    if (NT_SUCCESS(status)) {
        descriptor.Control |= SE_DACL_PROTECTED;
        status = ObOpenObjectByPointer(*deviceObject, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
    }
    if (NT_SUCCESS(status)) {
        status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
        ZwClose(handle);
    }
    if (acl) ExFreePoolWithTag(acl, HALIX_POOL_TAG);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(*deviceObject);
        *deviceObject = NULL;
    }
    return status;
}

static VOID NTAPI onUnload(PDRIVER_OBJECT driver) {
    IoDeleteSymbolicLink(&gLinkName);
    if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING routine, deviceName, sddl;
    PDEVICE_OBJECT device = NULL;
    NTSTATUS status;
    int major;
    (void)registryPath;

    RtlInitUnicodeString(&routine, L"MmAllocateContiguousNodeMemory");
    gNodeAllocator = (ContiguousNodeAllocator)MmGetSystemRoutineAddress(&routine);
    RtlInitUnicodeString(&deviceName, L"\\Device\\" HALIX_NAME);
    RtlInitUnicodeString(&gLinkName, L"\\DosDevices\\Global\\" HALIX_NAME);
    RtlInitUnicodeString(&sddl, HALIX_DEVICE_SDDL);

    /* exclusive: the system itself refuses a second handle too; SYSTEM and Administrators only */
    status = IoCreateDeviceSecure(driver, sizeof(DeviceContext), &deviceName, HALIX_DEVICE_TYPE, FILE_DEVICE_SECURE_OPEN,
                                  TRUE, &sddl, NULL, &device);
    if (!NT_SUCCESS(status)) return status;
    RtlZeroMemory(device->DeviceExtension, sizeof(DeviceContext));
    readBiosFacts(contextOf(device));
    status = IoCreateSymbolicLink(&gLinkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    for (major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) driver->MajorFunction[major] = onOther;
    driver->MajorFunction[IRP_MJ_CREATE] = onCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = onCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = onClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = onDeviceControl;
    driver->DriverUnload = onUnload;
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
