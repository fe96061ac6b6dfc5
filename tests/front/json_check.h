// The tests' reader of JSON documents and their check against a JSON Schema:
// the parts of draft 2020-12 that the report's schema uses (type, const,
// enum, anyOf, $ref into $defs, properties, required, additionalProperties
// false, items, minItems, maxItems, minimum, maximum, pattern). A keyword beyond those
// fails the check, so that the schema cannot outgrow it unseen.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jsoncheck {

struct Json {
    enum Kind { Null, Bool, Integer, String, Array, Object } kind = Null;
    bool boolean = false;
    long long integer = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The member named key; a null value when there is none.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    bool Has(const std::string& key) const;
    bool IsNull() const { return kind == Null; }
};

// Parses a whole document; on a syntax error, error says where and the value is null.
Json Parse(const std::string& text, std::string* error);

// The places where value breaks schema (empty when it keeps to it).
std::vector<std::string> Validate(const Json& schema, const Json& value);

} // namespace jsoncheck
