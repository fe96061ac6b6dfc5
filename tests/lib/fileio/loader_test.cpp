// Image file loaders: both families, their one-file slots and statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fileio_test_util.h"

namespace {

using fileio_test::FileTest;
using testutil::Pattern;

// One loader family: its operations, its slot and its statuses.
struct Family {
    const char* name;
    int (*open)(const char*, long*);
    int (*read)(long, uint8_t*, unsigned);
    void (*close)();
    int (*load)(const char*, long, uint8_t*, unsigned long*, unsigned long*);
    // Address of the family's global FILE pointer, through which the tests see whether a file is
    // open; null means the slot is free.
    FILE** slot;
    int openFailed;
    int busy;           // already open; also seek and short read failures
    long smallestFile;  // smaller files are refused on open with `busy`
};

// The tests loop over this table, so their expectations must hold for both rows, and whatever
// differs belongs in a field. An image may be empty (limit 0), while firmware data of 0 to 2 bytes
// is refused.
const Family kFamilies[] = {
    {"image", OpenImage, ReadImage, CloseImage, LoadSROMImage, &g_ImgFile, XHC_ERR_FW_OPEN,
     XHC_ERR_FW_READ, 0},
    {"firmware data", OpenFwData, ReadFwData, CloseFwData, LoadFwData, &g_FwFile, XHC_ERR_FWDATA_OPEN,
     XHC_ERR_FWDATA_READ, 3},
};

class Loader : public FileTest {
protected:
    // Returns the path for passing on to a loader. The inner call needs its testutil:: qualifier,
    // because the bare name would find this method again and recurse.
    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = Path(name);
        testutil::WriteBytes(path, bytes);
        return path;
    }
};

// readCount is the number of bytes expected in the buffer: the smaller of fileBytes and capacity,
// with a negative capacity counting as 0. So 40000 bytes with capacity 32768 give 32768, and 1000
// with -5 give 0.
struct LoadCase {
    size_t fileBytes;
    long capacity;
    unsigned long readCount;
};

TEST_F(Loader, LoadsUpToTheCapacityAndReportsTheRealSize)
{
    // Three bytes is the smallest file here because the firmware family refuses less, and each
    // case has to load in both families.
    const LoadCase cases[] = {
        {40000, 32768, 32768},
        {1000, 32768, 1000},
        {32768, 32768, 32768},
        {1000, 0, 0},
        {1000, -5, 0},
        {3, 3, 3},
    };
    for (const Family& f : kFamilies) {
        for (const LoadCase& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(c.fileBytes) + " bytes, capacity " +
                         std::to_string(c.capacity));
            std::vector<uint8_t> content = Pattern(c.fileBytes);
            std::string path = WriteBytes("fw.mem", content);
            // The 16 spare bytes keep buf[c.readCount] in range even when the whole file is read:
            // 1000 bytes read leave index 1000 of 1016 to check.
            std::vector<uint8_t> buf(c.fileBytes + 16, 0xEE);
            // readCount starts at a wrong value so that an expected 0 proves the loader stored it.
            unsigned long fileSize = 0, readCount = 0xDEAD;
            ASSERT_EQ(f.load(path.c_str(), c.capacity, buf.data(), &fileSize, &readCount), 0);
            EXPECT_EQ(fileSize, c.fileBytes);
            EXPECT_EQ(readCount, c.readCount);
            EXPECT_TRUE(std::equal(content.begin(), content.begin() + c.readCount, buf.begin()));
            EXPECT_EQ(buf[c.readCount], 0xEE) << "wrote past what it read";
            // A load opens and closes by itself. A file left in the slot would make the next case
            // fail with the busy status.
            EXPECT_EQ(*f.slot, nullptr);
        }
    }
}

TEST_F(Loader, EmptyAndTinyFiles)
{
    std::string empty = WriteBytes("empty.mem", {});
    std::string two = WriteBytes("two.mem", {0xAA, 0x55});
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        for (const std::string& path : {empty, two}) {
            uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
            unsigned long fileSize = 0xDEAD, readCount = 0xDEAD;
            long size = -1;
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The limit decides the branch: with 0 the image family loads both files, with 3 the
            // firmware family refuses both the 0-byte and the 2-byte one.
            if (st.st_size >= f.smallestFile) {
                EXPECT_EQ(f.load(path.c_str(), 4, buf, &fileSize, &readCount), 0);
                EXPECT_EQ(fileSize, static_cast<unsigned long>(st.st_size));
                EXPECT_EQ(readCount, static_cast<unsigned long>(st.st_size));
            } else {
                EXPECT_EQ(f.load(path.c_str(), 4, buf, &fileSize, &readCount), f.busy);
                // A refused load leaves the caller's size alone, and so does the plain open below,
                // where size stays -1.
                EXPECT_EQ(fileSize, 0xDEADul);
                EXPECT_EQ(f.open(path.c_str(), &size), f.busy);
                EXPECT_EQ(size, -1);
            }
            EXPECT_EQ(*f.slot, nullptr);
        }
    }
}

