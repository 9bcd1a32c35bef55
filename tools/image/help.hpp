#pragma once
// The help text of vesparo-image: descriptions wrapped to the terminal's width (COLUMNS,
// 80 where it is not set), and a positional that stands for several words shown with
// them ("SOURCE PATTERN... DESTINATION").
#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>

namespace vesparo::image {

class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter();
    std::string make_option_usage(const CLI::Option* opt) const override;
    std::string make_option_desc(const CLI::Option* opt) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* sub) const override;

private:
    // The width left for a description beside the names' column.
    std::size_t descriptionWidth() const;
    std::size_t width_;
};

// `text` broken at spaces into lines of at most `width` characters (a longer word
// keeps its own line).
std::string wrapText(const std::string& text, std::size_t width);

}  // namespace vesparo::image
