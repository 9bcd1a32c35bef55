#include "common/text.hpp"

#include <algorithm>

namespace vesparo {
namespace {

constexpr std::string_view hexd = "0123456789ABCDEF";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string cut(std::string s) {
    if (s.size() > coMaxText) s.resize(coMaxText);
    return s;
}

}  // namespace

std::string Blank(int n) { return std::string(static_cast<std::size_t>(std::clamp(n, 0, 255)), ' '); }

std::string ml(std::string_view pst, std::uint8_t m, bool pbo) {
    std::string text(pst);
    if (text.size() >= m) return text;
    const std::string padding(m - text.size(), ' ');
    return pbo ? text + padding : padding + text;
}

std::string Short(std::string_view pst) {
    while (!pst.empty() && isBlank(pst.back())) pst.remove_suffix(1);
    while (!pst.empty() && isBlank(pst.front())) pst.remove_prefix(1);
    return cut(std::string(pst));
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

bool startsWithIgnoringCase(std::string_view name, std::string_view head) {
    return name.size() >= head.size() && equalIgnoringCase(name.substr(0, head.size()), head);
}

bool endsWithIgnoringCase(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && equalIgnoringCase(name.substr(name.size() - tail.size()), tail);
}

std::string upper(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return cut(std::move(result));
}

std::string hex_to_asc(std::uint8_t pby) { return {hexd[pby / 16], hexd[pby % 16]}; }

std::string Dec2Hex(std::int32_t plo, std::uint8_t pby2) {
    const auto value = static_cast<std::uint32_t>(plo);
    std::string digits = hex_to_asc(static_cast<std::uint8_t>(value >> 24)) +
                         hex_to_asc(static_cast<std::uint8_t>(value >> 16)) +
                         hex_to_asc(static_cast<std::uint8_t>(value >> 8)) +
                         hex_to_asc(static_cast<std::uint8_t>(value));
    // Leading zeros outside the requested width become blanks; the last digit stays.
    for (std::size_t i = 0; i + 1 < digits.size() && digits[i] == '0' && static_cast<int>(i + 1) < 9 - pby2; ++i)
        digits[i] = ' ';
    if (pby2 == 0) return Short(digits);
    return digits.substr(digits.size() - std::min<std::size_t>(pby2, digits.size()));
}

std::string screenText(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0xA0)
            text += ' ';
        else if (b >= 0x20 && b < 0x7F && !(b >= 'a' && b <= 'z') && b != '{')
            text += c;
        else
            text += "{$" + hex_to_asc(b) + "}";
    }
    return text;
}

std::string plainText(std::string_view name) {
    std::string text;
    for (char c : name) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            text += "{$" + hex_to_asc(b) + "}";
        else
            text += c;
    }
    return text;
}

}  // namespace vesparo
