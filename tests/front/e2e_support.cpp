#include "e2e_support.h"

#include <cstdio>
#include <map>

namespace e2e {

std::string Program() { return XHC_PROGRAM; }

testutil::RunResult ProgramTest::Run(const std::vector<std::string>& args)
{
    return testutil::Run(Program(), args, dir.path(),
                         {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + ConfigPath()});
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

} // namespace e2e
