/*
 * Turns JSON text into a tree of Json values and checks such a tree against a schema that is
 * itself a parsed Json. Parse runs one Parser over the text by recursive descent; its position and
 * its first error are shared by all the steps, and an error makes the loops stop. Validate starts
 * a Validator at the path "$", which goes through the keywords of a schema, calls itself for
 * nested schemas and collects the errors instead of stopping at the first. Lookups that find
 * nothing give a shared null value, so chained lookups need no test in between.
 */
#include "json_check.h"

#include <regex>

namespace jsoncheck {

namespace {

// Both operator[] return a reference to this when they find nothing, so it has to outlive the
// call.
const Json kNull;

// s is a reference, so the text must outlive the parser. The position at stays within 0 to
// s.size(), which Take relies on: compare throws when it starts past the end.
struct Parser {
    const std::string& s;
    size_t at = 0;
    std::string error;

    void Fail(const std::string& what)
    {
        // The first error is kept, since later ones tend to follow from it and parsing goes on a
        // little after a failure.
        if (error.empty()) error = what + " at byte " + std::to_string(at);
    }
    void Blanks()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r')) ++at;
    }
    bool Take(const std::string& word)
    {
        // Moves on only after a full match, so callers can try one word after another. Nothing is
        // asked of what follows: in "truex" the word true is taken and the x is left for the
        // caller to reject.
        if (s.compare(at, word.size(), word) != 0) return false;
        at += word.size();
        return true;
    }
    // Appends code point c in one to four bytes, six bits to each continuation byte. U+20AC takes
    // three: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
    static void PutUtf8(std::string& out, unsigned long c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    unsigned long Hex4()
    {
        if (at + 4 > s.size()) {
            Fail("short \\u escape");
            return 0;
        }
        const std::string digits = s.substr(at, 4);
        at += 4;
        size_t used = 0;
        const unsigned long v = std::stoul(digits, &used, 16);
        // stoul stops at the first character that is no hex digit, so 12G4 leaves used at 2.
        if (used != 4) Fail("bad \\u escape");
        return v;
    }
    // Expects at to stand on the opening quote and, on success, leaves it just past the closing
    // one.
    std::string Str()
    {
        std::string out;
        ++at; // the opening quote
        while (error.empty()) {
            if (at >= s.size()) {
                Fail("unterminated string");
                break;
            }
            // Unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and
            // be taken for a control character below.
            const unsigned char c = static_cast<unsigned char>(s[at++]);
            if (c == '"') break;
            if (c < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash at the very end of the text gives NUL, which falls through to the bad
            // escape.
            const char e = at < s.size() ? s[at++] : '\0';
            // The two strings run in parallel: n is at index 5 of simple, and index 5 of meant is
            // the newline. Keep their order the same when changing either.
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (simple.find(e) != std::string::npos && e != '\0') {
                out += meant[simple.find(e)];
            } else if (e == 'u') {
                unsigned long cp = Hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && Take("\\u")) {
                    const unsigned long low = Hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(out, cp);
            } else {
                Fail("bad escape");
            }
        }
        return out;
    }
    // Reads one value, calling itself for members and items. Leading blanks are skipped here,
    // trailing ones are left to the caller.
    Json Value()
    {
        // Starts out as Null, so the branch for the word null has nothing left to set.
        Json v;
        Blanks();
        if (at >= s.size()) {
            Fail("no value");
            return v;
        }
        const char c = s[at];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            v.kind = object ? Json::Object : Json::Array;
            ++at;
            Blanks();
            // The empty container is settled before the loop, which demands a value on each pass.
            // That is also why a trailing comma fails: in [1,] the next Value meets the bracket
            // and reports an unexpected character.
            if (Take(object ? "}" : "]")) return v;
            while (error.empty()) {
                Blanks();
                if (object) {
                    if (at >= s.size() || s[at] != '"') {
                        Fail("no member name");
                        break;
                    }
                    std::string key = Str();
                    Blanks();
                    if (!Take(":")) Fail("no colon");
                    // Members stay in document order and a repeated name is kept twice; lookups by
                    // name then find the first.
                    v.members.emplace_back(key, Value());
                } else {
                    v.items.push_back(Value());
                }
                Blanks();
                if (Take(",")) continue;
                if (!Take(object ? "}" : "]")) Fail("no comma or end");
                break;
            }
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = Str();
        } else if (Take("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
        } else if (Take("false")) {
            v.kind = Json::Bool;
        } else if (Take("null")) {
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t from = at;
            if (c == '-') ++at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            // Json holds integers alone, so a fraction or exponent is an error rather than being
            // cut off.
            if (at < s.size() && (s[at] == '.' || s[at] == 'e' || s[at] == 'E')) Fail("a number with a fraction");
            v.kind = Json::Integer;
            v.integer = std::stoll(s.substr(from, at - from));
        } else {
            Fail("unexpected character");
        }
        return v;
    }
};

const char* KindName(Json::Kind k)
{
    // Indexed by Json::Kind, so the order must follow that enum. The words are also the schema's
    // type names, which HasType compares with.
    static const char* const names[] = {"null", "boolean", "integer", "string", "array", "object"};
    return names[k];
}

// Deep comparison. Arrays must agree item by item, while objects match by member name, whatever
// the order.
bool Equal(const Json& a, const Json& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Json::Null: return true;
    case Json::Bool: return a.boolean == b.boolean;
    case Json::Integer: return a.integer == b.integer;
    case Json::String: return a.text == b.text;
    case Json::Array:
        if (a.items.size() != b.items.size()) return false;
        for (size_t i = 0; i < a.items.size(); ++i)
            if (!Equal(a.items[i], b.items[i])) return false;
        return true;
    case Json::Object:
        if (a.members.size() != b.members.size()) return false;
        for (const auto& m : a.members)
            if (!b.Has(m.first) || !Equal(m.second, b[m.first])) return false;
        return true;
    }
    return false;
}

bool HasType(const std::string& type, const Json& v)
{
    // "number" accepts an integer because the parser produces no other kind of number.
    return type == KindName(v.kind) || (type == "number" && v.kind == Json::Integer);
}

// root stays the whole schema while Check descends, since references are looked up from the top.
struct Validator {
    const Json& root;
    std::vector<std::string> errors;

