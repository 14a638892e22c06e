/*
 * Maps characters to key codes and back by linear search through two constant tables. The way back
 * reads the unshifted table only, so a shifted symbol does not survive a round trip: '#' gives 20,
 * and 20 gives '3'.
 */
#include "platform/UsKeyboardLayout.h"

#include <utility>

namespace UsKeyboardLayout {
namespace {

// Unshifted character and its key.
constexpr std::pair<char32_t, qint64> kUnshifted[] = {
    {'a', 0},   {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},   {'c', 8},  {'v', 9},
    {'b', 11},  {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},  {'2', 19}, {'3', 20},
    {'4', 21},  {'6', 22}, {'5', 23}, {'=', 24}, {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28},  {'0', 29}, {']', 30},
    {'o', 31},  {'u', 32}, {'[', 33}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41},
    {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46}, {'.', 47}, {' ', 49}, {'`', 50},
};

// Shifted symbols and the key that types them.
constexpr std::pair<char32_t, qint64> kShifted[] = {
    {'!', 18}, {'@', 19}, {'#', 20}, {'$', 21}, {'%', 23}, {'^', 22}, {'&', 26},
    {'*', 28}, {'(', 25}, {')', 29}, {'_', 27}, {'+', 24}, {'{', 33}, {'}', 30},
    {'|', 42}, {':', 41}, {'"', 39}, {'<', 43}, {'>', 47}, {'?', 44}, {'~', 50},
};

} // namespace

std::optional<qint64> keyCodeForCharacter(char32_t character)
{
    // The tables hold letters in lower case only, so 'E' becomes 'e' and finds 14.
    if (character >= 'A' && character <= 'Z')
        character += 'a' - 'A';
    for (const auto &[c, code] : kUnshifted) {
        if (c == character)
            return code;
    }
    // The result does not say whether Shift is needed: '3' was found above and '#' is found here,
    // both as 20.
    for (const auto &[c, code] : kShifted) {
        if (c == character)
            return code;
    }
    return std::nullopt;
}

std::optional<char32_t> characterForKeyCode(qint64 keyCode)
{
    for (const auto &[c, code] : kUnshifted) {
        if (code == keyCode)
            return c;
    }
    // Codes absent from the table, such as 36, end here.
    return std::nullopt;
}

} // namespace UsKeyboardLayout
