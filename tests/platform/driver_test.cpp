// Driver installation: the driver choice, the service sequence against the fake service
// manager, the driver file from the image slots, unloading, and the two error paths.
#include "platform/driver.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/exit_path.h"
#include "core/output.h"
#include "support/run_fixture.h"

namespace platform {
namespace {

/// The driver under test serves the hardware: no simulated board stands behind the session.
struct RunFixture : testing_support::RunFixture {
    // Inside this namespace the plain name RunFixture means this struct, which hides its base of
    // the same name. Clearing the board in the constructor means every test body starts without
    // one, so a non-null session.hardware later on can only have come from openHardwareBackend.
    RunFixture() { useBoard(nullptr); }
};

/// The calls that touch the driver's service or device, in order.
std::vector<std::string> driverCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> kept;
    // No prefix in the list begins another one, so a call is kept at most once and the order of
    // the log is preserved. Calls outside the list, such as "IsWow64Process", drop out, which lets
    // the tests compare whole sequences exactly.
    for (const std::string& call : calls)
        for (const char* prefix : {"OpenService ", "ControlService", "DeleteService", "CreateService", "StartService",
                                   "CreateFile", "CloseHandle", "DeleteFile"})
            if (call.starts_with(prefix)) kept.push_back(call);
    return kept;
}

// The rows cover three decisions. Platform 1 takes the VxD and has no service name. On platform 2
// a 64-bit build, or a 32-bit one that finds itself under WOW64, takes HALIXW64, and anything else
// takes HALIXSYS. The "Global" part of the device path appears from major version 5 on, so NT 4
// goes without it.
TEST(DriverChoice, FileServiceAndDevicePathPerWindows) {
    struct Case {
        const char* name;
        std::uint32_t platformId;
        std::uint32_t major;
        bool build64;
        // Empty stands for a system that lacks IsWow64Process. The 64-bit row leaves it empty as
        // well, because its answer must not depend on that function.
        std::optional<bool> wow64;
        DriverChoice expected;
    };
    const Case cases[] = {
        {"NT 64-bit", 2, 10, true, std::nullopt, {"HALIXW64.SYS", "HALIXW64", "\\\\.\\Global\\HALIXW64"}},
        {"32-bit build under WOW64", 2, 6, false, true, {"HALIXW64.SYS", "HALIXW64", "\\\\.\\Global\\HALIXW64"}},
        {"NT 32-bit", 2, 5, false, false, {"HALIXSYS.SYS", "HALIXSYS", "\\\\.\\Global\\HALIXSYS"}},
        {"kernel32 without IsWow64Process", 2, 5, false, std::nullopt,
         {"HALIXSYS.SYS", "HALIXSYS", "\\\\.\\Global\\HALIXSYS"}},
        {"NT 4", 2, 4, false, std::nullopt, {"HALIXSYS.SYS", "HALIXSYS", "\\\\.\\HALIXSYS"}},
        {"Windows 9x", 1, 4, false, std::nullopt, {"HALIXVXD.VXD", "", "\\\\.\\HALIXVXD.VXD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.system.version = {c.platformId, c.major, 0};
        f.system.wow64 = c.wow64;
        // The build's bitness is a field of the session and not fixed at compile time, so one test
        // program covers both variants.
        f.session.driver.build64 = c.build64;
        ASSERT_TRUE(openHardwareBackend(f.session));
        EXPECT_EQ(f.session.driver.choice, c.expected);
        EXPECT_EQ(f.session.windows.isNtPlatform, c.platformId == 2);
        // the 64-bit build never asks
        EXPECT_EQ(std::count(f.system.calls.begin(), f.system.calls.end(), "IsWow64Process"), c.build64 ? 0 : 1);
        std::vector<std::string> calls = driverCalls(f.system.calls);
        std::string open = c.platformId == 2 ? "CreateFile " + c.expected.devicePath
                                             : "CreateFile VxD " + c.expected.devicePath;
        // Opening the device has to be the last step on both platforms: on NT the device can be
        // reached only once its service has been started.
        EXPECT_EQ(calls.back(), open);
        if (c.platformId != 2) {
            EXPECT_EQ(calls.size(), 1u);  // the 9x driver has no service
        }
    }
}

TEST(OpenHardwareBackend, LeftoverServiceIsStoppedAndRemovedBeforeTheNewOne) {
    RunFixture f;
    f.session.driver.build64 = true;  // the names below are the 64-bit build's
    // The leftover has a different directory from the one the new service gets. That makes the
    // path check at the end of the test meaningful: it passes only if the old entry was replaced
    // and not merely started again.
    f.system.services["HALIXW64"] = {"C:\\OLD\\HALIXW64.SYS", true};
    ASSERT_TRUE(openHardwareBackend(f.session));
    // The whole vector is compared, so an added, missing or reordered call fails. Stopping and
    // deleting each open the service anew, and creation comes only after an open has shown that
    // the old name is free. Starting opens the service once more, and the device follows last.
    EXPECT_EQ(driverCalls(f.system.calls), (std::vector<std::string>{
                                               "OpenService HALIXW64",
                                               "ControlService STOP HALIXW64",
                                               "OpenService HALIXW64",
                                               "DeleteService HALIXW64",
                                               "OpenService HALIXW64",  // gone: the removal took effect
                                               "OpenService HALIXW64",  // the second removal finds nothing
                                               "CreateService HALIXW64 C:\\WORK\\HALIXW64.SYS",
                                               "OpenService HALIXW64",
                                               "StartService HALIXW64",
                                               "CreateFile \\\\.\\Global\\HALIXW64",
                                           }));
    EXPECT_EQ(f.system.services.at("HALIXW64").path, "C:\\WORK\\HALIXW64.SYS");
    // only the device handle stays open, and the session reaches the hardware through it
    EXPECT_EQ(f.system.openHandles.size(), 1u);
    // The session's hardware pointer borrows the object that session.driver owns, so it is valid
    // only while that object lives.
    EXPECT_EQ(f.session.hardware, f.session.driver.halix.get());
}

TEST(RemoveService, WaitsForTheRemovalAtMost4096Times) {
    // A value of 3 keeps the deleted service visible for three more checks, and -1 keeps it
    // visible for good, so that only the limit on the number of checks ends the wait.
    for (int lingers : {3, -1}) {
        SCOPED_TRACE(lingers);
        RunFixture f;
        f.system.services["HALIXSYS"] = {"C:\\WORK\\HALIXSYS.SYS"};
        f.system.serviceLingers = lingers;
        // The result is true even for the service that never disappears. It tells that the
        // deletion was accepted, not that the name is free again.
        EXPECT_TRUE(RemoveService(f.system, "HALIXSYS"));
        auto opens = std::count(f.system.calls.begin(), f.system.calls.end(), "OpenService HALIXSYS");
        // With 3 the count is 1 + 3 + 1 = 5: one open to delete, three that still find the service
        // and one that finds it gone. With -1 the single open to delete is followed by the full
        // kServiceRemovalChecks.
        EXPECT_EQ(opens, lingers < 0 ? 1 + kServiceRemovalChecks : 1 + lingers + 1);
        EXPECT_TRUE(f.system.openHandles.empty());
    }
}

// The steps share one fake service manager and build on each other: the second install fails
// because of the first, and the second start finds the service running. Reordering the lines
// changes the expected results.
TEST(ServiceHelpers, ResultsOfTheServiceManager) {
    RunFixture f;
    EXPECT_FALSE(RemoveService(f.system, "HALIXSYS"));  // no such service
    EXPECT_FALSE(StopService(f.system, "HALIXSYS"));
    EXPECT_TRUE(InstallService(f.system, "HALIXSYS", "C:\\WORK\\HALIXSYS.SYS"));
    EXPECT_FALSE(InstallService(f.system, "HALIXSYS", "C:\\WORK\\HALIXSYS.SYS"));  // exists already
    EXPECT_TRUE(StartDriverService(f.system, "HALIXSYS"));
    EXPECT_TRUE(StartDriverService(f.system, "HALIXSYS"));  // already running counts as started
    EXPECT_TRUE(StopService(f.system, "HALIXSYS"));
    f.system.failing.insert("OpenSCManager");
    EXPECT_FALSE(StartDriverService(f.system, "HALIXSYS"));
    // Checked once at the end, this covers the failing paths above as well: a helper that returned
    // early without closing its service or manager handle would leave an entry here.
    EXPECT_TRUE(f.system.openHandles.empty());
}

TEST(OpenHardwareBackend, DeviceThatDoesNotOpenFailsTheLoad) {
    // creation and start failures are not reported themselves: they show as the device failing
    for (const char* failing : {"CreateFile", "StartService", "CreateService", "OpenSCManager"}) {
        SCOPED_TRACE(failing);
        RunFixture f;
        f.system.failing.insert(failing);
        EXPECT_FALSE(openHardwareBackend(f.session));
        EXPECT_FALSE(f.session.driver.device);
        EXPECT_EQ(f.session.hardware, nullptr);
        EXPECT_TRUE(closeHardwareBackend(f.session));  // no handle: nothing to undo
    }
    // The 9x driver has no service, so opening the device is the one step that can be made to fail
    // on this platform.
    RunFixture vxd;
    vxd.system.version.platformId = 1;
    vxd.system.failing.insert("CreateFile");
    EXPECT_FALSE(openHardwareBackend(vxd.session));
}

TEST(OpenHardwareBackend, DeleteAfterLoadRemovesTheDriverFile) {
    struct Case {
        std::uint32_t platformId;
        bool deleteAfterLoad;
        const char* file;
    };
    // The second row is the control: with the option off the file must survive. The last row also
    // shows that the platform outranks the bitness, since build64 is set there too and the VxD is
    // still the file that goes.
    const Case cases[] = {
        {2, true, "C:\\WORK\\HALIXW64.SYS"},
        {2, false, "C:\\WORK\\HALIXW64.SYS"},
        {1, true, "C:\\WORK\\HALIXVXD.VXD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RunFixture f;
        f.session.driver.build64 = true;  // the names below are the 64-bit build's
        f.system.version.platformId = c.platformId;
        f.system.currentDir = "C:\\WORK\\";  // a trailing backslash is not doubled
        // The file is put in place beforehand, so its absence afterwards can only come from the
        // deletion after loading.
        f.system.files[c.file] = {1, 2, 3};
        f.session.driver.deleteAfterLoad = c.deleteAfterLoad;
        ASSERT_TRUE(openHardwareBackend(f.session));
        EXPECT_EQ(f.system.files.contains(c.file), !c.deleteAfterLoad);
    }
}

TEST(CloseHardwareBackend, ClosesTheDeviceAndRemovesTheService) {
    struct Case {
        const char* name;
        std::uint32_t platformId;
        const char* failing;
        bool result;
        std::vector<std::string> calls;
    };
    // The device handle is closed before the service is stopped, and the final OpenService is the
    // check that the deletion took effect. In the row where DeleteService fails that check is
    // missing, because there is no removal to wait for.
    const std::vector<std::string> nt = {"CloseHandle", "OpenService HALIXW64", "ControlService STOP HALIXW64",
                                         "OpenService HALIXW64", "DeleteService HALIXW64", "OpenService HALIXW64"};
    const Case cases[] = {
        {"NT", 2, "", true, nt},
        {"NT, the service cannot be deleted", 2, "DeleteService", false,
         {"CloseHandle", "OpenService HALIXW64", "ControlService STOP HALIXW64", "OpenService HALIXW64",
          "DeleteService HALIXW64"}},
        {"9x", 1, "", true, {"CloseHandle"}},
        {"9x, the handle does not close", 1, "CloseHandle", false, {"CloseHandle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.session.driver.build64 = true;  // the names below are the 64-bit build's
        f.system.version.platformId = c.platformId;
        ASSERT_TRUE(openHardwareBackend(f.session));
        // The log is cleared and the failure armed only after the successful open. Otherwise the
        // installation's own calls would appear in the comparison, or the injected failure could
        // hit them.
        f.system.calls.clear();
        f.system.failing.insert(c.failing);
        EXPECT_EQ(closeHardwareBackend(f.session), c.result);
        EXPECT_EQ(driverCalls(f.system.calls), c.calls);
        // The session is reset in the failing rows too: the return value reports the trouble, but
        // no device and no hardware pointer remain for later code to use.
        EXPECT_FALSE(f.session.driver.device);
        EXPECT_EQ(f.session.hardware, nullptr);
        EXPECT_TRUE(f.system.openHandles.empty());
    }
}

/// A 64-bit session without a board whose driver file start-up wrote from the executable's
/// record into a directory of its own, to be deleted after the load; the directory.
std::string withWrittenDriver(RunFixture& f) {
    f.useBoard(nullptr);
    f.session.driver.build64 = true;
    const std::string directory = "C:\\TEMP\\ORBWIN7_0\\";
    f.system.directories.insert(directory);
    f.system.files[directory + "HALIXW64.SYS"] = {1, 2, 3};
    f.session.driver.driverDirectory = directory;
    f.session.driver.deleteAfterLoad = true;
    return directory;
}

TEST(CloseHardwareBackend, AServiceThisRunInstalledGoesAlsoWhenTheDeviceNeverOpened) {
    struct Case {
        const char* name;
        const char* failing;  // what keeps the device from opening
    };
    const Case cases[] = {
        {"the driver does not start", "StartService"},
        {"the device does not open", "CreateFile"},
        {"the service cannot be created", "CreateService"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        const std::string directory = withWrittenDriver(f);
        f.system.failing.insert(c.failing);
        EXPECT_FALSE(openHardwareBackend(f.session));
        EXPECT_TRUE(closeHardwareBackend(f.session));
        EXPECT_FALSE(f.system.services.contains("HALIXW64"));
        EXPECT_FALSE(f.system.files.contains(directory + "HALIXW64.SYS"));
        EXPECT_FALSE(f.system.directories.contains(directory));
        EXPECT_TRUE(f.system.openHandles.empty());
    }
}

TEST(OpenHardwareBackend, ADeviceThatDoesNotOpenGetsTheWholeInstallOnceMoreASecondLater) {
    struct Case {
        const char* name;
        int failedOpens;
        bool opened;
    };
    const Case cases[] = {{"the second sequence opens it", 1, true}, {"neither does", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        const std::string directory = withWrittenDriver(f);
        f.system.failingTimes["CreateFile"] = c.failedOpens;
        EXPECT_EQ(openHardwareBackend(f.session), c.opened);
        const auto starts = std::count_if(f.system.calls.begin(), f.system.calls.end(),
                                          [](const std::string& call) { return call.starts_with("StartService "); });
        EXPECT_EQ(starts, 2);
        EXPECT_GE(f.system.clockMs, 1000u) << "no second between the two";
        EXPECT_TRUE(closeHardwareBackend(f.session));
        EXPECT_FALSE(f.system.services.contains("HALIXW64"));
        EXPECT_FALSE(f.system.directories.contains(directory));
    }
}

TEST(CloseHardwareBackend, ADriverFileTheSystemHeldAfterTheLoadGoesWithTheService) {
    RunFixture f;
    const std::string directory = withWrittenDriver(f);
    f.system.failing.insert("DeleteFile");  // the loaded driver's file is still in use
    ASSERT_TRUE(openHardwareBackend(f.session));
    EXPECT_TRUE(f.system.files.contains(directory + "HALIXW64.SYS"));
    f.system.failing.erase("DeleteFile");
    EXPECT_TRUE(closeHardwareBackend(f.session));
    EXPECT_FALSE(f.system.files.contains(directory + "HALIXW64.SYS"));
    EXPECT_FALSE(f.system.directories.contains(directory));
    EXPECT_FALSE(f.system.services.contains("HALIXW64"));
}

TEST(CloseHardwareBackend, ADriverFileInTheCurrentDirectoryStaysWhenTheDeviceNeverOpened) {
    RunFixture f;
    f.useBoard(nullptr);
    f.session.driver.build64 = true;
    f.system.files["C:\\WORK\\HALIXW64.SYS"] = {1, 2, 3};  // the user's own copy
    f.system.failing.insert("StartService");
    EXPECT_FALSE(openHardwareBackend(f.session));
    EXPECT_TRUE(closeHardwareBackend(f.session));
    EXPECT_FALSE(f.system.services.contains("HALIXW64"));
    EXPECT_TRUE(f.system.files.contains("C:\\WORK\\HALIXW64.SYS"));
}

TEST(StartDriverService, TriesAgainWhileTheServiceDatabaseIsLockedOrTheDriverAnswersLate) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> errors;
        bool started;
        std::size_t starts;
    };
    const Case cases[] = {
        {"locked twice", {1055, 1055}, true, 3},
        {"locked for a minute", std::vector<std::uint32_t>(60, 1055), true, 61},
        {"locked for longer", std::vector<std::uint32_t>(61, 1055), false, 61},
        {"a late answer, then running", {1053, 1056}, true, 2},
        {"another error is not tried again", {1058, 0}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        os::Handle manager = f.system.openServiceManager();
        ASSERT_TRUE(static_cast<bool>(f.system.createKernelDriverService(manager, "HALIXW64", "C:\\HALIXW64.SYS")));
        f.system.startErrors = c.errors;
        f.system.calls.clear();
        EXPECT_EQ(StartDriverService(f.system, "HALIXW64"), c.started);
        EXPECT_EQ(std::count(f.system.calls.begin(), f.system.calls.end(), "StartService HALIXW64"),
                  static_cast<std::ptrdiff_t>(c.starts));
        // a start the fake answered with an error of the list did not start the service itself
        EXPECT_EQ(f.system.services["HALIXW64"].running, c.started && c.errors.back() != 1056);
    }
}

TEST(DriverCandidates, WindowsAndCurrentDirectoryThenEveryPathEntry) {
    struct Case {
        std::optional<std::string> path;
        std::vector<std::string> expected;
    };
    // Empty entries are skipped wherever they stand, and a backslash is added only where it is
    // missing. "C:\A;;C:\B" therefore gives two directories, and ";C:\A\;" gives one with a single
    // backslash at its end.
    const Case cases[] = {
        {"C:\\A;;C:\\B", {"C:\\Windows\\", "C:\\WORK\\", "C:\\A\\", "C:\\B\\"}},
        {";C:\\A\\;", {"C:\\Windows\\", "C:\\WORK\\", "C:\\A\\"}},
        {std::nullopt, {"C:\\Windows\\", "C:\\WORK\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("(no PATH)"));
        RunFixture f;
        if (c.path) f.system.environment["PATH"] = *c.path;
        EXPECT_EQ(driverCandidateDirectories(f.system), c.expected);
    }
}

/// A slot area with an image in each slot, the byte value telling the slots apart.
std::vector<std::uint8_t> filledSlots(std::uint32_t nt32Length = 100) {
    std::vector<std::uint8_t> area(kDriverSlotStride * kDriverSlotCount, 0);
    const std::string_view tags[] = {kSlotTagNt32, kSlotTagNt64, kSlotTagWin9x};
    const std::uint32_t lengths[] = {nt32Length, 200, 300};
    for (std::size_t slot = 0; slot < 3; ++slot) {
        std::uint8_t* base = area.data() + slot * kDriverSlotStride;
        std::copy(tags[slot].begin(), tags[slot].end(), base);
        // The length is stored with its low byte first, directly after the four tag bytes: 200
        // becomes C8 00 00 00.
        for (int i = 0; i < 4; ++i) base[4 + i] = static_cast<std::uint8_t>(lengths[slot] >> (8 * i));
        // The header keeps the length as given, but the fill stops at the slot's room. A test can
        // thus ask for a length of 0xFFFFFFFF without writing into the next slot.
        std::fill_n(base + kDriverSlotHeader, std::min<std::size_t>(lengths[slot], kDriverSlotRoom),
                    static_cast<std::uint8_t>(0xA0 + slot));
    }
    return area;
}

TEST(DriverSlots, TheNormalBuildCarriesThreeEmptySlots) {
    std::span<const std::uint8_t> area = builtInDriverSlots();
    // Sizes and offsets are spelled out as numbers instead of the constants, so a change to the
    // slot layout fails here and cannot pass by changing both sides.
    ASSERT_EQ(area.size(), 3u * 20480u);
    EXPECT_EQ(std::string(area.begin(), area.begin() + 4), "#IOD");
    EXPECT_EQ(std::string(area.begin() + 20480, area.begin() + 20484), "#MMD");
    EXPECT_EQ(std::string(area.begin() + 40960, area.begin() + 40964), "#WWD");
    EXPECT_FALSE(allDriverSlotsFilled(area));
    // so the driver file is expected in the current directory, and nothing is written
    RunFixture f;
    f.session.driver.build64 = true;  // the names below are the 64-bit build's
    ASSERT_TRUE(openHardwareBackend(f.session));
    EXPECT_TRUE(f.system.files.empty());
    EXPECT_EQ(f.system.services.at("HALIXW64").path, "C:\\WORK\\HALIXW64.SYS");
}

TEST(DriverSlots, ImagesAndMalformedLengths) {
    std::vector<std::uint8_t> area = filledSlots();
    EXPECT_TRUE(allDriverSlotsFilled(area));
    EXPECT_EQ(driverSlotImage(area, kSlotTagNt64).size(), 200u);
    EXPECT_EQ(driverSlotImage(area, kSlotTagWin9x)[0], 0xA2);
    EXPECT_TRUE(driverSlotImage(area, "#XYZ").empty());
    // a length beyond the slot's room is no image
    for (std::uint32_t length : {std::uint32_t{20464}, std::uint32_t{20465}, std::uint32_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> odd = filledSlots(length);
        // A slot of 20480 bytes minus its 16-byte header leaves 20464. That length is still an
        // image, while one byte more makes the slot count as empty and is not cut down to fit.
        EXPECT_EQ(driverSlotImage(odd, kSlotTagNt32).size(), length == 20464 ? 20464u : 0u);
    }
    // The slot holds a 100-byte image behind its header, which cannot fit into a 100-byte area, so
    // a cut-off area yields no image.
    EXPECT_TRUE(driverSlotImage(std::span(area).first(100), kSlotTagNt32).empty());
}

TEST(WriteDriverFromSlots, FirstWritableCandidateBecomesTheDriverDirectory) {
    RunFixture f;
    f.session.driver.build64 = true;  // the names below are the 64-bit build's
    std::vector<std::uint8_t> area = filledSlots();
    f.session.driver.driverSlots = area;
    f.system.environment["PATH"] = "C:\\A;;C:\\B";
    f.system.readOnlyDirectories = {"C:\\Windows\\", "C:\\WORK\\"};
    ASSERT_TRUE(openHardwareBackend(f.session));
    EXPECT_EQ(f.session.driver.driverDirectory, "C:\\A\\");
    ASSERT_TRUE(f.system.files.contains("C:\\A\\HALIXW64.SYS"));
    // The 64-bit image is the second slot, hence 200 bytes of 0xA1. The bytes prove that the image
    // was picked by the driver choice and not by its position.
    EXPECT_EQ(f.system.files.at("C:\\A\\HALIXW64.SYS"), std::vector<std::uint8_t>(200, 0xA1));
    EXPECT_EQ(f.system.services.at("HALIXW64").path, "C:\\A\\HALIXW64.SYS");

    // no writable candidate: the directory is cleared and the current directory is used
    RunFixture g;
    g.session.driver.driverSlots = area;
    // A directory from an earlier attempt must not survive a failed one, or the service would be
    // created with a path where no file was written. No PATH is set here, so the two read-only
    // directories are the only candidates.
    g.session.driver.driverDirectory = "C:\\STALE\\";
    g.session.driver.build64 = false;
    g.system.readOnlyDirectories = {"C:\\Windows\\", "C:\\WORK\\"};
    ASSERT_TRUE(openHardwareBackend(g.session));
    EXPECT_EQ(g.session.driver.driverDirectory, "");
    EXPECT_EQ(g.system.services.at("HALIXSYS").path, "C:\\WORK\\HALIXSYS.SYS");
}

TEST(DriverStage, DeviceThatDoesNotOpenEndsStage1WithError17) {
    RunFixture f;
    f.system.failing.insert("CreateFile");
    EXPECT_EQ(f.run({"ORBWIN.EXE", "BIOS.ROM"}), 17);
    // A second session prints just the banner, which gives the expected text in front of the error
    // without repeating the banner's wording here.
    RunFixture banner;
    core::printBanner(banner.session);
    EXPECT_EQ(f.system.console, banner.system.console + "\n- Error: Loading driver\n<Press Any Key....>\n");
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(std::uint32_t{17}));
}

TEST(DriverStage, DriverThatCannotBeUnloadedAddsTheSecondErrorLine) {
    RunFixture f;
    ASSERT_TRUE(openHardwareBackend(f.session));
    // Armed after the open, so the driver is loaded and only its removal fails. The run must still
    // end with 30, the error that started the exit: the unloading error adds lines to the console
    // but replaces neither the exit value nor the recorded ErrorCode.
    f.system.failing.insert("DeleteService");
    EXPECT_EQ(f.exitValueOf([&] { app::failWith(f.session, 30); }), 30);
    EXPECT_EQ(f.system.console,
              "- Error: Problem opening file for reading\n"
              "- Warning: Unable to unload driver\n"
              "- Error: Unloading driver\n"
              "<Press Any Key....>\n");
    EXPECT_EQ(f.record("ErrorCode"), os::FakeSystem::RegistryValue(std::uint32_t{30}));
}

}  // namespace
}  // namespace platform
