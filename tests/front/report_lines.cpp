/*
 * Reads a report file back as parsed JSON values and reports what is wrong through gtest instead
 * of returning it. ReportLines splits the text at newlines, parses each piece and validates it
 * against the schema that ReportSchema loads, so a caller gets the lines even when some are
 * broken.
 */
#include "report_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "testutil.h"

namespace e2e {

const jsoncheck::Json& ReportSchema()
{
    // Loaded on first use and kept, so the file is read and a syntax error in it reported once per
    // process.
    static const jsoncheck::Json schema = [] {
        std::string error;
        jsoncheck::Json parsed =
            jsoncheck::Parse(testutil::ReadText(XHC_SOURCE_DIR "/schema/lx410fwxx-report.schema.json"), &error);
        EXPECT_EQ("", error) << "the schema";
        return parsed;
    }();
    return schema;
}

std::vector<jsoncheck::Json> ReportLines(const std::string& path)
{
    std::vector<jsoncheck::Json> lines;
    const std::string text = testutil::ReadText(path);
    if (!text.empty() && text.back() != '\n') ADD_FAILURE() << path << ": the last line has no newline";
    if (const char* records = std::getenv("XHC_REPORT_RECORDS")) {
        // Opened for appending, so records of many calls gather in one file.
        const int fd = ::open(records, O_WRONLY | O_APPEND | O_CREAT, 0644);
        EXPECT_TRUE(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
            << records;
        if (fd >= 0) ::close(fd);
    }
    size_t from = 0;
    for (int n = 1; from < text.size(); ++n) {
        size_t end = text.find('\n', from);
        // A last line without its newline is still parsed. An empty line reaches Parse as well and
        // fails there with "no value".
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        SCOPED_TRACE(path + " line " + std::to_string(n) + ": " + line);
        std::string error;
        lines.push_back(jsoncheck::Parse(line, &error));
        EXPECT_EQ("", error);
        EXPECT_EQ(jsoncheck::Json::Object, lines.back().kind);
        for (const std::string& broken : jsoncheck::Validate(ReportSchema(), lines.back())) ADD_FAILURE() << broken;
    }
    return lines;
}

bool IsRecentUtcTime(const std::string& text)
{
    if (!std::regex_match(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) return false;
    struct tm utc = {};
    if (!::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc)) return false;
    // timegm takes the fields as UTC; mktime would shift them by the local time zone.
    const time_t then = ::timegm(&utc);
    const time_t now = std::time(nullptr);
    return then <= now && now - then < 60;
}

} // namespace e2e
