// A test client of the loaded hardware access driver under Wine: installs the driver as a
// kernel service, opens its device and checks that every request outside the policy and every
// malformed buffer is refused with its own error, and that the device still answers after.
//   halix_probe check  DRIVER.SYS NAME    the refusals, then the service goes
//   halix_probe cycles DRIVER.SYS NAME N  N loads and unloads
//   halix_probe absent NAME               exit 0 when no service of that name exists
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/halix_requests.h"

namespace {

using Bytes = std::vector<unsigned char>;
int failures = 0;

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Service {
    SC_HANDLE manager = nullptr;
    std::string name;
    ~Service() {
        if (manager) CloseServiceHandle(manager);
    }
};

bool serviceExists(SC_HANDLE manager, const std::string& name) {
    SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (!s) return false;
    CloseServiceHandle(s);
    return true;
}

bool install(SC_HANDLE manager, const std::string& path, const std::string& name) {
    SC_HANDLE s = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    if (!s) {
        fail("CreateService " + name + ": error " + std::to_string(GetLastError()));
        return false;
    }
    // a service manager that is still starting its own services answers 1055 or 1053 for a
    // while; Wine unloads a stopped driver in its own process after the stop's answer, so the
    // next load may find the device name still taken for a moment (31)
    bool started = false;
    int taken = 0;
    for (int attempt = 0; attempt < 60 && !started; ++attempt) {
        started = StartServiceA(s, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        const DWORD error = GetLastError();
        if (started) break;
        if (error == ERROR_GEN_FAILURE && ++taken <= 8) {
            Sleep(250);
            continue;
        }
        if (error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_SERVICE_REQUEST_TIMEOUT) break;
        Sleep(1000);
    }
    if (!started) fail("StartService " + name + ": error " + std::to_string(GetLastError()));
    CloseServiceHandle(s);
    return started;
}

bool remove(SC_HANDLE manager, const std::string& name) {
    SC_HANDLE s = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (!s) return false;
    SERVICE_STATUS status{};
    ControlService(s, SERVICE_CONTROL_STOP, &status);
    bool deleted = DeleteService(s);
    CloseServiceHandle(s);
    for (int i = 0; i < 4096 && serviceExists(manager, name); ++i) Sleep(1);
    return deleted && !serviceExists(manager, name);
}

HANDLE openDevice(const std::string& name) {
    return CreateFileA(("\\\\.\\Global\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Sends the buffer; the Win32 error of a refusal, 0 on success.
DWORD send(HANDLE device, std::uint32_t code, Bytes& buffer, DWORD* returned = nullptr) {
    DWORD count = 0;
    const DWORD size = static_cast<DWORD>(buffer.size());
    BOOL ok = DeviceIoControl(device, code, buffer.empty() ? nullptr : buffer.data(), size,
                              buffer.empty() ? nullptr : buffer.data(), size, &count, nullptr);
    if (returned) *returned = count;
    return ok ? 0 : GetLastError();
}

Bytes mapRequest(std::uint32_t physical, std::uint32_t length) {
    Bytes b(halix::kMapRequestSize, 0);
    put32(b, halix::kMapLength, length);
    put32(b, halix::kMapPhysical, physical);
    return b;
}
Bytes allocRecord(std::uint32_t length) {
    Bytes b(halix::kBufferRecordSize, 0);
    put32(b, halix::kBufferLength, length);
    put32(b, halix::kBufferHighest, 0x1FFFFFFF);
    b[halix::kBufferMarker] = 1;
    return b;
}
Bytes portRequest(std::uint32_t port, std::uint32_t width = 1) {
    Bytes b(halix::kPortRequestSize, 0);
    put32(b, halix::kPortNumber, port);
    put32(b, halix::kPortWidth, width);
    return b;
}
Bytes smiRequest(std::uint32_t port, std::uint32_t physical) {
    Bytes b(halix::kSmiRequestSize, 0);
    put32(b, halix::kPortNumber, port);
    put32(b, halix::kPortWidth, 1);
    b[halix::kPortValue] = 0x26;
    put32(b, halix::kSmiBuffer, physical);
    return b;
}
Bytes resized(Bytes b, std::size_t size) {
    b.resize(size, 0);
    return b;
}

struct Case {
    const char* name;
    std::uint32_t code;
    Bytes buffer;
    DWORD error;
};

std::vector<Case> cases() {
    constexpr DWORD denied = ERROR_ACCESS_DENIED, invalid = ERROR_INVALID_PARAMETER,
                    unknown = ERROR_INVALID_FUNCTION, refusedBySystem = ERROR_GEN_FAILURE;
    using namespace halix;
    return {
        // what the policy allows, and the system here (Wine maps no physical memory) refuses
        {"map F0000h (the system maps nothing)", kCodeMapPhysicalMemory, mapRequest(0xF0000, 0xFFFF), refusedBySystem},
        {"alloc 1 KB (the system allocates nothing)", kCodeAllocContiguousBuffer, allocRecord(1024), refusedBySystem},
        // policy refusals
        {"map beside F0000h", kCodeMapPhysicalMemory, mapRequest(0xEFFFF, 0xFFFF), denied},
        {"map one byte more", kCodeMapPhysicalMemory, mapRequest(0xF0000, 0x10000), denied},
        {"map the flash part", kCodeMapPhysicalMemory, mapRequest(0xFFF00000, 0xFFFF), denied},
        {"map physical 0", kCodeMapPhysicalMemory, mapRequest(0, 0xFFFF), denied},
        {"alloc above the bound", kCodeAllocContiguousBuffer, allocRecord(kMaxContiguousBuffer + 1), denied},
        {"free with none held", kCodeFreeContiguousBuffer, allocRecord(1024), denied},
        {"read port 0x72", kCodeReadPortByte, portRequest(0x72), denied},
        {"read port 0xCF8", kCodeReadPortByte, portRequest(0xCF8), denied},
        {"read port 0xB2 (no \"$ASF\" here)", kCodeReadPortByte, portRequest(0xB2), denied},
        {"write port 0xCF9", kCodeWritePortByte, portRequest(0xCF9), denied},
        {"write port 0xB2 (no \"$ASF\" here)", kCodeWritePortByte, portRequest(0xB2), denied},
        {"smi without a buffer", kCodeRaiseSmi, smiRequest(0xB2, 0x100000), denied},
        {"smi on a CMOS port", kCodeRaiseSmi, smiRequest(0x70, 0x100000), denied},
        // malformed buffers
        {"map short", kCodeMapPhysicalMemory, resized(mapRequest(0xF0000, 0xFFFF), 19), invalid},
        {"map long", kCodeMapPhysicalMemory, resized(mapRequest(0xF0000, 0xFFFF), 21), invalid},
        {"map no buffer", kCodeMapPhysicalMemory, Bytes{}, invalid},
        {"alloc short", kCodeAllocContiguousBuffer, resized(allocRecord(1024), 24), invalid},
        {"alloc long", kCodeAllocContiguousBuffer, resized(allocRecord(1024), 26), invalid},
        {"alloc length 0", kCodeAllocContiguousBuffer, allocRecord(0), invalid},
        {"free short", kCodeFreeContiguousBuffer, resized(allocRecord(1024), 24), invalid},
        {"read short", kCodeReadPortByte, resized(portRequest(0x71), 15), invalid},
        {"read long", kCodeReadPortByte, resized(portRequest(0x71), 17), invalid},
        {"read width 2", kCodeReadPortByte, portRequest(0x71, 2), invalid},
        {"write short", kCodeWritePortByte, resized(portRequest(0x70), 15), invalid},
        {"write width 4", kCodeWritePortByte, portRequest(0x70, 4), invalid},
        {"smi short", kCodeRaiseSmi, resized(smiRequest(0xB2, 0x100000), 29), invalid},
        {"smi long", kCodeRaiseSmi, resized(smiRequest(0xB2, 0x100000), 31), invalid},
        // codes the driver does not serve
        {"code 0xFA002EEC", 0xFA002EEC, Bytes(16, 0), unknown},
        {"code 0xFA002EFC", 0xFA002EFC, Bytes(30, 0), unknown},
        {"9x code 7", 7, portRequest(0x71), unknown},
    };
}

/// A service name of this run's own: the device keeps the driver's name, and a service an
/// earlier run left marked for deletion does not block this one.
std::string serviceName(const std::string& device) { return device + "T" + std::to_string(GetCurrentProcessId()); }

int check(const std::string& path, const std::string& deviceName) {
    const std::string name = serviceName(deviceName);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        fail("OpenSCManager: error " + std::to_string(GetLastError()));
        return 1;
    }
    remove(manager, name);
    if (install(manager, path, name)) {
        HANDLE device = openDevice(deviceName);
        if (device == INVALID_HANDLE_VALUE) {
            fail("the device " + deviceName + " does not open: error " + std::to_string(GetLastError()));
        } else {
            // one handle at a time
            HANDLE second = openDevice(deviceName);
            if (second != INVALID_HANDLE_VALUE) {
                // Wine hands out the handle although the driver refused its opening: then
                // every request on it is refused, one the first handle may make included
                Bytes map = mapRequest(0xF0000, 0xFFFF);
                const DWORD error = send(second, halix::kCodeMapPhysicalMemory, map);
                if (error != ERROR_ACCESS_DENIED)
                    fail("a second handle opened and its request ended with " + std::to_string(error) + ", not 5");
                else
                    std::printf("ok: a second handle's request -> 5 (the handle itself was handed out)\n");
                CloseHandle(second);
            } else if (GetLastError() != ERROR_ACCESS_DENIED) {
                fail("a second handle: error " + std::to_string(GetLastError()) + ", expected 5");
            }
            for (int round = 0; round < 2; ++round) {  // the second round: the device still answers
                for (Case& c : cases()) {
                    Bytes buffer = c.buffer;
                    DWORD returned = 99;
                    const DWORD error = send(device, c.code, buffer, &returned);
                    if (error != c.error)
                        fail(std::string(c.name) + ": error " + std::to_string(error) + ", expected " +
                             std::to_string(c.error));
                    else if (buffer != c.buffer)
                        fail(std::string(c.name) + ": the refused request's buffer came back changed");
                    else if (round == 0)
                        std::printf("ok: %s -> %lu\n", c.name, static_cast<unsigned long>(error));
                }
            }
            CloseHandle(device);
            // the handle is gone: the device opens again
            HANDLE again = openDevice(deviceName);
            if (again == INVALID_HANDLE_VALUE)
                fail("the device does not open again after its handle closed: error " + std::to_string(GetLastError()));
            else
                CloseHandle(again);
        }
    }
    if (!remove(manager, name)) fail("the service " + name + " was not removed");
    CloseServiceHandle(manager);
    return failures == 0 ? 0 : 1;
}

int cycles(const std::string& path, const std::string& deviceName, int count) {
    const std::string name = serviceName(deviceName);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return 1;
    remove(manager, name);
    for (int i = 0; i < count && failures == 0; ++i) {
        if (!install(manager, path, name)) break;
        HANDLE device = openDevice(deviceName);
        if (device == INVALID_HANDLE_VALUE) {
            fail("cycle " + std::to_string(i) + ": the device does not open: error " + std::to_string(GetLastError()));
        } else {
            Bytes request = portRequest(0xCF9);
            if (send(device, halix::kCodeWritePortByte, request) != ERROR_ACCESS_DENIED)
                fail("cycle " + std::to_string(i) + ": the device does not answer");
            CloseHandle(device);
        }
        if (!remove(manager, name)) fail("cycle " + std::to_string(i) + ": the service was not removed");
    }
    HANDLE leftover = openDevice(deviceName);
    if (leftover != INVALID_HANDLE_VALUE) {
        fail("the device still opens after the last unload");
        CloseHandle(leftover);
    }
    CloseServiceHandle(manager);
    if (failures == 0) std::printf("ok: %d loads and unloads\n", count);
    return failures == 0 ? 0 : 1;
}

int absent(const std::string& name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 2;
    // a service marked for deletion is still registered (its name cannot be installed again);
    // one whose last handle was just closed may take a moment to go
    auto registered = [&] { return serviceExists(manager, name) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE; };
    bool exists = registered();
    for (int i = 0; i < 50 && exists; ++i) {
        Sleep(100);
        exists = registered();
    }
    CloseServiceHandle(manager);
    if (exists) std::printf("the service %s is registered\n", name.c_str());
    return exists ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 4) return check(argv[2], argv[3]);
    if (mode == "cycles" && argc == 5) return cycles(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "absent" && argc == 3) return absent(argv[2]);
    std::fprintf(stderr, "usage: halix_probe check DRIVER.SYS NAME | cycles DRIVER.SYS NAME N | absent NAME\n");
    return 2;
}
