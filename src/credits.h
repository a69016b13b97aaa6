// The program's title and credits, shown in the banner and written into the
// comment line at the top of every definition file.
#pragma once

constexpr char kProgramTitle[] = "Map Object Row Generator 1.0";
constexpr char kProgramCredit[] = "by the rowgen contributors";
constexpr char kProgramDescription[] =
    "Writes the definition file for a row of identical map objects";
constexpr char kProgramRights[] =
    "Copyright (c) 2026 the rowgen contributors. Released under the MIT License.";
constexpr char kLicenceName[] = "MIT License";
