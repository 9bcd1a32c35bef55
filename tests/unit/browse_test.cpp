#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/browse.hpp"

namespace vesparo {
namespace {

std::vector<BrowseItem> itemsListedAs(const std::vector<std::pair<BrowseItem::Kind, std::string>>& listed) {
    std::vector<BrowseItem> items;
    for (const auto& [kind, name] : listed) items.push_back({kind, name, name});
    return items;
}

std::vector<std::string> namesOf(const std::vector<BrowseItem>& items) {
    std::vector<std::string> names;
    for (const BrowseItem& item : items) names.push_back(item.listed);
    return names;
}

TEST(Browse, NamesListedAlikeBecomeDifferentAndNeverTakeAnotherItemsName) {
    constexpr auto image = BrowseItem::image;
    constexpr auto folder = BrowseItem::folder;
    struct Case {
        const char* what;
        std::vector<std::pair<BrowseItem::Kind, std::string>> listed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all different", {{image, "A.D64"}, {image, "B.D64"}}, {"A.D64", "B.D64"}},
        {"cut to 16 alike",
         {{image, "MY_LONG_GAME_NAM"}, {image, "MY_LONG_GAME_NAM"}, {image, "MY_LONG_GAME_NAM"}},
         {"MY_LONG_GAME_NAM", "MY_LONG_GAME_N~1", "MY_LONG_GAME_N~2"}},
        {"a made name that another image has already",
         {{image, "MY_LONG_GAME_NAM"}, {image, "MY_LONG_GAME_NAM"}, {image, "MY_LONG_GAME_N~1"}},
         {"MY_LONG_GAME_NAM", "MY_LONG_GAME_N~2", "MY_LONG_GAME_N~1"}},
        {"alike but for case", {{image, "A.D64"}, {image, "A.D64"}}, {"A.D64", "A.D64~1"}},
        {"folders keep their mark",
         {{folder, "GAMES_COLLECTIO/"}, {folder, "GAMES_COLLECTIO/"}},
         {"GAMES_COLLECTIO/", "GAMES_COLLECT~1/"}},
        {"a folder and an image alike but for the mark", {{folder, "A/"}, {image, "A"}}, {"A/", "A"}},
    };
    for (const Case& c : cases) {
        std::vector<BrowseItem> items = itemsListedAs(c.listed);
        renameDuplicates(items);
        EXPECT_EQ(namesOf(items), c.expected) << c.what;
    }
    // Ten alike: two-digit suffixes keep the name within 16 characters.
    std::vector<BrowseItem> many = itemsListedAs(std::vector(12, std::pair{image, std::string("ABCDEFGHIJKLMNOP")}));
    renameDuplicates(many);
    EXPECT_EQ(many[10].listed, "ABCDEFGHIJKLM~10");
    EXPECT_EQ(many[11].listed, "ABCDEFGHIJKLM~11");
}

TEST(Browse, PagesHoldTheDirectoryWithTheirNavigationEntries) {
    struct Case {
        bool inSubfolder;
        std::size_t items;
        std::size_t pages;
        std::size_t lastPageEntries;
    };
    const Case cases[] = {
        {false, 0, 1, 0},     {false, 144, 1, 144}, {false, 145, 2, 3},  // 143 and NEXT PAGE per page
        {true, 0, 1, 1},      {true, 143, 1, 144},  {true, 144, 2, 4},   // "..", 142 and NEXT PAGE
        {false, 300, 3, 15},
    };
    for (const Case& c : cases) {
        browsing.folder = c.inSubfolder ? "GAMES" : "";
        std::vector<BrowseItem> items;
        for (std::size_t i = 0; i < c.items; ++i) items.push_back({BrowseItem::image, std::to_string(i), {}});
        std::size_t pages = 0;
        const std::vector<BrowseItem> first = pageOf(items, 0, 144, pages);
        EXPECT_EQ(pages, c.pages) << c.items;
        EXPECT_LE(first.size(), 144u);
        if (c.inSubfolder) {
            EXPECT_EQ(first.front().kind, BrowseItem::up);
        }
        const bool hasNextPage = !first.empty() && first.back().kind == BrowseItem::nextPage;
        EXPECT_EQ(hasNextPage, pages > 1) << "NEXT PAGE ends every page but a lone one";
        const std::vector<BrowseItem> last = pageOf(items, pages - 1, 144, pages);
        EXPECT_EQ(last.size(), c.lastPageEntries) << c.items;
        EXPECT_EQ(namesOf(pageOf(items, pages, 144, pages)), namesOf(first)) << "after the last page, the first";
    }
    browsing = BrowseState{};
}

}  // namespace
}  // namespace vesparo
