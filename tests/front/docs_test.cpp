// The documents a user reads, checked against the program: the exit codes of
// the manual page, the README and the installed table agree row for row with
// the program's own table (code, stable name and meaning), and the pages and
// the changelog carry the version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "json_check.h"
#include "testutil.h"

namespace {

struct DocRow {
    long code = 0;
    long shell = 0;
    std::string name;
    std::string meaning;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(Trim(part));
    return parts;
}

// Reads a number, the whole text, or fails the test.
long Number(const std::string& text)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    EXPECT_TRUE(!text.empty() && *end == '\0') << "not a number: \"" << text << "\"";
    return v;
}

// The tbl table under .SH "EXIT STATUS": code, shell, name and meaning
// separated by '@', a meaning in a T{ ... T} block, the first row the column
// heads.
std::vector<DocRow> ManPageTable(const std::string& page)
{
    std::vector<std::string> lines = Lines(page);
    size_t i = 0;
    while (i < lines.size() && lines[i] != ".SH \"EXIT STATUS\"") ++i;
    while (i < lines.size() && lines[i] != ".TS") ++i;
    while (i < lines.size() && (lines[i].empty() || lines[i].back() != '.')) ++i; // options, formats
    std::vector<DocRow> rows;
    bool heads = true;
    for (++i; i < lines.size() && lines[i] != ".TE"; ++i) {
        if (lines[i] == "_") continue;
        std::vector<std::string> cells = Split(lines[i], '@');
        if (cells.size() != 4) {
            ADD_FAILURE() << "table row of " << cells.size() << " cells: " << lines[i];
            return rows;
        }
        if (cells[3] == "T{") {
            cells[3].clear();
            for (++i; i < lines.size() && lines[i] != "T}"; ++i)
                cells[3] += (cells[3].empty() ? "" : " ") + lines[i];
        }
        if (heads) {
            heads = false;
            continue;
        }
        rows.push_back({Number(testutil::Unroff(cells[0])), Number(testutil::Unroff(cells[1])),
                        testutil::Unroff(cells[2]), testutil::Unroff(cells[3])});
    }
    return rows;
}

// The first Markdown table after the heading line (from the start when the
// heading is empty): | code | shell | name | meaning |, after its heads and rule.
std::vector<DocRow> MarkdownTable(const std::string& text, const std::string& heading)
{
    std::vector<std::string> lines = Lines(text);
    size_t i = 0;
    if (!heading.empty()) {
        while (i < lines.size() && lines[i] != heading) ++i;
        if (i == lines.size()) ADD_FAILURE() << "no heading \"" << heading << "\"";
    }
    while (i < lines.size() && lines[i].rfind("|", 0) != 0) ++i;
    std::vector<DocRow> rows;
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; ++i) {
        std::vector<std::string> cells = Split(lines[i], '|'); // "" first: the line begins with '|'
        if (cells.size() != 5) {
            ADD_FAILURE() << "table row of " << cells.size() - 1 << " cells: " << lines[i];
            return rows;
        }
        rows.push_back({Number(cells[1]), Number(cells[2]), cells[3], cells[4]});
    }
    return rows;
}

TEST(ExitCodeDocs, AgreeWithTheProgramsTable)
{
    const struct {
        const char* document;
        std::vector<DocRow> rows;
    } kDocuments[] = {
        {"man/lx410FWxx.1", ManPageTable(testutil::ReadText(XHC_SOURCE_DIR "/man/lx410FWxx.1"))},
        {"README.md", MarkdownTable(testutil::ReadText(XHC_SOURCE_DIR "/README.md"), "## Exit codes")},
        {"exit-codes.md (installed)", MarkdownTable(testutil::ReadText(XHC_EXIT_CODES_DOC), "")},
    };
    constexpr size_t kCodes = sizeof g_ExitCodeTable / sizeof g_ExitCodeTable[0];
    for (const auto& doc : kDocuments) {
        SCOPED_TRACE(doc.document);
        ASSERT_EQ(kCodes, doc.rows.size());
        for (size_t i = 0; i < kCodes; ++i) {
            const ExitCodeInfo& want = g_ExitCodeTable[i];
            SCOPED_TRACE("row for exit code " + std::to_string(want.code));
            EXPECT_EQ(want.code, doc.rows[i].code);
            EXPECT_EQ(static_cast<unsigned char>(want.code), doc.rows[i].shell); // what $? shows
            EXPECT_EQ(want.name, doc.rows[i].name);
            EXPECT_EQ(want.meaning, doc.rows[i].meaning);
        }
    }
}

