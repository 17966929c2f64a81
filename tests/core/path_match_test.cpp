/*
 * Checks path_matches against a table of paths, patterns and expected answers, each row run as a
 * test of its own. The rows cover relative patterns compared from the right, wildcards within one
 * component, characters beyond ASCII, and anchored patterns that must cover the whole path.
 * Patterns with nothing to compare are tested apart, as they throw instead of returning false.
 */
#include <gtest/gtest.h>

#include "core/path_match.h"

namespace tessaweave {
namespace {

struct MatchCase {
  const char* path;
  const char* pattern;
  bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase. It makes a failing row readable as a call with its expected result.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "path_matches(\"" << c.path << "\", \"" << c.pattern << "\") == " << c.expected;
}

class PathMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PathMatch, FollowsTheRules) {
  EXPECT_EQ(path_matches(GetParam().path, GetParam().pattern), GetParam().expected);
}

// Some rows need a closer look. For "a*b?" on "abcbd" the star first takes nothing, b and ? take
// "bc", and "bd" is left over; the match has to go back and let the star take "bc". A "]" right
// after "[" or "[!" is an ordinary member of the set, and a "[" that is never closed stands for
// itself. The byte \xff is not valid UTF-8, yet it counts as one character for "?" and differs
// from \xfe.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathMatch,
    ::testing::Values(
        // Relative patterns match from the right, in any folder, in any letter case.
        MatchCase{"/watch/x.TMP", "*.tmp", true}, MatchCase{"/watch/deep/er/a.tmp", "*.TMP", true},
        MatchCase{"/watch/a.tmp.jpg", "*.tmp", false}, MatchCase{"/watch/Photo.JPG", "*.jpg", true},
        MatchCase{"/watch/a.jpeg", "*.jpg", false}, MatchCase{"/watch/myjpg", "*jpg", true},
        MatchCase{"/watch/cache/a.tmp", "cache/*.tmp", true}, MatchCase{"/watch/a.tmp", "cache/*.tmp", false},
        MatchCase{"/watch/other/a.tmp", "cache/*.tmp", false}, MatchCase{"/watch/CACHE/a.TMP", "cache\\*.tmp", true},
        MatchCase{"a.tmp", "x/a.tmp", false},  // more components than the path
        // Wildcards stay inside one component.
        MatchCase{"/watch/a/b.tmp", "a*.tmp", false}, MatchCase{"/watch/a/b.tmp", "*/*", true},
        MatchCase{"/watch/ab", "a?", true}, MatchCase{"/watch/abc", "a?", false}, MatchCase{"/watch/a", "a?", false},
        MatchCase{"/watch/a", "a*", true}, MatchCase{"/watch/img7.png", "img[0-9].png", true},
        MatchCase{"/watch/imgx.png", "img[0-9].png", false}, MatchCase{"/watch/imgx.png", "img[!0-9].png", true},
        MatchCase{"/watch/img7.png", "img[!0-9].png", false}, MatchCase{"/watch/b", "[abc]", true},
        MatchCase{"/watch/]", "[]]", true}, MatchCase{"/watch/x", "[!]]", true}, MatchCase{"/watch/[a", "[a", true},
        MatchCase{"/watch/-", "[a-]", true}, MatchCase{"/watch/aXbXc", "a*b*c", true},
        MatchCase{"/watch/abcbd", "a*b?", true}, MatchCase{"/watch/abcbdx", "a*b?", false},
        // Characters, not bytes: '?' takes one Arabic letter; case folding beyond ASCII.
        MatchCase{"/watch/صورة.png", "?ورة.png", true}, MatchCase{"/watch/ÉTÉ.JPG", "été.jpg", true},
        MatchCase{"/watch/a\xff.tmp", "a?.tmp", true}, MatchCase{"/watch/a\xff.tmp", "a\xfe.tmp", false},
        // Anchored patterns cover the whole path.
        MatchCase{"/watch/a.tmp", "/watch/*.tmp", true}, MatchCase{"/watch/sub/a.tmp", "/watch/*.tmp", false},
        MatchCase{"/watch/a.tmp", "/*.tmp", false}, MatchCase{"watch/a.tmp", "/watch/a.tmp", false},
        MatchCase{"C:\\Users\\me\\a.tmp", "c:/users/*/*.TMP", true},
        MatchCase{"D:\\Users\\me\\a.tmp", "c:/users/*/*.tmp", false},
        MatchCase{"C:\\Users\\me\\a.tmp", "\\users\\*\\a.tmp", true},  // root only: drive not compared
        MatchCase{"\\\\server\\share\\a.tmp", "//SERVER/share/*.tmp", true},
        MatchCase{"/watch//./a.tmp", "watch/a.tmp", true}));

TEST(PathMatchErrors, EmptyPatternIsAnError) {
  EXPECT_THROW(path_matches("/watch/a.tmp", ""), InvalidPatternError);
  // A "." component is dropped, as in the row with "/watch//./a.tmp", so this pattern has no
  // component left and is as empty as "".
  EXPECT_THROW(path_matches("/watch/a.tmp", "."), InvalidPatternError);
}

}  // namespace
}  // namespace tessaweave
