/*
 * Checks core::String and the free functions core::split and core::findBytes, one behaviour to a
 * test. Results mostly pass through str(), so a failed comparison prints as ordinary std::string
 * text. Where many inputs share a rule they sit in a table, and the text streamed after the check
 * names the failing row. Replacing is checked twice: against literal results, and against
 * replaceByRestarting, a slow model on std::string that defines the right answer for a whole grid
 * of inputs.
 */
#include "core/src/String"

#include "support/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::String;
using testing_support::str;

// Adding zero bytes must not allocate, and c_str() must still give a readable "" while there is no
// buffer.
TEST(String, EmptyStringHasNoBuffer)
{
    String s;
    EXPECT_FALSE(s.hasBuffer());
    EXPECT_STREQ("", s.c_str());
    EXPECT_TRUE(s == "");
    s.append("", 0);
    s.insert(0, "");
    EXPECT_FALSE(s.hasBuffer());
    EXPECT_EQ(0, s.length());
}

TEST(String, KeepsEmbeddedZeroBytes)
{
    // The explicit length keeps the bytes after the zero. Equality has to use it as well: compared
    // as C strings, "a" and "a\0b" would look the same.
    String s("a\0b", 3);
    EXPECT_EQ(3, s.length());
    EXPECT_FALSE(s == String("a"));
    EXPECT_TRUE(s == String("a\0b", 3));
}

TEST(String, GrowthFollowsThreeHalves)
{
    String s;
    std::vector<int> capacities;
    for (int i = 0; i < 10; ++i) {
        s.append("x");
        if (capacities.empty() || capacities.back() != s.capacity())
            capacities.push_back(s.capacity());
    }
    // A full string grows to old * 3 / 2 in whole numbers, or to the needed length if that is
    // more. 1 * 3 / 2 is still 1, so the second character forces 2; then come 3, 4, 6, 9, and 9 *
    // 3 / 2 = 13 holds the tenth.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 6, 9, 13}), capacities);
}

TEST(String, Substring)
{
    struct Case
    {
        // Both ends are inclusive, so 1..3 takes three characters. A last of -1 means up to the
        // end and a last past the end is cut back, but a first outside the string gives an empty
        // result.
        int first;
        int last;
        const char* expected;
    } cases[] = {{1, 3, "bcd"}, {2, -1, "cdef"}, {4, 99, "ef"}, {-1, 2, ""}, {6, -1, ""}, {3, 1, ""}, {0, 0, "a"}};
    String s("abcdef");
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, str(s.substring(c.first, c.last))) << c.first << ".." << c.last;
}

TEST(String, FindFindLastAndCount)
{
    String s("abcabc");
    // The second argument is where the search starts: "b" stands at 1 and 4, so starting at 2
    // finds 4. A start at the length or below zero finds nothing, and so does an empty needle.
    EXPECT_EQ(4, s.find("b", 2));
    EXPECT_EQ(-1, s.find("b", 6));
    EXPECT_EQ(-1, s.find("b", -1));
    EXPECT_EQ(1, s.find(String("bc")));
    EXPECT_EQ(-1, s.find(""));
    EXPECT_EQ(4, s.findLast("b"));
    EXPECT_EQ(-1, s.findLast("z"));
    // Occurrences may overlap: "aa" is in "aaaa" at 0, 1 and 2, which gives a count of 3 and a
    // last position of 2.
    EXPECT_EQ(3, String("aaaa").count("aa"));
    EXPECT_EQ(2, String("aaaa").findLast("aa"));
    EXPECT_EQ(0, String("aaaa").count(""));
}

