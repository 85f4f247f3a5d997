// What a browser's return carries: the query read from the request target, and which page
// answers it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/signin/callback_listener.h"
#include "tests/src/signin/callback_fixture.h"

namespace vesk::signin {
namespace {

using testing::sign_in_pages;
using std::nullopt;

// Runs request targets through `parse_callback_return` and checks what is read from each, then
// which page `page_for` picks for the result. The raw query is kept exactly as sent, while the
// values taken out of it are decoded. In the table, a return gets the failed page when it holds a
// message, even an empty one, and the done page otherwise. The rows need no listener or network.
struct QueryCase {
  const char* name;
  std::string target;
  // What follows the first question mark, still encoded; empty both for a bare path and for a path
  // ending in a question mark.
  std::string query;
  // nullopt means the key did not occur, and "" that it occurred without a value: `code&error`
  // gives an empty code, not a missing one.
  std::optional<std::string> code, state, message, error;
  bool failed_page;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class CallbackQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(CallbackQuery, ReadsTheReturn) {
  const QueryCase& c = GetParam();
  const CallbackReturn ret = parse_callback_return(c.target);
  EXPECT_EQ(ret.query, c.query);
  EXPECT_EQ(ret.code, c.code);
  EXPECT_EQ(ret.state, c.state);
  EXPECT_EQ(ret.message, c.message);
  EXPECT_EQ(ret.error, c.error);
  // Addresses are compared, not texts, so `page_for` must return a reference into the pages it was
  // given. Both sides see the same object because `sign_in_pages` keeps one static instance.
  EXPECT_EQ(&page_for(sign_in_pages(), ret), c.failed_page ? &sign_in_pages().failed : &sign_in_pages().done);
}

// The replacement character U+FFFD in UTF-8, which a decoded byte that is not valid UTF-8 turns
// into: `%FFok` reads as this and then `ok`.
const std::string kBadByte = "\xEF\xBF\xBD";

// Plus signs become spaces before escapes are decoded, so `%2B+%2b` gives `+ +`; an incomplete or
// non-hex escape stays as written. Keys are matched undecoded. A later error replaces the error
// but not the message: `error=one&error=two` ends with error `two` and message `one`. A
// description sets the message whether it comes before or after the error. The row names become
// test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, CallbackQuery,
    ::testing::Values(
        QueryCase{"NoQuery", "/callback", "", nullopt, nullopt, nullopt, nullopt, false},
        QueryCase{"EmptyQuery", "/callback?", "", nullopt, nullopt, nullopt, nullopt, false},
        QueryCase{"CodeAndState", "/callback?code=abc&state=xyz", "code=abc&state=xyz", "abc", "xyz", nullopt, nullopt,
                  false},
        QueryCase{"Error", "/callback?error=access_denied", "error=access_denied", nullopt, nullopt, "access_denied",
                  "access_denied", true},
        QueryCase{"DescriptionReplacesError", "/callback?error_description=No+way&error=denied",
                  "error_description=No+way&error=denied", nullopt, nullopt, "No way", "denied", true},
        QueryCase{"DescriptionAfterError", "/callback?error=denied&error_description=No+way",
                  "error=denied&error_description=No+way", nullopt, nullopt, "No way", "denied", true},
        QueryCase{"LinkErrorAfterErrorKeepsIt", "/callback?error=denied&link_error=taken",
                  "error=denied&link_error=taken", nullopt, nullopt, "denied", "denied", true},
        QueryCase{"LinkErrorAlone", "/callback?link_error=taken", "link_error=taken", nullopt, nullopt, "taken",
                  nullopt, true},
        QueryCase{"ErrorAfterLinkErrorKeepsTheMessage", "/callback?link_error=taken&error=denied",
                  "link_error=taken&error=denied", nullopt, nullopt, "taken", "denied", true},
        QueryCase{"PlusThenPercent", "/callback?code=a+b%20c%zz", "code=a+b%20c%zz", "a b c%zz", nullopt, nullopt,
                  nullopt, false},
        QueryCase{"EscapedPlusStaysPlusAndHexEitherCase", "/callback?code=%2B+%2b%4a%4A", "code=%2B+%2b%4a%4A",
                  "+ +JJ", nullopt, nullopt, nullopt, false},
        QueryCase{"PercentAtTheEnd", "/callback?state=a%4&code=b%", "state=a%4&code=b%", "b%", "a%4", nullopt,
                  nullopt, false},
        QueryCase{"EncodedKeyIsNotTheKey", "/callback?co%64e=x", "co%64e=x", nullopt, nullopt, nullopt, nullopt,
                  false},
        QueryCase{"KeysAreCaseSensitive", "/callback?Code=x&ERROR=y", "Code=x&ERROR=y", nullopt, nullopt, nullopt,
                  nullopt, false},
        QueryCase{"LaterCodeAndStateWin", "/callback?code=one&state=s1&code=two&state=s2",
                  "code=one&state=s1&code=two&state=s2", "two", "s2", nullopt, nullopt, false},
        QueryCase{"LaterErrorWinsFirstMessageStays", "/callback?error=one&error=two", "error=one&error=two", nullopt,
                  nullopt, "one", "two", true},
        QueryCase{"EmptyErrorStillFails", "/callback?error=", "error=", nullopt, nullopt, "", "", true},
        QueryCase{"BadByteInAValue", "/callback?code=%FFok&state=%C3%A9", "code=%FFok&state=%C3%A9",
                  kBadByte + "ok", "\xC3\xA9", nullopt, nullopt, false},
        QueryCase{"PieceWithoutEquals", "/callback?code&error", "code&error", "", nullopt, "", "", true},
        QueryCase{"ValueKeepsLaterEquals", "/callback?state=a=b", "state=a=b", nullopt, "a=b", nullopt, nullopt,
                  false},
        QueryCase{"EmptyPiecesAndUnknownKeys", "/callback?&&code=c&&x=1&", "&&code=c&&x=1&", "c", nullopt, nullopt,
                  nullopt, false},
        QueryCase{"OnlyTheFirstQuestionMark", "/callback?code=a?b", "code=a?b", "a?b", nullopt, nullopt, nullopt,
                  false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::signin