TEST_F(Loader, MissingFileLeavesTheSlotEmpty)
{
    std::string good = WriteBytes("fw.mem", Pattern(100));
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        uint8_t buf[100];
        unsigned long fileSize = 0xDEAD, readCount = 0xDEAD;
        EXPECT_EQ(f.load(Path("missing.mem").c_str(), 100, buf, &fileSize, &readCount), f.openFailed);
        EXPECT_EQ(fileSize, 0xDEADul);
        EXPECT_EQ(*f.slot, nullptr);
        long size = 0;
        EXPECT_EQ(f.open(Path("missing.mem").c_str(), &size), f.openFailed);
        EXPECT_EQ(*f.slot, nullptr);
        // A load that works straight after two failed opens shows that they left nothing behind to
        // block the slot.
        EXPECT_EQ(f.load(good.c_str(), 100, buf, &fileSize, &readCount), 0);
        EXPECT_EQ(readCount, 100ul);
    }
}

TEST_F(Loader, SlotHoldsOneFile)
{
    std::vector<uint8_t> first = Pattern(64);
    std::string a = WriteBytes("a.mem", first);
    std::string b = WriteBytes("b.mem", std::vector<uint8_t>(32, 0x11));
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        long size = 0;
        ASSERT_EQ(f.open(a.c_str(), &size), 0);
        EXPECT_EQ(size, 64);
        // Kept so that the pointer can be compared after the refused calls: the same FILE must
        // still be there, not a reopened one.
        FILE* open = *f.slot;

        long other = -1;
        EXPECT_EQ(f.open(b.c_str(), &other), f.busy);
        EXPECT_EQ(other, -1);
        uint8_t buf[8];
        unsigned long fileSize = 0, readCount = 0;
        // The load needs the same slot as the open, so it is refused too while the first file is
        // held.
        EXPECT_EQ(f.load(b.c_str(), 8, buf, &fileSize, &readCount), f.busy);

        // The first file is still open and readable where asked.
        EXPECT_EQ(*f.slot, open);
        // Only 64 - 60 = 4 bytes remain from offset 60, so asking for 8 returns the count 4 and no
        // error.
        EXPECT_EQ(f.read(60, buf, 8), 4);
        EXPECT_TRUE(std::equal(buf, buf + 4, first.begin() + 60));
        // Reading backwards after reaching the end shows that each read goes to the offset it is
        // given.
        EXPECT_EQ(f.read(10, buf, 2), 2);
        EXPECT_EQ(buf[0], first[10]);
        EXPECT_EQ(f.read(-1, buf, 2), f.busy); // positioning fails

        f.close();
        EXPECT_EQ(*f.slot, nullptr);
        f.close(); // closing an empty slot does nothing
        EXPECT_EQ(f.read(0, buf, 2), f.busy);
    }
}

TEST_F(Loader, FamiliesHaveTheirOwnSlots)
{
    std::string a = WriteBytes("a.mem", Pattern(10));
    long size = 0;
    ASSERT_EQ(OpenImage(a.c_str(), &size), 0);
    // Would return the busy status if both families shared a slot, since the image file is still
    // open.
    EXPECT_EQ(OpenFwData(a.c_str(), &size), 0);
    CloseImage();
    EXPECT_NE(g_FwFile, nullptr);
    CloseFwData();
}

// A regular file that delivers less than its size: sysfs attributes report a
// page, and hold a few bytes.
TEST_F(Loader, ShortReadFails)
{
    const char* path = "/sys/kernel/uevent_seqnum";
    struct stat st;
    // The attribute is a short decimal counter, so a reported size of 64 or more guarantees that
    // the read falls short of it.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64) GTEST_SKIP() << "no sysfs here";
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        // Capacity exceeds the reported size by one, so only the file itself can cut the read
        // short.
        std::vector<uint8_t> buf(static_cast<size_t>(st.st_size) + 1);
        unsigned long fileSize = 0, readCount = 0xDEAD;
        EXPECT_EQ(f.load(path, static_cast<long>(buf.size()), buf.data(), &fileSize, &readCount), f.busy);
        // The size is stored before the read fails, while readCount keeps its old value.
        EXPECT_EQ(fileSize, static_cast<unsigned long>(st.st_size));
        EXPECT_EQ(readCount, 0xDEADul);
        EXPECT_EQ(*f.slot, nullptr);
    }
}

} // namespace
