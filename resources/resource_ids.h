/* String resource numbers shared by the resource scripts and the program. */
#pragma once

#define IDS_REGISTRY_KEY 10108
#define IDS_STARTUP_NOTICE 10109
#define IDS_ERROR_CODE_VALUE 10110
#define IDS_ERROR_MESSAGE_VALUE 10111
