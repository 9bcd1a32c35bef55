#pragma once
// Name patterns ("*" any run, "?" any one character) and Commodore file type bytes.
// Names and patterns are compared as bytes: case matters and $A0 is an ordinary byte.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

// Type bytes of closed files; bit 6 locks a file, bit 7 clear marks it unclosed.
inline constexpr std::uint8_t ftDEL = 0x80;
inline constexpr std::uint8_t ftSEQ = 0x81;
inline constexpr std::uint8_t ftPRG = 0x82;
inline constexpr std::uint8_t ftUSR = 0x83;
inline constexpr std::uint8_t ftREL = 0x84;
inline constexpr std::uint8_t ftDIR = 0x86;
inline constexpr std::uint8_t ftLocked = 0x40;
inline constexpr std::uint8_t ftKindBits = 0x07;  // the kind of file, whether closed or locked
inline constexpr std::uint8_t ftKindREL = 0x04;
inline constexpr std::uint8_t ftAny = 0xFF;       // a search for any type
inline constexpr std::uint8_t ftCompareMask = 0x9F;  // bits 5 and 6 play no part in type tests

// True when the candidate name FName matches the pattern Card. Both are cut to 80
// characters first.
bool WildcardMatch(std::string_view FName, std::string_view Card);

// The type byte that a type text such as "PRG", "seq" or "PRG<" names; 0 when its
// first three characters name no type.
std::uint8_t Txt2FType(std::string_view s);

// The five-character type column of a listing: " PRG ", "*SEQ ", " USR<", "?????".
std::string FType2txt(std::uint8_t by);

}  // namespace vesparo
