// Help text.
#include <cstdio>

#include "command_line.h"
#include "console.h"
#include "target.h"

namespace {

// A help row: a plain line, or a printf format taking the program name.
struct HelpRow {
    // True sends text to Print as the format itself, so such a row needs exactly one %s, a doubled
    // % for a literal percent sign, and its own closing newline. False prints the text as it
    // stands.
    bool withAppName;
    // A plain row carries no closing newline because PrintRows adds it; a leading \n, as in the
    // headings, leaves a blank line above.
    const char* text;
};

// Only the first row names the program, so only it ends in \n; a newline added to the other two
// would double the spacing.
constexpr HelpRow kSynopsis[] = {
    {true, "%s [ /? | /srom romtype | /write file1 [file2] [file3] | /dump file1 | \n"},
    {false, "          /erase | /noerase | /log [file4] | /address deviceaddress |"},
    {false, "          /verify file1 [file2] [file3] | /writeall file1 [file2] [file3] ]"},
};

// Used by the short help alone. The same two write commands stand in kFullExamples too, so a
// change to one belongs in both tables.
constexpr HelpRow kShortExamples[] = {
    {false, "\nExample::"},
    {true, "\t>%s /srom 0 /write K2xxxxxx.MEM CFG_410.INI\n"},
    {true, "\t>%s /srom 0 /write K2xxxxxx.MEM CFG_420.INI\n"},
};

// Plain text that is local to this file and tied to no option table: an option added or changed in
// the parser has to be edited here by hand.
constexpr HelpRow kOptions[] = {
    {false, "\nOptions::"},
    {false, " /?          :Display this help message."},
    {false, " /srom       :Specify SPI-Flash-ROM device type."},
    {false, " /write      :Write both file1(.mem) and file2(.ini) to SPI Flash ROM."},
    {false, "              If need to write EUI-64, specify file3(.eui)."},
    {false, " /dump       :Dump ROM Image File from SPI-Flash-ROM."},
    {false, " /erase      :Erase all of the data in SPI-Flash-ROM."},
    {false, " /noerase    :Erase process is skipped. This command is used with write"},
    {false, "              command if needed."},
    {false, " /log        :Generates log file named file4."},
    {false, "              (Default log file named \"log.txt\")"},
    {false, " /address    :Specify one target device with PCI Device Address."},
    {false, " /verify     :Verify the ROM image data (Don't write to SPI-Flash-ROM)."},
    {false, " /writeall   :Write both file1(.mem) and file2(.ini) to SPI Flash ROMs "},
    {false, "              of multi Host controllers on same system(computer)."},
    {false, "              If need to write EUI-64, specify file3(.eui)."},
};

// Explains the argument words that kSynopsis and kOptions use. The flash list is typed out rather
// than built from g_SRomType, so a new catalogue row does not appear here by itself.
constexpr HelpRow kArguments[] = {
    {false, "\nWhere::"},
    {false, "romtype       :Serial ROM type number (0,?). "},
    {false, "                  0. Auto Select (check serial rom type automatically)"},
    {false, "                  Supported Serial Flash ROM List"},
    {false, "                  - 25Lxx/6 series(Macronix)"},
    {false, "                     (Product ID = 0x00C220XX)"},
    {false, "                  - 25Lxx21E series(Macronix)"},
    {false, "                     (Product ID = 0x00C222XX)"},
    {false, "                  - W25XxxV series(Winbond)"},
    {false, "                     (Product ID = 0x00EF30XX)"},
    {false, "                  - Pm25LD512C/512C2(Chingis)"},
    {false, "                     (Product ID = 0x019D20XX)"},
    {false, "                  - M25Pxx-A series(Numonyx)"},
    {false, "                     (Product ID = 0x00202010)"},
    {false, "                                   0x00202011)"},
    {false, "                  - M25Pxx series(Numonyx)"},
    {false, "                     (Product ID = 0x00202012"},
    {false, "                                   0x00202013)"},
    {false, "                  - AT25F512B (ATMEL)"},
    {false, "                     (Product ID = 0x001F6500)"},
    {false, "                  - A25Lxxx series(AMIC)"},
    {false, "                     (Product ID = 0x003730XX)"},
    {false, "                  - EN25Fxx series(EON)"},
    {false, "                     (Product ID = 0x001C31XX)"},
    {false, "                  - SST25VFxxx/A series(SST)"},
    {false, "                     (Product ID = 0x00BF0048"},
    {false, "                                   0x00BF0049)"},
    {false, "                  ?. Check Serial ROM Information."},
    {false, "file1         :Firmware File (extension is mem) released by Norvane Electroncis."},
    {false, "file2         :Configuration File (extension is ini) including system dependent"},
    {false, "               Parameters such as PCI Subsystem ID or PCI Subsystem Vendor ID."},
    {false, "               Norvane Electronics releases a sample file. User need to modify "},
    {false, "               those parameters in accordance with the customer system."},
    {false, "file3         :EUI-64 file(lxeui.eui) that includes EUI-64(XX-XX-XX-XX-"},
    {false, "               XX-XX-XX-XX). If the Product is hot-plug device such as Express"},
    {false, "               Card, the EUI-64 must be set. As for the EUI-64, refer to the"},
    {false, "               following WEB site."}, // the site's address was never given
    {false, "file4         :LOG File Name. In case of skipping the filename4, log.txt is "},
    {false, "               generated on the current directory."},
    {false, "deviceaddress :Format is XX-YY-ZZ. XX is PCI Bus Number(HEX). YY is PCI Device "},
    {false, "               Number(HEX). ZZ is PCI Function Number(HEX). If there are "},
    {false, "               multiple devices on the system, user can specify one device."},
};

// The bare program name is a valid command: with no arguments the parser selects the listing of
// controllers. In the address examples 04-00-00 is bus 4, device 0, function 0, which gives the
// address word 4 * 256 + 0 * 8 + 0 = 0x0400.
constexpr HelpRow kFullExamples[] = {
    {false, "\nExample::"},
    {true, "\t>%s\n"},
    {true, "\t>%s /srom 0 /write K2xxxxxx.MEM CFG_410.INI\n"},
    {true, "\t>%s /srom 0 /write K2xxxxxx.MEM CFG_420.INI\n"},
    {true, "\t>%s /srom 0 /erase\n"},
    {true, "\t>%s /srom 0 /address 04-00-00 /write K2xxxxxx.MEM CFG_410.INI\n"},
    {true, "\t>%s /srom 0 /address 04-00-00 /write K2xxxxxx.MEM CFG_420.INI\n"},
    {true, "\t>%s /srom 0 /verify K2xxxxxx.MEM CFG_410.INI\n"},
    {true, "\t>%s /srom 0 /verify K2xxxxxx.MEM CFG_420.INI\n"},
    {true, "\t>%s /srom 0 /writeall K2xxxxxx.MEM CFG_410.INI\n"},
    {true, "\t>%s /srom 0 /writeall K2xxxxxx.MEM CFG_420.INI\n"},
};

// After the help as it has always been: the options of production stations.
constexpr HelpRow kStationOptions[] = {
    {false, "\nOptions for production stations::"},
    {false, " /report     :Appends one JSON line for each device to file5 (JSON Lines)."},
    {false, "              file5 cannot begin with \"/\": give ./name or ../name."},
    {false, " /dryrun     :With write, writeall or erase: checks all as the command"},
    {false, "              does and shows what it would do, changing no SPI-Flash-ROM."},
    {false, " /skipsame   :With write or writeall: skips erase and write when the"},
    {false, "              SPI-Flash-ROM already holds the image."},
};

// Taking the array by reference lets N be deduced, 3 for kSynopsis, so tables of different lengths
// need neither a count nor an end marker. A plain pointer to rows would not compile here.
template <size_t N>
void PrintRows(const HelpRow (&rows)[N])
{
    // Table order is output order, so moving a row moves its line in the help.
    for (const auto& row : rows) {
        if (row.withAppName) {
            // The row is the format string here, and nothing is added after it.
            Print(row.text, g_AppName);
        } else {
            // The row is an argument, not a format, so a percent sign in it prints literally.
            Print("%s\n", row.text);
        }
    }
}

} // namespace

