// xhc410(4) tells a driver author which ROM parameter and which read sizes
// each product ID gives: its catalogue table is the program's catalogue, row
// for row, and its sizes are those the program reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "srom_catalog.h"
#include "testutil.h"

namespace {

// The cells of each row of the first table after ".SS <section>", heads and
// rule left out.
std::vector<std::vector<std::string>> TableRows(const std::string& page, const std::string& section)
{
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line) && line != ".SS " + section) {
    }
    while (std::getline(in, line) && line != ".TS") {
    }
    // The options line, then format lines up to the one that ends in '.'.
    while (std::getline(in, line) && (line.empty() || line.back() != '.')) {
    }
    std::vector<std::vector<std::string>> rows;
    bool heads = true;
    while (std::getline(in, line) && line != ".TE") {
        if (heads || line == "_") {
            heads = false;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '@')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16)); }

TEST(CataloguePage, IsTheProgramsCatalogueRowForRow)
{
    const auto rows = TableRows(testutil::ReadText(XHC_SOURCE_DIR "/man/xhc410.4"), "The serial ROM catalogue");
    ASSERT_EQ(static_cast<size_t>(kSRomTypeRows - 1), rows.size()) << "every row but the unknown part's";
    for (size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        const std::vector<std::string>& cells = rows[i];
        ASSERT_EQ(6u, cells.size()) << "row " << row;
        SCOPED_TRACE(cells[0]);
        const std::string id = cells[0];
        const uint32_t type = static_cast<uint32_t>(std::stoul(cells[1]));
        const uint32_t param = Hex(cells[2]);
        const bool family = id.size() == 10 && id.compare(8, 2, "xx") == 0;
        const uint32_t productID = family ? Hex(id.substr(0, 8) + "00") : Hex(id);

        EXPECT_EQ(g_SRomType[row].ProductID, productID);
        EXPECT_EQ(g_SRomType[row].TypeNo, type);
        EXPECT_EQ(g_SRomType[row].RomParam, param);
        // A family takes any low byte; any other row its one ID alone.
        const uint32_t other = family ? productID | 0x5A : productID ^ 0x5A;
        EXPECT_EQ(row, MatchSromType(productID, 0));
        EXPECT_EQ(row, MatchSromType(productID, type));
        EXPECT_EQ(family, MatchSromType(other, 0) == row);

        // The size code and the dump size the program reads by it.
        g_setSromParam = param;
        EXPECT_EQ(FlashSizeCode(), static_cast<uint32_t>(std::stoul(cells[3])));
        EXPECT_EQ(FlashReadSize(), Hex(cells[4]));
        // The part as "/srom ?" names it.
        EXPECT_EQ(0u, std::string(g_SRomName[row]).find(" " + cells[5] + ", ")) << g_SRomName[row];
    }
    g_setSromParam = 0;
}

} // namespace
