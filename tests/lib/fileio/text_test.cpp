// Line cleaner, bounded number reader and counted case-insensitive compare.
#include <gtest/gtest.h>

#include <string>

#include "fileio.h"

namespace {

struct CleanCase {
    std::string in;
    std::string out;
};

TEST(ReplaceString, DropsBlanksControlsAndComments)
{
    // Blanks go from inside the text as well, and everything from the first ';' on is dropped.
    // Bytes above 0x7F stay, but 0x7F itself goes. The split literals end each hex escape before a
    // letter that would otherwise count as another hex digit.
    const CleanCase cases[] = {
        {"  [SubSystemID] ; board A\r\n", "[SubSystemID]"},
        {"; only a comment\n", ""},
        {"   \t \r\n", ""},
        {"", ""},
        {"0x10 33", "0x1033"},
        {"[Sub System ID]", "[SubSystemID]"},
        {"a\tb\x01" "c\x1f" "d\x7f" "e", "abcde"},
        {"\x80\xff;\x81", "\x80\xff"},
        {"12;34;56", "12"},
        {"x ;", "x"},
    };
    for (const CleanCase& c : cases) {
        // The cleaner rewrites its argument in place, so it gets a copy and c.in stays intact for
        // the messages.
        std::string buf = c.in;
        int len = ReplaceString(&buf[0]);
        // Goes through c_str() because buf keeps its old length; comparing buf itself would
        // include what is left behind the new terminator.
        EXPECT_EQ(std::string(buf.c_str()), c.out) << "input \"" << c.in << "\"";
        EXPECT_EQ(len, static_cast<int>(c.out.size())) << "input \"" << c.in << "\"";
    }
}

// value is what gets stored even when status is -1: "100" with kind 1 fails because it exceeds
// 0xFF, yet 0x100 is stored.
struct ValueCase {
    const char* text;
    int kind;
    int status;
    unsigned long value;
};

// Results that must be the same whatever the width of unsigned long.
TEST(Str2Val, Base16ByValueKind)
{
    // The sign applies modulo 2^32, and the range check of the kind comes after it: "-1" becomes
    // 0xFFFFFFFF, which kind 1 refuses and kind 2 accepts. Text without digits stores 0 with
    // status -1, which only the status tells apart from a real "0".
    const ValueCase cases[] = {
        {"FF", 1, 0, 0xFF},
        {"ff", 1, 0, 0xFF},
        {"100", 1, -1, 0x100},
        {"0", 1, 0, 0},
        {"00", 1, 0, 0},
        {"", 1, -1, 0},
        {"zz", 1, -1, 0},
        {"0x1F", 1, 0, 31},
        {"0X1f", 1, 0, 31},
        {"1F-22", 1, 0, 31},
        {"7x", 1, 0, 7},
        {"0x", 1, 0, 0},   // the "0" is read, the 'x' ends the number
        {"0xg", 1, 0, 0},
        {"+12", 1, 0, 0x12},
        {"-0", 1, 0, 0},
        {"-", 1, -1, 0},
        {"+-1", 1, -1, 0},
        {"  12", 1, 0, 0x12},
        {"-1", 1, -1, 0xFFFFFFFF},
        {"12345", 2, 0, 0x12345},
        {"FFFFFFFF", 2, 0, 0xFFFFFFFF},
        {"100000000", 2, 0, 0xFFFFFFFF},          // saturates
        {"123456789ABCDEF0123", 2, 0, 0xFFFFFFFF}, // saturates
        {"-1", 2, 0, 0xFFFFFFFF},
        {"-FFFFFFFF", 2, 0, 1},                    // negated modulo 2^32
        {"-0x10", 2, 0, 0xFFFFFFF0},
        {"-100000000", 2, 0, 0xFFFFFFFF},          // saturates before the sign applies
        {"zz", 2, -1, 0},
        {"FFFFFFFF", 3, 0, 0xFFFFFFFF},
        {"100000000", 4, 0, 0xFFFFFFFF},
        {"", 4, -1, 0},
    };
    for (const ValueCase& c : cases) {
        std::string buf = c.text;
        unsigned long value = 0xDEAD;
        EXPECT_EQ(Str2Val(&buf[0], c.kind, &value, 16), c.status) << "\"" << c.text << "\" kind " << c.kind;
        EXPECT_EQ(value, c.value) << "\"" << c.text << "\" kind " << c.kind;
    }
}

TEST(Str2Val, UnknownKindFailsWithoutStoring)
{
    // 0 and 5 lie just outside the kinds 1 to 4 used by the other tests.
    for (int kind : {0, 5, -1}) {
        char text[] = "12";
        unsigned long value = 0xDEAD;
        EXPECT_EQ(Str2Val(text, kind, &value, 16), -1) << "kind " << kind;
        // Unlike text without digits, which stores 0, an unknown kind leaves the output untouched.
        EXPECT_EQ(value, 0xDEADul) << "kind " << kind;
    }
}

TEST(Str2Val, OtherBasesFollowTheSameRules)
{
    // All rows run with kind 4, so only the base varies. Base 0 goes by the prefix: "0x1A" is 26,
    // and "017" is octal, 1 * 8 + 7 = 15. In base 10 the 'A' of "1A" ends the number at 1.
    const struct {
        const char* text;
        int base;
        int status;
        unsigned long value;
    } cases[] = {
        {"12", 10, 0, 12},
        {"1A", 10, 0, 1},
        {"0x1A", 0, 0, 26},
        {"017", 0, 0, 15},
        {"4294967296", 10, 0, 0xFFFFFFFF},
        {"12", 1, -1, 0}, // no such base: nothing is read
    };
    for (const auto& c : cases) {
        std::string buf = c.text;
        unsigned long value = 0xDEAD;
        EXPECT_EQ(Str2Val(&buf[0], 4, &value, c.base), c.status) << c.text << " base " << c.base;
        EXPECT_EQ(value, c.value) << c.text << " base " << c.base;
    }
}

struct CompareCase {
    const char* a;
    const char* b;
    int n;
    bool equal;
};

TEST(Stricmp, CountedCaseInsensitiveCompare)
{
    // n limits how many characters are compared, and a terminator within n counts. "[SubSystemID"
    // has 12 characters, so with n = 13 its terminator meets ']' and the strings differ, while
    // "[PSEL]1" equals "[PSEL]" for n = 6.
    const CompareCase cases[] = {
        {"[subsystemid]", "[SubSystemID]", 13, true},
        {"[SubSystemID", "[SubSystemID]", 13, false},
        {"[PSEL]1", "[PSEL]", 6, true},
        {"[PSEL]", "[PSEL]1", 7, false},
        {"abc", "abd", 2, true},
        {"abc", "abd", 3, false},
        {"abc", "ABC", 10, true}, // both end together before n
        {"ab", "abc", 10, false},
        {"x", "y", 0, true},
        {"", "", 5, true},
        {"\xC9", "\xE9", 1, false}, // no case folding above 0x7F
        {"\xE9", "\xE9", 1, true},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(STRICMP(c.a, c.b, c.n) == 0, c.equal) << "\"" << c.a << "\" \"" << c.b << "\" " << c.n;
}

TEST(Stricmp, SignFollowsTheFirstDifference)
{
    EXPECT_LT(STRICMP("abc", "abd", 3), 0);
    EXPECT_GT(STRICMP("abd", "ABC", 3), 0);
    EXPECT_GT(STRICMP("\xE9", "a", 1), 0); // a byte above 0x7F is not negative
    // The shorter string sorts first, as its terminator is lower than the 'c' it is compared with.
    EXPECT_LT(STRICMP("ab", "abc", 5), 0);
}

} // namespace