TEST(String, EraseAndInsertIgnoreRangesOutside)
{
    struct EraseCase
    {
        // Inclusive ends again, but nothing is cut back here: 0..4 reaches one past "abcd", so the
        // string stays whole.
        int first;
        int last;
        const char* expected;
    } erases[] = {{1, 2, "ad"}, {2, 1, "abcd"}, {0, 4, "abcd"}, {-1, 2, "abcd"}, {3, 3, "abc"}};
    for (const EraseCase& c : erases) {
        String s("abcd");
        s.erase(c.first, c.last);
        EXPECT_EQ(c.expected, str(s)) << c.first << ".." << c.last;
    }

    struct InsertCase
    {
        // A position equal to the length appends; one further, or a negative one, changes nothing.
        int pos;
        const char* text;
        const char* expected;
    } inserts[] = {{2, "XY", "abXYcd"}, {5, "XY", "abcd"}, {4, "X", "abcdX"}, {-1, "X", "abcd"}, {0, "X", "Xabcd"}};
    for (const InsertCase& c : inserts) {
        String s("abcd");
        s.insert(c.pos, c.text);
        EXPECT_EQ(c.expected, str(s)) << c.pos;
    }
}

TEST(String, InsertAndAssignFromOwnBytes)
{
    String s("abcdef");
    // The source lies in the string's own buffer, which the insertion may shift or reallocate. The
    // result must use the bytes as they were before the call, here "cde".
    s.insert(0, s.c_str() + 2, 3);
    EXPECT_EQ("cdeabcdef", str(s));
    s = s.c_str() + 3;
    EXPECT_EQ("abcdef", str(s));
    s.append(s.c_str(), s.length());
    EXPECT_EQ("abcdefabcdef", str(s));
}

TEST(String, Replace)
{
    struct Case
    {
        const char* text;
        const char* needle;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"one\r\ntwo\r\n", "\r", "", "one\ntwo\n"},
        {"Super+Super+A", "Super", "Ctrl", "Ctrl+Ctrl+A"},
        {"a.b.c", ".", "/", "a/b/c"},
        {"aabb", "ab", "", ""},                 // joined occurrences are replaced too
        {"abc", "", "x", "abc"},
        {"a.a", "a", "aa", "aa.aa"},            // the needle inside the replacement
        {"xax", "a", "bab", "xbabx"},
        {"abab", "ab", "abab", "abababab"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        s.replace(c.needle, c.replacement);
        EXPECT_EQ(c.expected, str(s)) << c.text << " / " << c.needle;
    }
}

namespace {

// The replacement loop run naively: search from the front again after every replacement, where a
// match may not include bytes that an earlier replacement put in. False when it has not ended
// after maxPasses.
bool replaceByRestarting(std::string text, const std::string& needle, const std::string& replacement,
                         std::string& out, int maxPasses)
{
    // One flag for each byte of text, true where a replacement put it. Both must change together,
    // or the flags would describe the wrong bytes.
    std::vector<bool> inserted(text.size(), false);
    for (int pass = 0; pass < maxPasses; ++pass) {
        size_t hit = std::string::npos;
        for (size_t at = 0; !needle.empty() && at + needle.size() <= text.size() && hit == std::string::npos; ++at) {
            if (text.compare(at, needle.size(), needle) != 0)
                continue;
            bool fresh = true;
            for (size_t i = at; i < at + needle.size(); ++i)
                fresh = fresh && !inserted[i];
            if (fresh)
                hit = at;
        }
        if (hit == std::string::npos) {
            out = text;
            return true;
        }
        text.replace(hit, needle.size(), replacement);
        // For "aab" with "ab" -> "bbaa" the text becomes "abbaa" and the flags false, true, true,
        // true, true. The "ab" now at 0 includes an inserted byte, so the loop ends there.
        inserted.erase(inserted.begin() + static_cast<long>(hit), inserted.begin() + static_cast<long>(hit + needle.size()));
        inserted.insert(inserted.begin() + static_cast<long>(hit), replacement.size(), true);
    }
    return false;
}

} // namespace

