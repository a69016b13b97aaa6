// The program's title and credits, shown in the banner and written into the
// comment line at the top of every definition file.
//
// ROWGEN_VERSION is the version set in project() in CMakeLists.txt, which
// the build passes to every compiler call, so that a release changes one line.
#pragma once

#ifndef ROWGEN_VERSION
#error "ROWGEN_VERSION is not defined: build with CMake, or pass -DROWGEN_VERSION=\"1.2\""
#endif

constexpr char kProgramTitle[] = "Map Object Row Generator " ROWGEN_VERSION;
constexpr char kProgramCredit[] = "by the rowgen contributors";
constexpr char kProgramDescription[] =
    "Writes the definition file for a row of identical map objects";
constexpr char kProgramRights[] =
    "Copyright (c) 2026 the rowgen contributors. Released under the MIT License.";
constexpr char kLicenceName[] = "MIT License";