// Both parameters are flags tested against 0. With both 0 the output is title, synopsis and short
// examples; a nonzero full replaces the short examples with the four long tables, and a nonzero
// noSynopsis drops only the synopsis. The result is 0 on either path and says nothing about the
// printing.
int Usage(int noSynopsis, int full)
{
    // The numbers come from the constants that CheckRevision also prints, so the help and the
    // refusal message agree; at present the line reads Revision 2 & 3 for the TZ4410 and Revision
    // 2 for the TZ4420.
    Print("Serial ROM Utility for TZ4410(Revision %d & %d) & TZ4420(Revision %d)\n",
          kTz4410Revisions[0], kTz4410Revisions[1], kTz4420Revision);
    Print("Usage::\n");
    // The heading above is printed even when the synopsis is left out.
    if (noSynopsis == 0) PrintRows(kSynopsis);
    // The short form ends here; going on would print its two examples a second time from
    // kFullExamples.
    if (full == 0) {
        PrintRows(kShortExamples);
        return 0;
    }
    // Options come before arguments because their rows mention file1 to file4, which kArguments
    // then explains.
    PrintRows(kOptions);
    PrintRows(kArguments);
    PrintRows(kFullExamples);
    // These rows describe file5 themselves, as kArguments stops at file4.
    PrintRows(kStationOptions);
    return 0;
}