    void Error(const std::string& path, const std::string& what) { errors.push_back(path + ": " + what); }

    // Applies the keywords of schema to v one by one; path says where v lies, as in $.a[2], and
    // begins each error.
    void Check(const Json& schema, const Json& v, const std::string& path)
    {
        for (const auto& keyword : schema.members) {
            const std::string& k = keyword.first;
            const Json& arg = keyword.second;
            // These put no limit on the value; $defs is read when a $ref points into it.
            if (k == "$schema" || k == "$id" || k == "title" || k == "description" || k == "$defs") continue;
            if (k == "type") {
                // type may be one name or an array of names. A single name has no items, so the
                // loop after it does nothing.
                bool any = false;
                if (arg.kind == Json::String) any = HasType(arg.text, v);
                for (const Json& t : arg.items) any = any || HasType(t.text, v);
                if (!any) Error(path, std::string("is a ") + KindName(v.kind));
            } else if (k == "const") {
                if (!Equal(arg, v)) Error(path, "is not the constant");
            } else if (k == "enum") {
                bool any = false;
                for (const Json& e : arg.items) any = any || Equal(e, v);
                if (!any) Error(path, "is none of the enumeration");
            } else if (k == "anyOf") {
                bool any = false;
                for (const Json& alternative : arg.items) {
                    // Each alternative gets a validator of its own, so the errors of one that
                    // fails don't reach the result. It shares root, so references inside still
                    // resolve.
                    Validator one{root, {}};
                    one.Check(alternative, v, path);
                    any = any || one.errors.empty();
                }
                if (!any) Error(path, "matches no alternative");
            } else if (k == "$ref") {
                // What follows the prefix is used whole as one name directly under $defs.
                const std::string prefix = "#/$defs/";
                if (arg.text.compare(0, prefix.size(), prefix) != 0 || !root["$defs"].Has(arg.text.substr(prefix.size())))
                    Error(path, "unknown reference " + arg.text);
                else
                    Check(root["$defs"][arg.text.substr(prefix.size())], v, path);
            } else if (k == "properties") {
                // A value of another kind passes here; rejecting it is the work of type.
                if (v.kind != Json::Object) continue;
                for (const auto& p : arg.members)
                    if (v.Has(p.first)) Check(p.second, v[p.first], path + "." + p.first);
            } else if (k == "required") {
                if (v.kind != Json::Object) continue;
                for (const Json& name : arg.items)
                    if (!v.Has(name.text)) Error(path, "lacks " + name.text);
            } else if (k == "additionalProperties") {
                // Takes effect only when the argument is false.
                if (v.kind != Json::Object || arg.kind != Json::Bool || arg.boolean) continue;
                // Names count as known through properties of this same schema, not through a $ref
                // or anyOf beside it. Without properties the lookup gives null and each member is
                // reported.
                for (const auto& m : v.members)
                    if (!schema["properties"].Has(m.first)) Error(path, "has the member " + m.first);
            } else if (k == "items") {
                // A value that is no array has no items, so it passes.
                for (size_t i = 0; i < v.items.size(); ++i) Check(arg, v.items[i], path + "[" + std::to_string(i) + "]");
            } else if (k == "maxItems") {
                if (v.kind == Json::Array && static_cast<long long>(v.items.size()) > arg.integer) Error(path, "too many items");
            } else if (k == "minItems") {
                if (v.kind == Json::Array && static_cast<long long>(v.items.size()) < arg.integer) Error(path, "too few items");
            } else if (k == "minimum") {
                if (v.kind == Json::Integer && v.integer < arg.integer) Error(path, "below the minimum");
            } else if (k == "maximum") {
                if (v.kind == Json::Integer && v.integer > arg.integer) Error(path, "above the maximum");
            } else if (k == "pattern") {
                // The search is not anchored: a pattern that must cover the whole text needs its
                // own ^ and $.
                if (v.kind == Json::String && !std::regex_search(v.text, std::regex(arg.text)))
                    Error(path, "\"" + v.text + "\" does not match " + arg.text);
            } else {
                Error(path, "the schema keyword " + k + " is not checked here");
            }
        }
    }
};

} // namespace

// The reference points into this object and is good for as long as the object is.
const Json& Json::operator[](const std::string& key) const
{
    for (const auto& m : members)
        if (m.first == key) return m.second;
    return kNull;
}

const Json& Json::operator[](size_t index) const { return index < items.size() ? items[index] : kNull; }

bool Json::Has(const std::string& key) const
{
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

Json Parse(const std::string& text, std::string* error)
{
    // error must not be null: it is written on success too, as an empty string.
    Parser p{text, 0, ""};
    Json v = p.Value();
    p.Blanks();
    if (p.at != text.size()) p.Fail("text after the document");
    *error = p.error;
    // After an error the part read so far is dropped, so callers don't work on half a document.
    return p.error.empty() ? v : Json();
}

std::vector<std::string> Validate(const Json& schema, const Json& value)
{
    Validator v{schema, {}};
    v.Check(schema, value, "$");
    return v.errors;
}

} // namespace jsoncheck
