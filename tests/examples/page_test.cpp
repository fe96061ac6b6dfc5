// xhc410(4) shows the example client verbatim: the code block of its
// EXAMPLES section, with the roff escapes undone, is the installed file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testutil.h"

namespace {

// The text a reader sees for one line of the block, or an error naming what
// roff would do with it otherwise.
std::string Unescape(const std::string& line, std::string& error)
{
    if (!line.empty() && (line[0] == '.' || line[0] == '\''))
        error = "a control line, which roff would take as a request: " + line;
    std::string unknown;
    const std::string text = testutil::Unroff(line, &unknown);
    if (!unknown.empty()) error = "an escape the block does not use: " + unknown + " in " + line;
    return text;
}

// The lines between .EX and .EE after ".SH EXAMPLES", unescaped.
std::string ExampleBlock(const std::string& page)
{
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line) && line != ".SH EXAMPLES") {
    }
    while (std::getline(in, line) && line != ".EX") {
        if (line.rfind(".SH", 0) == 0) ADD_FAILURE() << "no .EX block in EXAMPLES";
    }
    std::string block;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == ".EE") {
            ended = true;
            break;
        }
        std::string error;
        block += Unescape(line, error) + "\n";
        EXPECT_EQ("", error);
    }
    EXPECT_TRUE(ended) << "no .EE after the EXAMPLES block";
    return block;
}

TEST(ClientPage, ShowsTheClientVerbatim)
{
    const std::string source = testutil::ReadText(XHC_SOURCE_DIR "/examples/xhc410-client.c");
    ASSERT_NE("", source);
    EXPECT_EQ(source, ExampleBlock(testutil::ReadText(XHC_SOURCE_DIR "/man/xhc410.4")));
}

} // namespace
