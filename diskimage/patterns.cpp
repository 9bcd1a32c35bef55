#include "diskimage/patterns.hpp"

#include <array>

#include "common/text.hpp"

namespace vesparo {
namespace {

constexpr std::size_t coMaxPattern = 80;
constexpr std::size_t coStarSlots = 8;

// Positions counted from 1, as the pattern's star positions are.
bool equalAt(std::string_view name, std::size_t namePos, std::string_view piece) {
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (piece[i] != '?' && piece[i] != name[namePos - 1 + i]) return false;
    return true;
}

void eraseEach(std::string& pattern, std::string_view pair, std::size_t eraseOffset) {
    for (std::size_t at = pattern.find(pair); at != std::string::npos; at = pattern.find(pair))
        pattern.erase(at + eraseOffset, 1);
}

// A "?" beside a star is swallowed by it and a run of stars is one star.
std::string normalised(std::string_view card) {
    std::string pattern(card);
    eraseEach(pattern, "?*", 0);
    eraseEach(pattern, "*?", 1);
    eraseEach(pattern, "**", 0);
    return pattern;
}

bool matchWithStars(std::string_view name, std::string_view card) {
    const std::string pattern = normalised(card);
    // Positions of the first eight stars; 0 where there are fewer.
    std::array<std::size_t, coStarSlots> bs{};
    for (std::size_t i = 0, n = 0; i < pattern.size() && n < coStarSlots; ++i)
        if (pattern[i] == '*') bs[n++] = i + 1;

    std::size_t p = 1;
    if (bs[0] > 1) {
        const std::string_view prefix = std::string_view(pattern).substr(0, bs[0] - 1);
        if (name.size() < prefix.size() || !equalAt(name, 1, prefix)) return false;
        p = bs[0];
    }
    for (std::size_t n = 0; n + 1 < coStarSlots; ++n) {
        const std::size_t star = bs[n];
        if (star == pattern.size()) return true;
        if (p > name.size()) return false;
        if (bs[n + 1] > 0) {
            const std::string_view run = std::string_view(pattern).substr(star, bs[n + 1] - star - 1);
            bool placed = false;
            for (std::size_t q = p; q + run.size() <= name.size() + 1 && !placed; ++q) {
                if (equalAt(name, q, run)) {
                    p = q + run.size();
                    placed = true;
                }
            }
            if (!placed) return false;
            continue;
        }
        // The last star: the name must end with the tail, wherever the tail starts.
        const std::string_view tail = std::string_view(pattern).substr(star);
        return name.size() >= tail.size() && equalAt(name, name.size() - tail.size() + 1, tail);
    }
    return false;  // eight stars or more leave the pattern undecided
}

struct TypeText {
    std::uint8_t type;
    const char* text;
};

constexpr TypeText typeTexts[] = {
    {0x01, "*SEQ "}, {0x02, "*PRG "}, {0x03, "*USR "}, {0x05, "*DIR "},
    {0x80, " DEL "}, {0xA0, " DEL "}, {0x81, " SEQ "}, {0xA1, " SEQ "},
    {0x82, " PRG "}, {0xA2, " PRG "}, {0x83, " USR "}, {0xA3, " USR "},
    {0x84, " REL "}, {0x85, " DIR "}, {0x86, " DIR "},
    {0xC0, " DEL<"}, {0xC1, " SEQ<"}, {0xC2, " PRG<"}, {0xC3, " USR<"},
    {0xC4, " REL<"}, {0xC5, " DIR<"}, {0xC6, " DIR<"},
};

constexpr TypeText typeNames[] = {
    {ftDEL, "DEL"}, {ftSEQ, "SEQ"}, {ftPRG, "PRG"}, {ftUSR, "USR"}, {ftREL, "REL"}, {ftDIR, "DIR"},
};

}  // namespace

bool WildcardMatch(std::string_view FName, std::string_view Card) {
    const std::string_view name = FName.substr(0, coMaxPattern);
    const std::string_view card = Card.substr(0, coMaxPattern);
    if (card.find('*') == std::string_view::npos) return name.size() == card.size() && equalAt(name, 1, card);
    return matchWithStars(name, card);
}

std::uint8_t Txt2FType(std::string_view s) {
    const std::string text = upper(s.substr(0, 16));
    const std::string_view kind = std::string_view(text).substr(0, 3);
    for (const TypeText& row : typeNames) {
        if (kind != row.text) continue;
        const bool locked = text.size() >= 4 && text[3] == '<';
        return static_cast<std::uint8_t>(row.type | (locked ? ftLocked : 0));
    }
    return 0;
}

std::string FType2txt(std::uint8_t by) {
    for (const TypeText& row : typeTexts)
        if (row.type == by) return row.text;
    return "?????";
}

}  // namespace vesparo
