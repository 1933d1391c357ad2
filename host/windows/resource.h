// Resource identifiers of the program file.
#pragma once

#define IDI_APP_ICON 101
