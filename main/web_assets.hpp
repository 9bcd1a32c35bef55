#pragma once
// The web page's files (main/web/), built into the program: nothing is read from
// disk or fetched from elsewhere to show the page.
#include <span>
#include <string_view>

namespace vesparo {

struct WebAsset {
    std::string_view name;  // "index.html"
    std::string_view type;  // its media type
    std::string_view body;
};

std::span<const WebAsset> webAssets();

}  // namespace vesparo
