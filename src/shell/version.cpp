/*
 * Defines the version text; the header's extern gives the const array external linkage.
 */
#include "shell/version.h"

// The menu banner spells out 3.50 itself, so change both.
const char velk_version_text[] = "3.50";
