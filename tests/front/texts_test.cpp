// Help texts, the status translation and the result log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "expected_help.h"
#include "log.h"
#include "lx410FWxx.h"
#include "testutil.h"

namespace {

// Checks the printed help and the log lines character by character, and the table that turns
// library statuses into exit codes. The help tests first put a program name in the global that
// Usage prints, then compare captured standard output with the expected text. The log tests write
// to a scratch directory and read the file back after closing it. The log is one global handle
// that refuses a second open, so each test must leave it closed.
void SetAppName(const char* name) { std::snprintf(g_AppName, sizeof g_AppName, "%s", name); }

TEST(Help, FullHelpByteForByte)
{
    SetAppName("./util");
    EXPECT_EQ(expected_help::Full("./util"), CaptureStdout([] { Usage(0, 1); }));
}

TEST(Help, ShortHelpByteForByte)
{
    SetAppName("/opt/bin/lx410FWxx");
    EXPECT_EQ(expected_help::Short("/opt/bin/lx410FWxx"), CaptureStdout([] { Usage(0, 0); }));
}

TEST(Help, FirstArgumentLeavesOutTheSynopsis)
{
    SetAppName("./util");
    std::string out = CaptureStdout([] { Usage(1, 0); });
    EXPECT_EQ("Serial ROM Utility for TZ4410(Revision 2 & 3) & TZ4420(Revision 2)\n"
              "Usage::\n"
              "\n"
              "Example::\n"
              "\t>./util /srom 0 /write K2xxxxxx.MEM CFG_410.INI\n"
              "\t>./util /srom 0 /write K2xxxxxx.MEM CFG_420.INI\n",
              out);
}

TEST(StatusTranslation, LibraryStatusesToExitCodes)
{
    // The last rows include gaps between listed numbers, such as -52 between -51 and -53. They
    // give -1 and not 0, so an unlisted status does not end the program as a success.
    const struct {
        int status, exitCode;
    } rows[] = {
        {0, 0},     {-1, -1},   {-11, -6},  {-12, -1},  {-13, -1},  {-14, -1},  {-15, -1},
        {-16, -2},  {-17, -5},  {-21, -5},  {-22, -5},  {-31, -1},  {-32, -1},  {-33, -1},
        {-34, -1},  {-41, -7},  {-42, -12}, {-43, -7},  {-44, -10}, {-45, -7},  {-46, -11},
        {-51, -15}, {-53, -15}, {-54, -15}, {-55, -17},
        // Not in the table.
        {-52, -1},  {-47, -1},  {-48, -1},  {-62, -1},  {1, -1},    {-2, -1},   {-100, -1},
    };
    for (const auto& row : rows) EXPECT_EQ(row.exitCode, ConvertStatus(row.status)) << row.status;
}

TEST(ResultLog, LineFormsAppendToTheFile)
{
    testutil::TempDir dir;
    const std::string path = dir / "log.txt";
    ASSERT_EQ(0, OpenLogFile(path.c_str()));
    // The address word has the bus in its high byte, the device in bits 7 to 3 and the function in
    // bits 2 to 0, so 0x0400 prints as 04:00:00.
    EXPECT_EQ(0, LogWrite("./util /srom 0 /erase\n", 0x0400, 0));
    CloseLogFile();
    EXPECT_EQ(nullptr, g_LogFile);
    // Opened a second time to show that the earlier line survives: opening must append, not
    // truncate.
    ASSERT_EQ(0, OpenLogFile(path.c_str()));
    // 0xFFFF stands for no controller and prints as dashes, not as FF:1F:07.
    EXPECT_EQ(0, LogWrite("./util\n", 0xFFFF, -6));
    EXPECT_EQ(0, LogWrite("./util /srom 9 /dump x\n", 0xFFF9, -17)); // bus FF, device 1F, function 1
    CloseLogFile();
    EXPECT_EQ("[04:00:00][Return = 0]./util /srom 0 /erase\n"
              "[--:--:--][Return = -6]./util\n"
              "[FF:1F:01][Return = -17]./util /srom 9 /dump x\n",
              testutil::ReadText(path));
}

TEST(ResultLog, FailuresAndTheirMessages)
{
    testutil::TempDir dir;
    EXPECT_EQ(-13, LogWrite("x\n", 0, 0)); // nothing open
    const std::string bad = dir / "missing/log.txt";
    std::string out = CaptureStdout([&] { EXPECT_EQ(-13, OpenLogFile(bad.c_str())); });
    EXPECT_EQ("Log file open error: " + bad + "(a+) (-1)\n", out);
    EXPECT_EQ(nullptr, g_LogFile);

    const std::string good = dir / "log.txt";
    ASSERT_EQ(0, OpenLogFile(good.c_str()));
    // The same path is refused too: what counts is that a log is open, not which one.
    out = CaptureStdout([&] { EXPECT_EQ(-13, OpenLogFile(good.c_str())); });
    EXPECT_EQ("Other log file already opened!\n", out);
    CloseLogFile();
    CloseLogFile(); // a second close does nothing
    EXPECT_EQ(nullptr, g_LogFile);
}

} // namespace