TEST(String, ReplaceMatchesTheRestartingLoopAndAlwaysEnds)
{
    const char* texts[] = {"", "a", "aab", "aabb", "aaabbb", "abab", "ababab", "xaax", "abcabc",
                           "one\r\ntwo\r\n", "Super+Super+A", "a.b.c", "aaaa"};
    const char* needles[] = {"ab", "a", "aa", "b", "ba", "\r", "Super", ".", "abc"};
    const char* replacements[] = {"", "a", "b", "bbaa", "abab", "ba", "aab", "/", "Ctrl", "x"};
    for (const char* text : texts) {
        for (const char* needle : needles) {
            for (const char* replacement : replacements) {
                std::string expected;
                // The assertion stops the test if the model did not finish, since expected would
                // then be unset.
                ASSERT_TRUE(replaceByRestarting(text, needle, replacement, expected, 1000));
                String s(text);
                s.replace(needle, replacement);
                EXPECT_EQ(expected, str(s)) << text << " / " << needle << " -> " << replacement;
            }
        }
    }
}

TEST(String, ReplacementThatFormsTheNeedleWithItsNeighbourEnds)
{
    // Without the rule on inserted bytes, "abbaa" would match again at 0 and become "bbaabaa",
    // which holds yet another "ab".
    String s("aab");
    s.replace("ab", "bbaa");
    EXPECT_EQ("abbaa", str(s));
    // Here the outer a and b are both original bytes, so once they become neighbours they do count
    // as a match.
    String removed("aabb");
    removed.replace("ab", "");
    EXPECT_EQ("", str(removed));
}

TEST(String, Split)
{
    struct Case
    {
        // Leading and doubled separators give empty pieces, a separator at the very end gives
        // none, and an empty text gives no pieces at all.
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a\n\nb\n", {"a", "", "b"}},
        {"\na", {"", "a"}},
        {"", {}},
        {"abc", {"abc"}},
        {"a\nb", {"a", "b"}},
    };
    for (const Case& c : cases) {
        core::Array<String> pieces = core::split(c.text.data(), static_cast<int>(c.text.size()), "\n", 1);
        std::vector<std::string> got;
        for (int i = 0; i < pieces.size(); ++i)
            got.push_back(str(pieces[i]));
        EXPECT_EQ(c.pieces, got) << c.text;
    }
    // With an empty separator the text comes back as a single piece.
    core::Array<String> whole = core::split("a,b", 3, "", 0);
    ASSERT_EQ(1, whole.size());
    EXPECT_EQ("a,b", str(whole[0]));
}

TEST(String, StartsWithAndCase)
{
    String s("Hello");
    EXPECT_TRUE(s.startsWith("He"));
    EXPECT_TRUE(s.startsWith(""));
    EXPECT_FALSE(s.startsWith("Hello!"));
    EXPECT_FALSE(s.startsWith(String("he")));
    // The byte 0xC4 is outside ASCII and must pass through both case changes untouched.
    String t("AbC\xc4");
    t.toLower();
    EXPECT_EQ("abc\xc4", str(t));
    t.toUpper();
    EXPECT_EQ("ABC\xc4", str(t));
}

TEST(String, FormatHasNoLengthLimit)
{
    std::string big(5000, 'z');
    String s = String::format("[%s]%d", big.c_str(), 42);
    EXPECT_EQ("[" + big + "]42", str(s));
    EXPECT_EQ("1.5", str(String::format("%.1f", 1.5)));
}

TEST(String, FindBytes)
{
    const char* text = "abcab";
    // EXPECT_EQ compares the addresses here, not the text: the result points into the searched
    // bytes.
    EXPECT_EQ(text + 1, core::findBytes(text, 5, "b", 1));
    EXPECT_EQ(text + 3, core::findBytes(text + 1, 4, "ab", 2));
    EXPECT_EQ(nullptr, core::findBytes(text, 5, "", 0));
    // Only the first byte may be looked at, although the byte after it would complete "ab".
    EXPECT_EQ(nullptr, core::findBytes(text, 1, "ab", 2));
    EXPECT_EQ(nullptr, core::findBytes(text, 0, "a", 1));
}
