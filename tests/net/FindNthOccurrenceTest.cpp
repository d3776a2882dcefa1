// FindNthOccurrence against a direct, slow model of its definition: counting from the front by
// repeatedly cutting a working copy, counting from the back by searching every suffix from the
// shortest. The fast version must give the same position for every generated input.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "net/FindNthOccurrence.h"

namespace {

// 1-based position of the first occurrence of sub in text; 0 when sub or text is empty or sub
// does not occur.
int64_t Pos(const std::string& sub, const std::string& text) {
    if (sub.empty() || text.empty()) return 0;
    const auto at = text.find(sub);
    return at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t ModelFindNth(const std::string& sub, const std::string& text, int64_t n) {
    if (n > 0) {
        std::string copy = text;
        int64_t misses = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t p = Pos(sub, copy);
            if (p == 0) {
                copy.clear();
                ++misses;
            } else {
                copy = copy.substr(static_cast<std::size_t>(p));
            }
        }
        return static_cast<int64_t>(text.size()) - static_cast<int64_t>(copy.size()) + misses;
    }
    if (n < 0) {
        int64_t count = 0;
        int64_t lastCounted = 0;
        for (int64_t i = static_cast<int64_t>(text.size()); i >= 1; --i) {
            const int64_t p = Pos(sub, text.substr(static_cast<std::size_t>(i - 1)));
            if (p == 0) continue;
            const int64_t at = i + p - 1;
            if (at == lastCounted) continue;
            lastCounted = at;
            if (++count == -n) return at;
        }
    }
    return 0;
}

// The documented cases, each checked against the model as well.
TEST(FindNthOccurrence, Table) {
    const struct {
        const char* sub;
        const char* text;
        int32_t n;
        int32_t expected;
    } rows[] = {
        // From the front; beyond the last occurrence the misses count on past the end.
        {",", "a,b,c", 1, 2},
        {",", "a,b,c", 2, 4},
        {",", "a,b,c", 3, 6},
        {",", "a,b,c", 4, 7},
        // From the back.
        {",", "a,b,c", -1, 4},
        {",", "a,b,c", -2, 2},
        {",", "a,b,c", -3, 0},
        {",", "a,b,c", 0, 0},
        // Overlapping occurrences at 1, 2 and 3.
        {"aa", "aaaa", 1, 1},
        {"aa", "aaaa", 2, 2},
        {"aa", "aaaa", 3, 3},
        {"aa", "aaaa", 4, 5},
        {"aa", "aaaa", -1, 3},
        {"aa", "aaaa", -2, 2},
        {"aa", "aaaa", -3, 1},
        {"aa", "aaaa", -4, 0},
        // Empty substring or text: never found.
        {"", "abc", 1, 4},
        {"", "abc", -1, 0},
        {"", "abc", 0, 0},
        {"a", "", 2, 2},
        {",", "", 2, 2},
        {"a", "", -1, 0},
        {"", "", 1, 1},
        {" ", "no-blank", -1, 0},
        // Longer than the text.
        {"abcd", "abc", 1, 4},
        {"abcd", "abc", -1, 0},
        // A passive-mode reply: the comma after the fourth number.
        {",", "10,0,0,1,195,80", 4, 9},
        {",", "227 Entering Passive Mode (10,0,0,1,195,80)", 4, 36},
        // The last blank of a listing line.
        {" ", "-rw-r--r-- 1 ftp ftp 12 Jan 01 12:00 my file", -1, 40},
        {" ", "-rw-r--r-- 1 u g 10 Jan 15 12:34 a.txt", -1, 33},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FindNthOccurrence(row.sub, row.text, row.n), row.expected)
            << "sub '" << row.sub << "' text '" << row.text << "' n " << row.n;
        EXPECT_EQ(ModelFindNth(row.sub, row.text, row.n), row.expected)
            << "model: sub '" << row.sub << "' text '" << row.text << "' n " << row.n;
    }
}

// Small alphabets make long runs of overlapping and near-miss matches, which is where a
// backward scan can skip or double-count an occurrence.
TEST(FindNthOccurrence, MatchesTheModelOnGeneratedInputs) {
    std::mt19937 rng(20261215);
    const std::string alphabets[] = {"ab", "a ", "abc", " x"};
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string& alphabet = alphabets[round % 4];
        std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
        auto make = [&](std::size_t length) {
            std::string s;
            for (std::size_t i = 0; i < length; ++i) s += alphabet[letter(rng)];
            return s;
        };
        const std::string text = make(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
        const std::string sub = make(std::uniform_int_distribution<std::size_t>(0, 5)(rng));
        for (int32_t n = -8; n <= 8; ++n) {
            ASSERT_EQ(FindNthOccurrence(sub, text, n), ModelFindNth(sub, text, n))
                << "sub '" << sub << "' text '" << text << "' n " << n;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 20000 * 17);
}

// Periodic texts and patterns: every position matches, or matches up to the last character.
TEST(FindNthOccurrence, MatchesTheModelOnPeriodicInputs) {
    const std::string subs[] = {"a", "aa", "aaa", "aab", "aba", "abab", "baa", "abaab"};
    const std::string units[] = {"a", "ab", "aab", "aba", "abaab"};
    for (const auto& unit : units) {
        std::string text;
        while (text.size() < 60) text += unit;
        for (const auto& sub : subs)
            for (std::size_t cut = 0; cut < 4; ++cut) {
                const std::string t = text.substr(cut);
                for (int32_t n = -70; n <= 3; ++n)
                    ASSERT_EQ(FindNthOccurrence(sub, t, n), ModelFindNth(sub, t, n))
                        << "sub '" << sub << "' text '" << t << "' n " << n;
            }
    }
}

TEST(FindNthOccurrence, ExtremeCountsDoNotOverflowOrLoopForever) {
    // Every search after the first miss misses too: the result is length + misses.
    EXPECT_EQ(FindNthOccurrence(",", "a,b", 1000000), 3 - 1 + 1000000);
    const std::string big(100000, 'x');
    EXPECT_EQ(FindNthOccurrence("xx", big, -99999), 1);
    const std::string text = "a,b,c";
    EXPECT_EQ(FindNthOccurrence(",", text, INT32_MIN), 0);
    // Two occurrences, then every further search misses once: length 5 plus INT32_MAX - 2
    // misses, which wraps around the 32-bit result.
    const int64_t beyond = 5 + (int64_t{INT32_MAX} - 2);
    EXPECT_EQ(FindNthOccurrence(",", text, INT32_MAX),
              static_cast<int32_t>(static_cast<uint32_t>(beyond)));
}

}  // namespace
