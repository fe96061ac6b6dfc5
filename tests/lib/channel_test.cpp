// The driver channel: the node, the one request primitive, error translation.
#include <gtest/gtest.h>

#include <signal.h>

#include "emu_session.h"

using namespace libtest;

TEST(ConvertStatus, TranslatesDriverErrorNumbers)
{
    struct Row {
        unsigned long driverError;
        int status;
    } rows[] = {
        {0, 0},       {1117, -1},  {1, -1},     {6, -12},  {22, -17},
        {87, -15},    {122, -16},  {170, -14},  {1450, -1}, {35, -13},
        {21, -62},    {1169, -55}, {0xFFFFFFFFul, -1},      {2, -1},
        {1168, -1},   {36, -1},
    };
    for (const auto& row : rows) EXPECT_EQ(row.status, ConvertStatus(row.driverError)) << row.driverError;
}

using Channel = LibTest;

TEST_F(Channel, ClosedDescriptorMakesNoCallAndKeepsLastError)
{
    Start(OneController());
    g_lastError = 1234;
    uint32_t returned = 77;
    uint32_t word = kAddr;
    EXPECT_FALSE(CallDeviceIOControl(-1, IOCTL_XHC_OPEN_DEVICE, &word, 4, nullptr, 0, &returned,
                                     nullptr));
    EXPECT_EQ(1234u, g_lastError);
    EXPECT_EQ(77u, returned);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Channel, RefusalRecordsWhatIoctlReturnedAndSuccessKeepsIt)
{
    Start(OneController().Fault(Refusal("OPEN_DEVICE", 1, 1450)));
    g_lastError = 0;
    uint32_t word = kAddr, returned = 5;
    EXPECT_FALSE(CallDeviceIOControl(g_hDriver, IOCTL_XHC_OPEN_DEVICE, &word, 4, nullptr, 0,
                                     &returned, nullptr));
    EXPECT_EQ(1450u, g_lastError);
    EXPECT_EQ(5u, returned);
    EXPECT_TRUE(CallDeviceIOControl(g_hDriver, IOCTL_XHC_OPEN_DEVICE, &word, 4, nullptr, 0,
                                    &returned, nullptr));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(1450u, g_lastError);
    xhclib::g_DevAddr = kAddr; // opened behind the library's back: let the fixture close it
}

TEST_F(Channel, TerminateTwiceAndWithoutInitialize)
{
    EXPECT_EQ(0, xHcTerminate());
    EXPECT_EQ(-1, g_hDriver);
    g_bSROMInfo = true;
    Start(OneController());
    EXPECT_FALSE(g_bSROMInfo); // a successful initialisation clears it too
    g_bSROMInfo = true;
    EXPECT_EQ(0, xHcTerminate());
    EXPECT_EQ(-1, g_hDriver);
    EXPECT_FALSE(g_bSROMInfo);
    EXPECT_EQ(0, xHcTerminate());
    EXPECT_EQ(-1, g_hDriver);
    auto states = testutil::Select(Trace(), "STATE", "node");
    ASSERT_EQ(2u, states.size());
    EXPECT_EQ("node close", states[1].text);
}

TEST_F(Channel, MissingNodeGivesMinus32)
{
    for (const char* config : {"[emulator]\nnode = absent\n", ""}) {
        if (*config) {
            ConfigureText(config);
        } else {
            unsetenv("XHC410_EMU_CONFIG"); // no emulated node and no file of that name
        }
        g_bSROMInfo = true;
        EXPECT_EQ(-32, xHcInitialize());
        EXPECT_EQ(-1, g_hDriver);
        EXPECT_FALSE(g_bSROMInfo);
        EXPECT_EQ(-31, xHcFindDevice(0, 0, nullptr, 0, nullptr));
    }
}

TEST_F(Channel, RequestsAfterTerminateReportTheClosedNode)
{
    Start(OneController());
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    ASSERT_EQ(0, xHcTerminate()); // the controller stays recorded as open
    g_lastError = 0;              // a stale "success" must not be reported
    uint32_t count = 99, code = 99;
    EXPECT_EQ(-31, xHcGetWriteStatus(kAddr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(-31, xHcGetROMWriteResultCode(kAddr, &code));
    EXPECT_EQ(99u, code);
    EXPECT_EQ(-31, xHcSetExtROMAccessEnable(kAddr, 0));
    EXPECT_EQ(-31, xHcCloseDevice(kAddr));
}

// A caller's handler that does not ask for restarted calls.
void NoteOnly(int) {}

TEST_F(Channel, ARequestAnInterruptedDriverWaitFailedIsSentAgain)
{
    // Each of the three requests is interrupted once by a signal that reaches
    // a handler without SA_RESTART: the driver fails it with EINTR, having
    // done nothing, and the channel asks again.
    struct sigaction note = {}, saved = {};
    note.sa_handler = NoteOnly;
    ASSERT_EQ(0, sigaction(SIGUSR1, &note, &saved));
    Start(OneController()
              .Fault(testutil::InterruptingSignal("OPEN_DEVICE", 1, "SIGUSR1"))
              .Fault(testutil::InterruptingSignal("GET_SROM_ID", 1, "SIGUSR1"))
              .Fault(testutil::InterruptingSignal("CLOSE_DEVICE", 1, "SIGUSR1")));
    g_lastError = 0;
    EXPECT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    _XHC_SROM_INFO info = {};
    EXPECT_EQ(0, xHcDetectSerialROM(kAddr, &info));
    const uint32_t id = info.Parameter; // a packed field: compared by value
    EXPECT_EQ(0x00C22010u, id);
    EXPECT_EQ(0, xHcCloseDevice(kAddr));
    EXPECT_EQ(0u, g_lastError); // an interruption is no failure
    for (const char* name : {"OPEN_DEVICE", "GET_SROM_ID", "CLOSE_DEVICE"}) {
        const auto calls = Requests(name);
        ASSERT_EQ(2u, calls.size()) << name;
        EXPECT_FALSE(calls[0].ok) << name;
        EXPECT_TRUE(calls[1].ok) << name;
    }
    EXPECT_EQ(3u, testutil::StateLines(Trace(), "interrupted").size());
    sigaction(SIGUSR1, &saved, nullptr);
}
