// Orvanesuite: the main unit of the OrvaneSuite package
// (libOrvaneSuite.so.1), which holds the units Digitdetector,
// Multimediatimer, Sortedstringgrid and Wavedevice. A designer loads the
// package with LoadPackage, which calls each unit's Register; a program
// linked against the package only creates components, for which nothing
// needs Register to have run.
#pragma once

#include "rtl/Package.h"

// The package record: description, flags, requires, contains (each unit
// with its Register), options, version record and resources by name.
extern "C" const TPackageInfo* OrvanePackageInfo();
