// SHA-256 (FIPS 180-4) of a byte string: the digest that names an image in a
// dry run and in the report.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Bytes = 32;
constexpr size_t kSha256TextSize = 2 * kSha256Bytes + 1; // hexadecimal digits and the NUL

void Sha256(const uint8_t* data, size_t size, uint8_t (&digest)[kSha256Bytes]);
// The digest in lower-case hexadecimal, as sha256sum(1) writes it.
void Sha256Text(const uint8_t* data, size_t size, char (&text)[kSha256TextSize]);
