#include "definition/ParameterType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Every type's word converts back to that type, and no two types share a
// word: the parser and every reader of the table agree on the set.
TEST(ParameterType, EveryWordConvertsBackToItsType) {
    std::set<std::string> words;
    for (int i = 0; i < static_cast<int>(ParameterType::Unsupported); ++i) {
        const auto type = static_cast<ParameterType>(i);
        const ParameterTypeTraits& traits = parameterTypeTraits(type);
        ASSERT_NE(traits.word, nullptr);
        SCOPED_TRACE(traits.word);
        EXPECT_EQ(traits.type, type);
        EXPECT_EQ(parameterTypeFromWord(traits.word), type);
        EXPECT_TRUE(words.insert(traits.word).second);
        EXPECT_NE(traits.presetWord, nullptr);
    }
    EXPECT_EQ(words.size(), 14u);
}

TEST(ParameterType, OtherWordsAreUnsupported) {
    for (const char* word : {"", "Choice", "double ", "rgb", "widget", "float2"})
        EXPECT_EQ(parameterTypeFromWord(word), ParameterType::Unsupported) << word;
    EXPECT_EQ(parameterTypeTraits(ParameterType::Unsupported).word, nullptr);
    EXPECT_EQ(parameterTypeTraits(ParameterType::Unsupported).presetWord, nullptr);
}
