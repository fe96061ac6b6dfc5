// The JSON text of a document, built in a heap buffer that grows: objects and
// arrays opened and closed, members and elements each on a line of their own,
// and any bytes made a valid JSON string.
#pragma once

#include <cstddef>
#include <cstdlib>

struct JsonText {
    char* data = nullptr; // the text so far, NUL-terminated
    size_t size = 0;
    size_t capacity = 0;
    size_t wanted = 0; // bytes asked for by a failed allocation; nothing is added after it
    int depth = 0;
    bool first = true; // the open object or array has no member yet

    ~JsonText() { std::free(data); }
};

// Text as it is.
void Text(JsonText& j, const char* text);
// A JSON string of the n bytes at s (or of the string s; null for none):
// quotes, backslashes and control characters escaped, and each byte that
// begins no valid UTF-8 sequence replaced by U+FFFD.
void String(JsonText& j, const char* s, size_t n);
void String(JsonText& j, const char* s);
// "{" or "[", and its end.
void Open(JsonText& j, const char* bracket);
void Close(JsonText& j, const char* bracket);
// The separator and the indentation before the next element of an array.
void Next(JsonText& j);
// The same before the member named key, and its name.
void Key(JsonText& j, const char* key);
void MemberString(JsonText& j, const char* key, const char* value); // null for none
void MemberNumber(JsonText& j, const char* key, long long value);
void MemberBool(JsonText& j, const char* key, bool value);
void MemberNull(JsonText& j, const char* key);
