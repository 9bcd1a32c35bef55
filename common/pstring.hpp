#pragma once
// A length-counted string of at most N characters, as the Commodore records keep
// their names and labels: assigning a longer text keeps its first N characters.
// The record stays trivially copyable, so whole records copy and zero-fill as bytes.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vesparo {

template <std::size_t N>
struct PString {
    static_assert(N >= 1 && N <= 255, "a counted string holds 1 to 255 characters");

    std::uint8_t len = 0;
    char chars[N] = {};

    PString() = default;
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    PString(const S& text) { assign(text); }  // NOLINT: implicit like the language's string assignment

    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    PString& operator=(const S& text) {
        assign(text);
        return *this;
    }

    void assign(std::string_view text) {
        len = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::memcpy(chars, text.data(), len);
        std::memset(chars + len, 0, N - len);
    }
    // Appends one character when there is room; a full string stays as it is.
    void push_back(char c) {
        if (len < N) chars[len++] = c;
    }

    static constexpr std::size_t capacity() { return N; }
    std::size_t size() const { return len; }
    bool empty() const { return len == 0; }
    std::string_view view() const { return {chars, len}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT: reads like the text it holds
    char& operator[](std::size_t i) { return chars[i]; }
    char operator[](std::size_t i) const { return chars[i]; }

    friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
};

}  // namespace vesparo
