#pragma once
// Text routines shared by the server and the disk image library. Texts are plain
// bytes; a result longer than 255 characters is cut to 255, like every counted string.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

inline constexpr std::size_t coMaxText = 255;

std::string Blank(int n);                                     // n spaces, 0..255
std::string ml(std::string_view pst, std::uint8_t m, bool pbo);  // pad to m: right when pbo, else left
std::string Short(std::string_view pst);                      // without surrounding TAB, LF, CR, space
std::string upper(std::string_view s);                        // a..z to capitals, nothing else
std::string hex_to_asc(std::uint8_t pby);                     // two capital hex digits
std::string Dec2Hex(std::int32_t plo, std::uint8_t pby2);     // pby2 digits, or 0: no leading zeros

// Names compared as DOS compares them: A..Z alike with a..z, every other byte as it is.
// The one comparison for finding a name and for sorting names, so the two agree.
bool equalIgnoringCase(std::string_view a, std::string_view b);
bool lessIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view name, std::string_view head);
bool endsWithIgnoringCase(std::string_view name, std::string_view tail);

// Disk bytes as a Commodore listing shows them: the shifted space $A0 as a space,
// printable ASCII as it is, anything else as {$XX}. The letters $41-$5A are the
// capitals a Commodore shows; $61-$7A look like no ASCII letter there, and '{' opens
// the {$XX} form, so those show as {$XX} too: what is shown can be typed back.
std::string screenText(std::string_view bytes);
// A PC name for the console: as it is, but control bytes (and DEL) as {$XX}, so that
// no name can move the cursor or forge a line.
std::string plainText(std::string_view name);

}  // namespace vesparo
