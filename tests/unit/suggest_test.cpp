#include "common/suggest.hpp"

#include <gtest/gtest.h>

namespace vesparo {
namespace {

TEST(Suggest, TheNearestWordIsOfferedOnlyWhenItIsClose) {
    const std::vector<std::string> commands = {"create", "info", "scratch", "extract"};
    EXPECT_EQ(nearestWord("crate", commands), "create");
    EXPECT_EQ(nearestWord("SCRATCH", commands), "scratch") << "case is no edit";
    EXPECT_EQ(nearestWord("xyz", commands), "") << "three edits from everything";
    EXPECT_EQ(didYouMean("extrakt", commands), "; did you mean 'extract'?");
    EXPECT_EQ(didYouMean("inof", commands), "") << "two edits are half of a short word";
    EXPECT_EQ(didYouMean("zzzzzz", commands), "");
}

TEST(Suggest, TheFirstUnknownLongOptionIsNamed) {
    const std::vector<std::string> options = {"--cable", "--timeout", "--version"};
    EXPECT_EQ(unknownOption({"--cable=c", "script.txt", "--timeout", "5"}, options), "") << "values and plain words";
    EXPECT_EQ(unknownOption({"--cable=c", "--timout=5", "--bogus"}, options),
              "unknown option --timout; did you mean '--timeout'?");
    EXPECT_EQ(unknownOption({"-x", "--frobnicate"}, options), "unknown option --frobnicate");
}

}  // namespace
}  // namespace vesparo
