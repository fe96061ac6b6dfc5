// Which catalogue row a product ID matches under each serial ROM type number.
#include <gtest/gtest.h>

#include "lx410FWxx.h"

namespace {

// Checks the serial ROM catalogue through its lookups and its rows. MatchSromType picks a row by
// product ID and type number and gives -1 for no match, while SromNameRow takes the ID alone and
// falls back to row 0. The tests only read the catalogue, so they can run in any order.
TEST(Catalogue, ProductIdMatchingByTypeNumber)
{
    // Type 0 and kSRomTypeQuery let the ID alone decide, while another number must agree with the
    // row's: 0x00BF2541 gives row 19 under 0 and 8, but -1 under 7.
    const struct {
        uint32_t id;
        uint32_t type;
        int row; // -1: unsupported
    } rows[] = {
        {0x00C22010, 0, 2},   // family row 2, any low byte
        {0x00C220FF, 0, 2},   {0x00C22000, 2, 2},   {0x00C22013, 1, -1},
        {0x019D2011, 0, 3},   {0x019D2011, 2, 3},   {0x00EF3015, 3, 4},
        {0x00373001, 0, 5},   {0x001C3114, 3, 6},   {0x001C3114, 2, -1},
        {0x00C22214, 0, 7},   {0x00C22214, 2, -1},  {0x00C22214, 4, 7},
        {0x001F6500, 0, 1},   {0x001F6500, 1, 1},   {0x001F6501, 0, -1}, // row 1 only exactly
        {0x00202010, 5, 8},   {0x00202011, 5, 9},   {0x00202011, 6, -1},
        {0x009D7F7B, 0, 10},  {0x009D7F7C, 5, 11},  {0x00202012, 6, 12},
        {0x00202013, 0, 13},  {0x009D7F7D, 6, 14},  {0x009D7F7E, 6, 15},
        {0x00BF0048, 0, 16},  {0x00BF0048, 7, 16},  {0x00BF0049, 7, 17},
        {0x00BF0043, 0, 18},  {0x00BF0043, 8, -1},  {0x00BF2541, 0, 19},
        {0x00BF2541, 8, 19},  {0x00BF2500, 8, 19},  {0x00BF2541, 7, -1},
        {0x00202014, 0, -1},  {0x00000000, 0, -1},  {0xFFFFFFFF, 0, -1},
        {0x00C22010, kSRomTypeQuery, 2},
        {0x00BF0048, kSRomTypeQuery, 16},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.row, MatchSromType(row.id, row.type))
            << std::hex << "id 0x" << row.id << std::dec << " type " << row.type;
    }
}

TEST(Catalogue, TypeNumbersWithoutPartsMatchNothing)
{
    const uint32_t ids[] = {0x00C22010, 0x001F6500, 0x00202011, 0x00BF0048, 0x00BF2541};
    // The parser turns "/srom 255" into this upper bound, so a type accepted on the command line
    // can still match no part.
    for (uint32_t type = 9; type <= kSRomTypeFor255; ++type)
        for (uint32_t id : ids) EXPECT_EQ(-1, MatchSromType(id, type)) << type << " " << id;
}

TEST(Catalogue, EveryTypeNumberHasOneRomParameter)
{
    // Indexed by TypeNo without a range check, so a new type number needs its entry here; index 0
    // only fills the place.
    const uint32_t params[9] = {0, 0x700, 0x700, 0x700, 0x500, 0x750, 0x760, 0x10791, 0x10792};
    for (int row = 1; row < kSRomTypeRows; ++row)
        EXPECT_EQ(params[g_SRomType[row].TypeNo], g_SRomType[row].RomParam) << row;
}

TEST(Catalogue, NameRowForPrinting)
{
    EXPECT_EQ(2, SromNameRow(0x00C22033));
    EXPECT_EQ(19, SromNameRow(0x00BF25AB));
    EXPECT_EQ(17, SromNameRow(0x00BF0049));
    EXPECT_EQ(1, SromNameRow(0x001F6500));
    EXPECT_EQ(0, SromNameRow(0x12345678));
    char line[128];
    // The name is itself the format string, and the product ID is passed as unsigned long to suit
    // it.
    std::snprintf(line, sizeof line, g_SRomName[19], static_cast<unsigned long>(0x00BF25ABu));
    EXPECT_STREQ(" SST25VFxxxB series(SST),  Product ID = 0x00BF25AB\n", line);
    std::snprintf(line, sizeof line, g_SRomName[6], static_cast<unsigned long>(0x001C3114u));
    EXPECT_STREQ(" EN25Fxx Series(EON), Product ID = 0x001C3114\n", line);
}

} // namespace
