// The serial ROM utility lx410FWxx: every declaration of the front end, for
// the tests and tools that use many of them. The program's own units include
// the headers they depend on.
#pragma once

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "firmware.h"
#include "owners.h"
#include "pci_address.h"
#include "polling.h"
#include "srom_catalog.h"
#include "status.h"
#include "target.h"
#include "xhc410w.h"