// The report's schema pairs each exit code with its name as the table does,
// and names no other; no two codes share a name.
TEST(ReportSchema, PairsEveryExitCodeWithTheTablesName)
{
    std::string error;
    const jsoncheck::Json schema =
        jsoncheck::Parse(testutil::ReadText(XHC_SOURCE_DIR "/schema/lx410fwxx-report.schema.json"), &error);
    ASSERT_EQ("", error);
    const jsoncheck::Json& result = schema["$defs"]["result"];
    const jsoncheck::Json& pairs = result["anyOf"];
    constexpr size_t kCodes = sizeof g_ExitCodeTable / sizeof g_ExitCodeTable[0];
    ASSERT_EQ(kCodes, pairs.items.size());
    ASSERT_EQ(kCodes, result["properties"]["exit_code"]["enum"].items.size());
    ASSERT_EQ(kCodes, result["properties"]["name"]["enum"].items.size());
    for (size_t i = 0; i < kCodes; ++i) {
        const ExitCodeInfo& want = g_ExitCodeTable[i];
        SCOPED_TRACE("exit code " + std::to_string(want.code));
        EXPECT_EQ(want.code, pairs[i]["properties"]["exit_code"]["const"].integer);
        EXPECT_EQ(want.name, pairs[i]["properties"]["name"]["const"].text);
        EXPECT_EQ(want.meaning, pairs[i]["description"].text);
        EXPECT_EQ(want.code, result["properties"]["exit_code"]["enum"][i].integer);
        EXPECT_EQ(want.name, result["properties"]["name"]["enum"][i].text);
        for (size_t j = 0; j < i; ++j) EXPECT_STRNE(g_ExitCodeTable[j].name, want.name);
    }
}

// "1.0" from the .TH line's source field "lx410FWxx 1.0".
std::string PageVersion(const std::string& page)
{
    for (const std::string& line : Lines(page))
        if (line.rfind(".TH ", 0) == 0) {
            size_t at = line.find("\"lx410FWxx ");
            if (at == std::string::npos) return "";
            size_t from = at + std::strlen("\"lx410FWxx ");
            return line.substr(from, line.find('"', from) - from);
        }
    return "";
}

// "1.0" from the first line "lx410fwxx (1.0) unstable; urgency=medium".
std::string ChangelogVersion(const std::string& changelog)
{
    size_t open = changelog.find('(');
    size_t close = changelog.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return changelog.substr(open + 1, close - open - 1);
}

TEST(PackageDocs, CarryTheProjectVersion)
{
    EXPECT_EQ(XHC_PROJECT_VERSION, PageVersion(testutil::ReadText(XHC_SOURCE_DIR "/man/lx410FWxx.1")));
    EXPECT_EQ(XHC_PROJECT_VERSION, PageVersion(testutil::ReadText(XHC_SOURCE_DIR "/man/xhc410emu.7")));
    EXPECT_EQ(XHC_PROJECT_VERSION, PageVersion(testutil::ReadText(XHC_SOURCE_DIR "/man/xhc410.4")));
    EXPECT_EQ(XHC_PROJECT_VERSION, PageVersion(testutil::ReadText(XHC_SOURCE_DIR "/man/xhc410emu-capture.1")));
    EXPECT_EQ(XHC_PROJECT_VERSION, ChangelogVersion(testutil::ReadText(XHC_SOURCE_DIR "/packaging/changelog")));
}

} // namespace
