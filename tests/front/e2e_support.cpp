#include "e2e_support.h"

#include <cstdio>
#include <map>

namespace e2e {

std::string Program() { return XHC_PROGRAM; }

Conf::Conf() : emulator_("[emulator]\nvirtual_time = on\ntrace = trace.log\n") {}

Conf& Conf::Emulator(const std::string& line)
{
    emulator_ += line + "\n";
    return *this;
}

Conf& Conf::Controller(const std::string& address, const std::string& flashFile,
                       const std::vector<std::string>& lines)
{
    rest_ += "\n[controller]\naddress = " + address + "\nflash_file = " + flashFile + "\n";
    for (const auto& l : lines) rest_ += l + "\n";
    return *this;
}

Conf& Conf::Fault(const std::vector<std::string>& lines)
{
    rest_ += "\n[fault]\n";
    for (const auto& l : lines) rest_ += l + "\n";
    return *this;
}

std::string Conf::Text() const { return emulator_ + rest_; }

void Bench::Configure(const Conf& conf) { testutil::WriteFile(Path("emu.conf"), conf.Text()); }

testutil::RunResult Bench::Run(const std::vector<std::string>& args)
{
    return testutil::Run(Program(), args, dir.path(),
                         {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + Path("emu.conf")});
}

std::vector<testutil::TraceLine> Bench::Trace() const { return testutil::ReadTrace(Path("trace.log")); }

std::vector<uint8_t> Bench::Flash(const std::string& name) const { return testutil::ReadBytes(Path(name)); }

void Bench::SetFlash(const std::string& name, const std::vector<uint8_t>& bytes)
{
    testutil::WriteBytes(Path(name), bytes);
}

std::vector<uint8_t> Firmware(uint16_t version, size_t size)
{
    std::vector<uint8_t> fw(size);
    for (size_t i = 0; i < size; ++i) fw[i] = static_cast<uint8_t>(i * 7 + 3);
    fw[0] = 0xAA;
    fw[1] = 0x55;
    fw[4] = 0x10;
    fw[5] = 0x00;
    fw[0x10] = static_cast<uint8_t>(version);
    fw[0x11] = static_cast<uint8_t>(version >> 8);
    return fw;
}

std::string IniText(uint16_t ssvid, uint16_t ssid, const std::string& extra)
{
    char text[128];
    std::snprintf(text, sizeof text, "; board settings\n[SubSystemVendorID]\n%X\n[SubSystemID]\n%X\n",
                  ssvid, ssid);
    return text + extra;
}

std::string EuiText(const uint8_t (&eui)[8])
{
    char text[64];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X\n", eui[0], eui[1],
                  eui[2], eui[3], eui[4], eui[5], eui[6], eui[7]);
    return text;
}

uint16_t Crc16X25(const uint8_t* data, size_t len)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> ExpectedImage(const ImageContents& contents)
{
    std::vector<uint8_t> pairs;
    auto pair = [&](int index, uint32_t value) {
        pairs.push_back(static_cast<uint8_t>(index));
        pairs.push_back(static_cast<uint8_t>(value));
    };
    if (contents.withCfg) {
        pair(0, contents.ssvid);
        pair(1, contents.ssvid >> 8);
        pair(2, contents.ssid);
        pair(3, contents.ssid >> 8);
    }
    if (contents.withEui)
        for (int n = 0; n < 8; ++n) pair(4 + n, contents.eui[n]);
    if (contents.withCfg) {
        const uint32_t words[4] = {contents.phy12, contents.phy34, contents.port, contents.chip};
        for (int w = 0; w < 4; ++w)
            for (int n = 0; n < 4; ++n) pair(12 + 4 * w + n, words[w] >> (8 * n));
    }
    std::vector<uint8_t> image;
    if (!pairs.empty()) {
        image.push_back(static_cast<uint8_t>(pairs.size()));
        image.push_back(static_cast<uint8_t>(pairs.size() >> 8));
        image.insert(image.end(), pairs.begin(), pairs.end());
        uint16_t crc = Crc16X25(image.data(), image.size());
        image.push_back(static_cast<uint8_t>(crc));
        image.push_back(static_cast<uint8_t>(crc >> 8));
    }
    image.insert(image.end(), contents.firmware.begin(), contents.firmware.end());
    image.resize(contents.size, 0xFF);
    return image;
}

std::string TargetLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "[Target Device]Bus:0x%02X Device:0x%02X Function:0x%02X\n"
                  "This Device is %s(Revision %u).\n",
                  bus, dev, fn, variant == 0 ? "TZ4410" : "TZ4420", revision);
    return text;
}

std::string ProgressLine(const std::string& verb, const std::vector<unsigned>& percents)
{
    std::string line = verb + " Serial ROM....  0% ";
    for (unsigned p : percents) {
        char text[64];
        std::snprintf(text, sizeof text, "\r%s Serial ROM....  %3u%% ", verb.c_str(), p);
        line += text;
    }
    return line;
}

std::string EraseLines()
{
    return ProgressLine("Erase", {100}) + "\rErase Serial ROM....  100%\nErase complete\n";
}

std::string WriteLines()
{
    return ProgressLine("Write", {100}) +
           "\nWrite complete\nVerify Serial ROM....  100%\nVerify complete\n";
}

void ExpectCleanEnd(const std::vector<testutil::TraceLine>& trace)
{
    // From the program's requests: a close or a switch-off that it asked for
    // counts, even where the driver refused it.
    std::map<std::string, bool> open, extrom;
    for (const auto& line : trace) {
        EXPECT_NE("VIOLATION", line.kind) << line.raw;
        if (line.kind != "REQ") continue;
        auto addr = line.fields.find("addr");
        if (addr == line.fields.end()) continue;
        if (line.name == "OPEN_DEVICE" && line.ok) open[addr->second] = true;
        if (line.name == "CLOSE_DEVICE") open[addr->second] = false;
        if (line.name == "EXTROM_ENABLE" && line.ok) extrom[addr->second] = true;
        if (line.name == "EXTROM_DISABLE") extrom[addr->second] = false;
    }
    for (const auto& c : open) EXPECT_FALSE(c.second) << "controller " << c.first << " left open";
    for (const auto& c : extrom)
        EXPECT_FALSE(c.second) << "external ROM access of " << c.first << " left on";
}

int Count(const std::vector<testutil::TraceLine>& trace, const std::string& name)
{
    return static_cast<int>(testutil::Select(trace, "REQ", name).size());
}

int First(const std::vector<testutil::TraceLine>& trace, const std::string& name)
{
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].kind == "REQ" && trace[i].name == name) return static_cast<int>(i);
    return -1;
}

} // namespace e2e
