// The utility's help texts, as users see them, for comparing byte for byte.
#pragma once

#include <string>

namespace expected_help {

// Title and synopsis for a program started as {APP}.
constexpr const char kHead[] =
    "Serial ROM Utility for TZ4410(Revision 2 & 3) & TZ4420(Revision 2)\n"
    "Usage::\n"
    "{APP} [ /? | /srom romtype | /write file1 [file2] [file3] | /dump file1 | \n"
    "          /erase | /noerase | /log [file4] | /address deviceaddress |\n"
    "          /verify file1 [file2] [file3] | /writeall file1 [file2] [file3] ]\n";

// Begins with an empty line because it is appended straight to kHead, whose last line already ends
// in a newline. Both command lines also stand among the examples of kFullBody, so a change in
// their wording has to be made in both places to keep Short and Full in step. Each {APP} is filled
// in by WithApp; the tab and the ">" before it are part of the compared text.
constexpr const char kShortExamples[] =
    "\n"
    "Example::\n"
    "\t>{APP} /srom 0 /write K2xxxxxx.MEM CFG_410.INI\n"
    "\t>{APP} /srom 0 /write K2xxxxxx.MEM CFG_420.INI\n";

// Options, arguments and the full examples.
constexpr const char kFullBody[] =
    "\n"
    "Options::\n"
    " /?          :Display this help message.\n"
    " /srom       :Specify SPI-Flash-ROM device type.\n"
    " /write      :Write both file1(.mem) and file2(.ini) to SPI Flash ROM.\n"
    "              If need to write EUI-64, specify file3(.eui).\n"
    " /dump       :Dump ROM Image File from SPI-Flash-ROM.\n"
    " /erase      :Erase all of the data in SPI-Flash-ROM.\n"
    " /noerase    :Erase process is skipped. This command is used with write\n"
    "              command if needed.\n"
    " /log        :Generates log file named file4.\n"
    "              (Default log file named \"log.txt\")\n"
    " /address    :Specify one target device with PCI Device Address.\n"
    " /verify     :Verify the ROM image data (Don't write to SPI-Flash-ROM).\n"
    " /writeall   :Write both file1(.mem) and file2(.ini) to SPI Flash ROMs \n"
    "              of multi Host controllers on same system(computer).\n"
    "              If need to write EUI-64, specify file3(.eui).\n"
    "\n"
    "Where::\n"
    "romtype       :Serial ROM type number (0,?). \n"
    "                  0. Auto Select (check serial rom type automatically)\n"
    "                  Supported Serial Flash ROM List\n"
    "                  - 25Lxx/6 series(Macronix)\n"
    "                     (Product ID = 0x00C220XX)\n"
    "                  - 25Lxx21E series(Macronix)\n"
    "                     (Product ID = 0x00C222XX)\n"
    "                  - W25XxxV series(Winbond)\n"
    "                     (Product ID = 0x00EF30XX)\n"
    "                  - Pm25LD512C/512C2(Chingis)\n"
    "                     (Product ID = 0x019D20XX)\n"
    "                  - M25Pxx-A series(Numonyx)\n"
    "                     (Product ID = 0x00202010)\n"
    "                                   0x00202011)\n"
    "                  - M25Pxx series(Numonyx)\n"
    "                     (Product ID = 0x00202012\n"
    "                                   0x00202013)\n"
    "                  - AT25F512B (ATMEL)\n"
    "                     (Product ID = 0x001F6500)\n"
    "                  - A25Lxxx series(AMIC)\n"
    "                     (Product ID = 0x003730XX)\n"
    "                  - EN25Fxx series(EON)\n"
    "                     (Product ID = 0x001C31XX)\n"
    "                  - SST25VFxxx/A series(SST)\n"
    "                     (Product ID = 0x00BF0048\n"
    "                                   0x00BF0049)\n"
    "                  ?. Check Serial ROM Information.\n"
    "file1         :Firmware File (extension is mem) released by Norvane Electroncis.\n"
    "file2         :Configuration File (extension is ini) including system dependent\n"
    "               Parameters such as PCI Subsystem ID or PCI Subsystem Vendor ID.\n"
    "               Norvane Electronics releases a sample file. User need to modify \n"
    "               those parameters in accordance with the customer system.\n"
    "file3         :EUI-64 file(lxeui.eui) that includes EUI-64(XX-XX-XX-XX-\n"
    "               XX-XX-XX-XX). If the Product is hot-plug device such as Express\n"
    "               Card, the EUI-64 must be set. As for the EUI-64, refer to the\n"
    "               following WEB site.\n"
    "file4         :LOG File Name. In case of skipping the filename4, log.txt is \n"
    "               generated on the current directory.\n"
    "deviceaddress :Format is XX-YY-ZZ. XX is PCI Bus Number(HEX). YY is PCI Device \n"
    "               Number(HEX). ZZ is PCI Function Number(HEX). If there are \n"
    "               multiple devices on the system, user can specify one device.\n"
    "\n"
    "Example::\n"
    "\t>{APP}\n"
    "\t>{APP} /srom 0 /write K2xxxxxx.MEM CFG_410.INI\n"
    "\t>{APP} /srom 0 /write K2xxxxxx.MEM CFG_420.INI\n"
    "\t>{APP} /srom 0 /erase\n"
    "\t>{APP} /srom 0 /address 04-00-00 /write K2xxxxxx.MEM CFG_410.INI\n"
    "\t>{APP} /srom 0 /address 04-00-00 /write K2xxxxxx.MEM CFG_420.INI\n"
    "\t>{APP} /srom 0 /verify K2xxxxxx.MEM CFG_410.INI\n"
    "\t>{APP} /srom 0 /verify K2xxxxxx.MEM CFG_420.INI\n"
    "\t>{APP} /srom 0 /writeall K2xxxxxx.MEM CFG_410.INI\n"
    "\t>{APP} /srom 0 /writeall K2xxxxxx.MEM CFG_420.INI\n";

// The options of production stations, after all of the above.
constexpr const char kStationOptions[] =
    "\n"
    "Options for production stations::\n"
    " /report     :Appends one JSON line for each device to file5 (JSON Lines).\n"
    "              file5 cannot begin with \"/\": give ./name or ../name.\n"
    " /dryrun     :With write, writeall or erase: checks all as the command\n"
    "              does and shows what it would do, changing no SPI-Flash-ROM.\n"
    " /skipsame   :With write or writeall: skips erase and write when the\n"
    "              SPI-Flash-ROM already holds the image.\n";

// Returns a copy of text in which every {APP} has become app. The name may be shorter or longer
// than the placeholder, as the rest of the text moves along with it. Nothing else is adjusted: the
// continuation lines of the synopsis keep their fixed indent whatever the length of the name, so
// only the line that holds the placeholder changes its width.
inline std::string WithApp(const char* text, const std::string& app)
{
    // The constants cannot be edited in place, so the replacing is done on this copy and both help
    // texts can be built from the same kHead.
    std::string out = text;
    // The 5 is the length of "{APP}" and has to change with it. The search goes on behind the
    // inserted name, at + app.size(), and not at its start: a name that itself contained {APP}
    // would otherwise be replaced again without end. In kShortExamples the first placeholder is at
    // index 13; with the four-letter name "tool" the next search starts at 17, the blank before
    // /srom.
    for (size_t at = out.find("{APP}"); at != std::string::npos; at = out.find("{APP}", at + app.size()))
        out.replace(at, 5, app);
    // A text without the placeholder comes back unchanged, because the first find already ends the
    // loop.
    return out;
}

// What "/?" prints: the help as it has always been, then the station's options.
inline std::string Full(const std::string& app)
{
    // kStationOptions is appended as it stands because it holds no {APP}; a placeholder added
    // there would show up literally until it too went through WithApp. The order of the three
    // parts matters for a comparison byte for byte. Each later part brings its own leading
    // newline, which gives exactly one empty line at each seam, so no separator belongs here.
    return WithApp(kHead, app) + WithApp(kFullBody, app) + kStationOptions;
}

// The synopsis with the two short examples, as the plain listing ends.
inline std::string Short(const std::string& app)
{
    // Uses the same kHead as Full, so the two texts are identical up to the end of the synopsis
    // and a change there alters both. The options, the argument descriptions and the station
    // options are left out.
    return WithApp(kHead, app) + WithApp(kShortExamples, app);
}

} // namespace expected_help
