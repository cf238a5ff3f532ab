// The names and keys every stage shares: one object per key, distinct from
// each other and from any copy of their text.

#include "base/property_keys.h"
#include "verifier/search_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(SearchProperties, TableHoldsTheNamesThenTheKeys)
{
    // Two calls must return the same pointer, so every stage sees one shared table rather than a
    // fresh array.
    const char* const* table = verifier::nameAndKeyTable();
    EXPECT_EQ(table, verifier::nameAndKeyTable());
    // The first and last entry of each run pin the layout: filter names fill indices 0 to
    // FILTER_NAME_COUNT - 1 and the property keys follow directly.
    EXPECT_EQ(verifier::EXTRAPOLATION_FILTER, table[0]);
    EXPECT_EQ(verifier::SYMMETRY_FILTER, table[verifier::FILTER_NAME_COUNT - 1]);
    EXPECT_EQ(verifier::SYSTEM, table[verifier::FILTER_NAME_COUNT]);
    EXPECT_EQ(verifier::SPACEOPT, table[verifier::FILTER_NAME_COUNT + verifier::PROPERTY_KEY_COUNT - 1]);

    std::set<std::string> texts;
    for (size_t i = 0; i < verifier::FILTER_NAME_COUNT + verifier::PROPERTY_KEY_COUNT; ++i) {
        ASSERT_NE(nullptr, table[i]) << i;
        EXPECT_TRUE(texts.insert(table[i]).second) << "duplicate " << table[i];
        const bool isKey = i >= verifier::FILTER_NAME_COUNT;
        // 9 is the length of "verifier:", so only the key half may carry that prefix.
        EXPECT_EQ(isKey, std::strncmp(table[i], "verifier:", 9) == 0) << table[i];
        EXPECT_EQ(isKey, verifier::isPropertyKey(table[i])) << table[i];
    }
}

TEST(SearchProperties, KeysAreRecognisedByAddressOnly)
{
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {verifier::SYSTEM, "verifier:SYSTEM"},
        {verifier::STOP, "verifier:STOP"},
        {verifier::PWLISTFACTORY, "verifier:PWLISTFACTORY"},
        {verifier::EXPRESSION_INFO, "verifier:EXPRESSION_INFO"},
        {verifier::PRUNE_SATISFYING_STATES, "verifier:PRUNE_SATISFYING_STATES"},
        {verifier::SPACEOPT, "verifier:SPACEOPT"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, c.key);
        std::string copy = c.text;
        EXPECT_TRUE(verifier::isPropertyKey(c.key)) << c.text;
        // The copy has the same characters at another address, so it must be rejected; this passes
        // only if isPropertyKey compares pointers, not text.
        EXPECT_FALSE(verifier::isPropertyKey(copy.c_str())) << c.text;
    }
    // A null pointer, a filter name and a key from the base module all fall outside the key set.
    EXPECT_FALSE(verifier::isPropertyKey(nullptr));
    EXPECT_FALSE(verifier::isPropertyKey(verifier::COPY_FILTER));
    EXPECT_FALSE(verifier::isPropertyKey(base::EXACT_RELATION));
}
