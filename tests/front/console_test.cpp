// The last line Print keeps for the report: the last whole line that holds
// more than blanks, of a progress line its last form, and nothing while no
// line is kept.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "console.h"

namespace {

// The line kept after printing text, and what was printed.
std::string KeptAfter(const std::string& text, std::string* printed = nullptr)
{
    KeepPrintedLines(true);
    ForgetPrintedLines();
    const std::string out = CaptureStdout([&] { Print("%s", text.c_str()); });
    if (printed) *printed = out;
    const std::string kept = LastPrintedLine();
    KeepPrintedLines(false);
    return kept;
}

TEST(Console, KeepsTheLastLinePrinted)
{
    const struct {
        const char* what;
        std::string text;
        std::string kept;
    } kRows[] = {
        {"a message", "Erase complete\n", "Erase complete"},
        {"the last of several", "Write complete\nVerify complete\n", "Verify complete"},
        {"a line not yet ended does not count", "Dump complete\nRead Serial ROM....  0% ", "Dump complete"},
        {"a progress line, as it was left", "Read Serial ROM....  0% \rRead Serial ROM....  100% \n",
         "Read Serial ROM....  100% "},
        {"blank lines do not count", "ERROR::Verify mismatch!\n\n     \n", "ERROR::Verify mismatch!"},
        {"leading blanks stay", "     FW Version : None\n", "     FW Version : None"},
        {"a long line is cut", std::string(2000, 'x') + "\n", std::string(kMaxKeptLine, 'x')},
        {"nothing printed", "", ""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        std::string printed;
        EXPECT_EQ(row.kept, KeptAfter(row.text, &printed));
        EXPECT_EQ(row.text, printed); // printed as ever
    }
}

TEST(Console, KeepsNothingUnlessAsked)
{
    KeepPrintedLines(true);
    ForgetPrintedLines();
    CaptureStdout([] { Print("kept %d\n", 1); });
    KeepPrintedLines(false);
    CaptureStdout([] { Print("not kept\n"); });
    EXPECT_STREQ("kept 1", LastPrintedLine());
    ForgetPrintedLines();
    EXPECT_STREQ("", LastPrintedLine());
}

} // namespace
