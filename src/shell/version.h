// The program's version, as the banner and --version show it.
#pragma once

extern const char velk_version_text[];
