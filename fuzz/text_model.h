// Models of the text inputs, written from their layouts and section tables
// and not from the readers: how a file is cut into lines, how a value is read,
// what the configuration file's sections set and what an EUI-64 line gives.
// The targets compare the readers with these byte for byte and bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xhc410w.h"

namespace model {

// One piece of a text file as a 4096-byte line buffer reads it: up to 4095
// bytes, or through the next '\n'. Only the text before a NUL byte counts.
struct Piece {
    std::string text;  // up to the first NUL of the piece
    uint32_t line = 0; // the file line it belongs to, from 1
    size_t end = 0;    // the byte of the file after it
};
std::vector<Piece> Pieces(const uint8_t* data, size_t size);

// A line as the readers clean it: cut at ';', without control characters and
// blanks.
std::string Clean(const std::string& text);

// The number at the start of text as a base-16 strtoul with a 32-bit unsigned
// long reads it: an optional sign, an optional "0x" before a hex digit, the
// digits; a magnitude beyond 32 bits saturates to 0xFFFFFFFF, '-' negates
// modulo 2^32. length is the number of characters taken (0 without a digit).
struct Number {
    bool digits = false;
    uint32_t value = 0;
    size_t length = 0;
};
Number Hex32(const std::string& text);

// A value read with text left after the number: where, and what.
struct Loose {
    bool eui = false;     // else the configuration file
    uint32_t line = 0;
    std::string section;  // the configuration section's header
    uint8_t byte = 0;     // the EUI-64 byte
    uint32_t value = 0;
    std::string text;     // as read, cut to 39 characters
};

// The configuration file on one chip variant (0 TZ4410, else TZ4420), from
// the given setting words and FW update property.
struct ConfigResult {
    int status = 0; // 0 or -44
    uint16_t ssid = 0xFFFF;
    uint16_t ssvid = 0xFFFF;
    uint32_t words[4] = {}; // PhySetting12, PhySetting34, PortSetting, ChipSetting
    bool fwUpdate = false;
    std::vector<Loose> loose;
};
ConfigResult Config(const uint8_t* data, size_t size, int variant, const uint32_t (&words)[4], bool fwUpdate);

// The setting words the image builder starts from.
void ConfigPresets(int variant, uint32_t (&words)[4]);

// The EUI-64 file read for count lines into eui (which keeps the bytes of
// groups accepted before a failure).
struct EuiResult {
    int status = 0; // 0 or -46
    uint8_t eui[8] = {};
    std::vector<Loose> loose;
};
EuiResult Eui(const uint8_t* data, size_t size, unsigned count, const uint8_t (&start)[8]);

// The lenient values a reader listed, against these: every one counted, and
// of the first kLooseValueMax the file, line, value and text, and the EUI-64
// byte or the configuration section. A difference stops the run.
void CheckLoose(const _XHC_IMAGE_INFO& got, const std::vector<Loose>& want);

} // namespace model
