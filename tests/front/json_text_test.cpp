// The JSON text of a record: one line, strings escaped, and bytes that are
// not UTF-8 replaced by U+FFFD once for each maximal ill-formed part.
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

namespace {

// The length is passed along, so a NUL inside bytes doesn't end the string. No data at all reads
// as empty text, which no row expects.
std::string Quoted(const std::string& bytes)
{
    JsonText j;
    String(j, bytes.data(), bytes.size());
    return j.data ? j.data : "";
}

TEST(JsonText, StringsAreEscapedAndMadeUtf8)
{
    const struct {
        const char* what;
        std::string bytes;
        std::string json;
    } kRows[] = {
        {"plain", "K2026.mem", "\"K2026.mem\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control bytes and DEL", std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000a\\u0009\\u001f\x7f\""},
        {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"a byte that begins nothing", "a\xff" "b", "\"a\\ufffdb\""},
        {"a lone continuation byte", "\x80", "\"\\ufffd\""},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"a sequence cut short is one replacement", "\xe2\x82" "A", "\"\\ufffdA\""},
        {"cut short by the end", "\xf0\x9f\x98", "\"\\ufffd\""},
        {"cut short by another lead byte", "\xe2\xe2\x82\xac", "\"\\ufffd\xe2\x82\xac\""},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.json, Quoted(row.bytes));
    }
}

TEST(JsonText, ARecordIsOneLine)
{
    // Items of an array need Next before each one, the first included, whereas the Member calls
    // need none. Key is followed by whatever makes up the value, here an array and then an empty
    // object.
    JsonText j;
    Open(j, "{");
    MemberString(j, "name", "a\nb");
    MemberNumber(j, "code", -8);
    MemberBool(j, "dry_run", false);
    MemberNull(j, "image");
    Key(j, "arguments");
    Open(j, "[");
    Next(j);
    String(j, "/srom");
    Next(j);
    String(j, "0");
    Close(j, "]");
    Key(j, "empty");
    Open(j, "{");
    Close(j, "}");
    Close(j, "}");
    // Stops the test here, since the comparison below reads the text through this pointer.
    ASSERT_NE(nullptr, j.data);
    EXPECT_STREQ("{\"name\":\"a\\u000ab\",\"code\":-8,\"dry_run\":false,\"image\":null,"
                 "\"arguments\":[\"/srom\",\"0\"],\"empty\":{}}",
                 j.data);
}

} // namespace
