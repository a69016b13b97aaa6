// The record of every answer given at the menu.
//
// The menu loop owns one GeneratorSettings for the whole run and replaces one
// field per answer; the definition file writer only reads it. Nothing here is
// validated: coordinates, steps and counts may be any 32-bit value, and the
// text fields hold one word each, byte for byte as read (a word typed at a
// Windows console in the ANSI code page, see dialogue/code_page_word.h).
//
// Before an option has been answered its integer field is 0 and its text
// field is empty, so generating first writes zeros and empty words.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacities include the terminating NUL: a name holds up to 63 characters,
// a layer or mode word up to 127.
constexpr std::size_t kNameCapacity = 64;
constexpr std::size_t kWordCapacity = 128;

struct GeneratorSettings {
    std::int32_t x_coord = 0;              // start of the row, option 1
    std::int32_t y_coord = 0;              // option 2
    std::int32_t add_x = 0;                // step from one object to the next, option 3
    std::int32_t add_y = 0;                // option 4
    std::int32_t line_count = 0;           // object lines to write, option 5
    char image_name[kNameCapacity] = {};   // image key such as IMAGE0, option 7
    char layer[kWordCapacity] = {};        // option 8
    char mode[kWordCapacity] = {};         // option 9
    std::int32_t display_time = 0;         // option 10
    std::int32_t object_id = 0;            // option 11
    char object_name[kNameCapacity] = {};  // image file such as ships.bm2, option 12
};
