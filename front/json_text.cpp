// The JSON text of a record.
#include "json_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Append(JsonText& j, const char* bytes, size_t n)
{
    if (j.wanted) return;
    if (j.size + n + 1 > j.capacity) {
        size_t capacity = j.capacity ? j.capacity : 4096;
        while (j.size + n + 1 > capacity) capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(j.data, capacity));
        if (!grown) {
            j.wanted = capacity;
            return;
        }
        j.data = grown;
        j.capacity = capacity;
    }
    std::memcpy(j.data + j.size, bytes, n);
    j.size += n;
    j.data[j.size] = '\0';
}

// Short formatted pieces: numbers and the like.
void Format(JsonText& j, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Format(JsonText& j, const char* format, ...)
{
    char piece[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0) Append(j, piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

// At s (n bytes at most): the length of the valid UTF-8 sequence that starts
// there (*valid), or of the maximal part of an ill-formed one, at least 1.
size_t Utf8Length(const unsigned char* s, size_t n, bool* valid)
{
    const unsigned char c = s[0];
    *valid = true;
    if (c < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;  // no overlong forms
        if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        *valid = false; // a continuation byte, or one that begins nothing
        return 1;
    }
    size_t k = 1;
    while (k < length && k < n && s[k] >= (k == 1 ? low : 0x80) && s[k] <= (k == 1 ? high : 0xBF)) ++k;
    *valid = k == length;
    return k;
}

} // namespace

void Text(JsonText& j, const char* text) { Append(j, text, std::strlen(text)); }

void String(JsonText& j, const char* s, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    Text(j, "\"");
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            Append(j, escaped, 2);
            ++i;
        } else if (c < 0x20) {
            Format(j, "\\u%04x", c);
            ++i;
        } else {
            bool valid = false;
            const size_t length = Utf8Length(p + i, n - i, &valid);
            if (valid) {
                Append(j, s + i, length);
            } else {
                Text(j, "\\ufffd");
            }
            i += length;
        }
    }
    Text(j, "\"");
}

void String(JsonText& j, const char* s)
{
    if (s) {
        String(j, s, std::strlen(s));
    } else {
        Text(j, "null");
    }
}

// The separator before the next member or element.
void Next(JsonText& j)
{
    if (!j.first) Text(j, ",");
    j.first = false;
}

void Key(JsonText& j, const char* key)
{
    Next(j);
    String(j, key);
    Text(j, ":");
}

void Open(JsonText& j, const char* bracket)
{
    Text(j, bracket);
    j.first = true;
}

void Close(JsonText& j, const char* bracket)
{
    Text(j, bracket);
    j.first = false;
}

void MemberString(JsonText& j, const char* key, const char* value)
{
    Key(j, key);
    String(j, value);
}

void MemberNumber(JsonText& j, const char* key, long long value)
{
    Key(j, key);
    Format(j, "%lld", value);
}

void MemberBool(JsonText& j, const char* key, bool value)
{
    Key(j, key);
    Text(j, value ? "true" : "false");
}

void MemberNull(JsonText& j, const char* key)
{
    Key(j, key);
    Text(j, "null");
}

