// The report a run appended, as the end-to-end tests read it: its lines, each
// one JSON object checked against the installed schema.
#pragma once

#include <string>
#include <vector>

#include "json_check.h"

namespace e2e {

// The schema of a line, schema/lx410fwxx-report.schema.json.
const jsoncheck::Json& ReportSchema();

// The lines of the file at path, each parsed and checked against the schema,
// every failure named with its line: a file of JSON Lines ends each line with
// a newline and holds no empty one. When XHC_REPORT_RECORDS names a file, the
// lines are also appended to it, for the check of every line by
// python3-jsonschema (tests/front/check_report_records.py).
std::vector<jsoncheck::Json> ReportLines(const std::string& path);

// An ISO 8601 time of day in UTC to the second, as a line's "time" gives it,
// within a minute of now.
bool IsRecentUtcTime(const std::string& text);

} // namespace e2e
