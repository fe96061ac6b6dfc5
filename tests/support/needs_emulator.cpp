// Linked into the test programs that talk to the driver's node themselves:
// they need the emulator preloaded, as ctest runs them. Started without it,
// such a program says so and how to run it, and fails, before any test
// touches a node that is not there.
#include <gtest/gtest.h>

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool EmulatorLoaded()
{
    return dl_iterate_phdr(
               [](struct dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "libxhc410emu") ? 1 : 0;
               },
               nullptr) != 0;
}

class NeedsEmulator : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (EmulatorLoaded()) return;
        const std::vector<std::string> argv = ::testing::internal::GetArgvs();
        const std::string self = argv.empty() ? "this test program" : argv[0];
        std::fprintf(stderr,
                     "%s: the driver emulator is not preloaded: run it through ctest, or as\n"
                     "  LD_PRELOAD=<build>/emu/libxhc410emu.so %s\n",
                     self.c_str(), self.c_str());
        std::exit(2);
    }
};

// Registered as the program starts; its check runs only when tests run, so
// that listing the tests needs no emulator.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new NeedsEmulator);

} // namespace
