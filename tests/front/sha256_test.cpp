// SHA-256: the examples of FIPS 180-4 (and its predecessor's million "a"),
// and messages whose padding needs one block, two, or ends a block exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sha256.h"

namespace {

std::string Digest(const std::vector<uint8_t>& bytes)
{
    char text[kSha256TextSize];
    Sha256Text(bytes.data(), bytes.size(), text);
    return text;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bytes that differ from their neighbours: (7 i + 1) mod 256.
std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(Sha256, GivesTheStandardsExamples)
{
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Digest(Bytes("abc")));
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              Digest(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Digest({}));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              Digest(std::vector<uint8_t>(1000000, 'a')));
}

TEST(Sha256, PadsEveryLengthAroundABlockEnd)
{
    // Digests from another implementation (Python's hashlib).
    const struct {
        size_t length;
        const char* digest;
    } kRows[] = {
        {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"}, // padding fits the block
        {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"}, // the length does not
        {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
        {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"}, // a whole block
        {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
        {120, "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
        {1000, "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.length);
        EXPECT_EQ(row.digest, Digest(Counting(row.length)));
    }
}

} // namespace
