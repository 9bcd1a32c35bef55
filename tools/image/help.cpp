#include "tools/image/help.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace vesparo::image {
namespace {

constexpr std::size_t defaultWidth = 80;
constexpr std::size_t narrowest = 40;

std::size_t terminalWidth() {
    const char* columns = std::getenv("COLUMNS");
    const long width = columns == nullptr ? 0 : std::strtol(columns, nullptr, 10);
    return width <= 0 ? defaultWidth : std::max(narrowest, static_cast<std::size_t>(width));
}

}  // namespace

std::string wrapText(const std::string& text, std::size_t width) {
    std::string wrapped;
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        if (!wrapped.empty()) wrapped += "\n";
        std::istringstream words(paragraph);
        std::size_t lineLength = 0;
        for (std::string word; words >> word;) {
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                wrapped += "\n";
                lineLength = 0;
            } else if (lineLength > 0) {
                wrapped += " ";
                ++lineLength;
            }
            wrapped += word;
            lineLength += word.size();
        }
    }
    return wrapped;
}

HelpFormatter::HelpFormatter() : width_(terminalWidth()) {}

std::string HelpFormatter::make_option_usage(const CLI::Option* opt) const {
    if (!opt->get_option_text().empty()) return opt->get_name() + " " + opt->get_option_text();
    return CLI::Formatter::make_option_usage(opt);
}

std::size_t HelpFormatter::descriptionWidth() const {
    const std::size_t column = get_column_width();
    return width_ > column + narrowest / 2 ? width_ - column : narrowest / 2;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* opt) const {
    return wrapText(CLI::Formatter::make_option_desc(opt), descriptionWidth());
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), wrapText(sub->get_description(), descriptionWidth()),
                             get_column_width());
    return out.str();
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = CLI::Formatter::make_description(app);
    return description.empty() ? description : wrapText(description, width_) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = CLI::Formatter::make_footer(app);
    return footer.empty() ? footer : wrapText(footer, width_) + "\n";
}

}  // namespace vesparo::image
