// The JSON text (RFC 8259) of a record, built in a heap buffer that grows:
// objects and arrays opened and closed, members and elements separated by
// commas, all on one line (a line of JSON Lines), and any bytes made a valid
// JSON string.
#pragma once

#include <cstddef>
#include <cstdlib>

struct JsonText {
    char* data = nullptr; // the text so far, NUL-terminated
    size_t size = 0;
    size_t capacity = 0;
    size_t wanted = 0; // bytes asked for by a failed allocation; nothing is added after it
    bool first = true; // the open object or array has no member yet

    ~JsonText() { std::free(data); }
};

// Text as it is.
void Text(JsonText& j, const char* text);
// A JSON string of the n bytes at s (or of the string s; null for none):
// quotes and backslashes escaped, control characters as \u00XX, and UTF-8
// kept; what is not UTF-8 is replaced by U+FFFD, once for each maximal part
// of an ill-formed sequence, as Unicode recommends (a byte that can begin no
// sequence, or the bytes of a sequence cut short).
void String(JsonText& j, const char* s, size_t n);
void String(JsonText& j, const char* s);
// "{" or "[", and its end.
void Open(JsonText& j, const char* bracket);
void Close(JsonText& j, const char* bracket);
// The separator before the next element of an array.
void Next(JsonText& j);
// The same before the member named key, and its name.
void Key(JsonText& j, const char* key);
void MemberString(JsonText& j, const char* key, const char* value); // null for none
void MemberNumber(JsonText& j, const char* key, long long value);
void MemberBool(JsonText& j, const char* key, bool value);
void MemberNull(JsonText& j, const char* key);
