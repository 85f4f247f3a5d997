// The argument kinds: what each accepts from the page's JSON and what it refuses, and what a
// refusal says (the command and the key, never the value).
#include "platform/shell/args.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/shell/shell.h"

namespace vesk::shell {
namespace {

// Checks the argument readers with tables of JSON inputs and expected texts. The first group sends
// each value through one reader chosen by Kind and flattens the outcome to a string, so that
// acceptance and refusal compare the same way. Further tests compare the exact refusal texts,
// including those for a record read field by field, and look for the offending value in them. The
// last group puts each value through four TypedArgs readers and expects the refusal to name the
// kind of JSON it was given.
enum class Kind { flag, count, number, text, optional_text, texts, integers };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::flag: return "flag";
    case Kind::count: return "count";
    case Kind::number: return "number";
    case Kind::text: return "text";
    case Kind::optional_text: return "optional text";
    case Kind::texts: return "list of texts";
    case Kind::integers: return "list of integers";
  }
  return "?";
}

// Flattens a result to text: any refusal becomes "rejected" whatever its reason, and a success is
// printed by `show`, which is called only when there is a value.
template <class T>
std::string shown(const Result<T>& r, auto show) {
  if (!r) return "rejected";
  std::ostringstream out;
  show(out, *r);
  return out.str();
}

// What the reader of `kind` makes of {"k": <value>}, or of {} when `value` is null.
std::string read(Kind kind, const char* value) {
  // The value is pasted in as raw JSON, so a string must bring its own quotes. The text "null"
  // gives {"k":null}, while a null pointer gives {} with no key at all.
  Args args("cmd", value ? std::string(R"({"k":)") + value + "}" : "{}");
  switch (kind) {
    case Kind::flag: return shown(args.flag("k"), [](auto& o, bool v) { o << (v ? "true" : "false"); });
    case Kind::count: return shown(args.count("k"), [](auto& o, uint64_t v) { o << v; });
    // The stream prints six significant digits by default, which is why 18446744073709551615 is
    // expected as 1.84467e+19 and 1e3 as 1000.
    case Kind::number: return shown(args.number("k"), [](auto& o, double v) { o << v; });
    case Kind::text: return shown(args.text("k"), [](auto& o, const std::string& v) { o << '"' << v << '"'; });
    case Kind::optional_text:
      return shown(args.optional_text("k"), [](auto& o, const std::optional<std::string>& v) {
        // Text is printed in quotes, so an accepted string "none" could not be mistaken for the
        // bare word that marks an empty optional.
        if (v) o << '"' << *v << '"'; else o << "none";
      });
    case Kind::texts:
      return shown(args.texts("k"), [](auto& o, const std::vector<std::string>& v) {
        o << '[';
        // The last element is recognised by its address, so the loop must bind by reference; a
        // copy would never match and would leave a trailing comma.
        for (auto& s : v) o << '"' << s << '"' << (&s == &v.back() ? "" : ",");
        o << ']';
      });
    case Kind::integers:
      return shown(args.integers("k"), [](auto& o, const std::vector<int64_t>& v) {
        o << '[';
        for (size_t i = 0; i < v.size(); ++i) o << v[i] << (i + 1 < v.size() ? "," : "");
        o << ']';
      });
  }
  return "?";
}

TEST(ArgumentKinds, AcceptOnlyTheirOwnJson) {
  struct Row {
    Kind kind;
    const char* value;  // nullptr: the key is absent
    const char* expected;
  };
  // The integer rows sit on both sides of the limits: 18446744073709551615 is the largest unsigned
  // 64-bit value and one more is refused, and the signed list is tested the same way at both ends.
  // 1.0 and 1e3 are refused as integers although they are whole, because the spelling of the
  // number decides; the `number` reader takes 1e3.
  const Row rows[] = {
      {Kind::flag, "true", "true"},
      {Kind::flag, "false", "false"},
      {Kind::flag, "\"true\"", "rejected"},
      {Kind::flag, "1", "rejected"},
      {Kind::flag, "null", "rejected"},
      {Kind::flag, nullptr, "rejected"},

      {Kind::count, "0", "0"},
      {Kind::count, "42", "42"},
      {Kind::count, "18446744073709551615", "18446744073709551615"},
      {Kind::count, "18446744073709551616", "rejected"},
      {Kind::count, "-1", "rejected"},
      {Kind::count, "1.0", "rejected"},
      {Kind::count, "1e3", "rejected"},
      {Kind::count, "\"1\"", "rejected"},
      {Kind::count, "null", "rejected"},
      {Kind::count, nullptr, "rejected"},

      {Kind::number, "1.5", "1.5"},
      {Kind::number, "-3", "-3"},
      {Kind::number, "1e3", "1000"},
      {Kind::number, "18446744073709551615", "1.84467e+19"},
      {Kind::number, "\"1\"", "rejected"},
      {Kind::number, nullptr, "rejected"},

      {Kind::text, "\"\"", "\"\""},
      {Kind::text, "\"héllo\"", "\"héllo\""},
      {Kind::text, "null", "rejected"},
      {Kind::text, "7", "rejected"},
      {Kind::text, nullptr, "rejected"},

      {Kind::optional_text, "\"a\"", "\"a\""},
      {Kind::optional_text, "null", "none"},
      {Kind::optional_text, nullptr, "none"},
      {Kind::optional_text, "7", "rejected"},
      {Kind::optional_text, "[]", "rejected"},

      {Kind::texts, "[]", "[]"},
      {Kind::texts, "[\"a\",\"b\"]", "[\"a\",\"b\"]"},
      {Kind::texts, "[\"a\",1]", "rejected"},
      {Kind::texts, "\"a\"", "rejected"},
      {Kind::texts, "null", "rejected"},
      {Kind::texts, nullptr, "rejected"},

      {Kind::integers, "[]", "[]"},
      {Kind::integers, "[1,-2,0]", "[1,-2,0]"},
      {Kind::integers, "[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]"},
      {Kind::integers, "[9223372036854775808]", "rejected"},
      {Kind::integers, "[-9223372036854775809]", "rejected"},
      {Kind::integers, "[1.0]", "rejected"},
      {Kind::integers, "[1e3]", "rejected"},
      {Kind::integers, "[\"1\"]", "rejected"},
      {Kind::integers, "1", "rejected"},
      {Kind::integers, nullptr, "rejected"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(read(row.kind, row.value), row.expected)
        << kind_name(row.kind) << " from " << (row.value ? row.value : "(absent)");
}

TEST(ArgumentKinds, UnknownKeysAreIgnored) {
  Args args("cmd", R"({"fnOn":true,"extra":{"deep":[1,2]},"EXTRA":"x"})");
  EXPECT_TRUE(*args.flag("fnOn"));
  // This tests the result itself, not a flag's value: a refusal converts to false, whereas the
  // line above dereferences to reach the flag.
  EXPECT_FALSE(args.flag("fnon"));  // keys match exactly
}

// A refusal names the command and the key and says why, but the value never appears: a
// mistyped token must not come back to the page.
TEST(ArgumentKinds, ARefusalNeverRepeatsTheValue) {
  const std::string secret = "sk-live-5f1e2d3c";
  struct Row {
    std::string json;
    std::string expected;
  };
  // The marker is placed inside an array, inside an object and as the whole argument text, so a
  // refusal at each of these levels is checked. The {} row covers a key that is simply absent.
  const Row rows[] = {
      {R"({"token":[")" + secret + R"("]})",
       shell::bad_argument_text("link_authorize", "token", "expected a string")},
      {R"({"token":{"v":")" + secret + R"("}})",
       shell::bad_argument_text("link_authorize", "token", "expected a string")},
      {"{}", shell::bad_argument_text("link_authorize", "token", "missing")},
      {"\"" + secret + "\"",
       shell::bad_argument_text("link_authorize", "token", "the arguments are not a JSON object")},
  };
  for (const Row& row : rows) {
    Args args("link_authorize", row.json);
    auto token = args.text("token");
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), row.expected);
    // Searching for the first characters alone also catches a refusal that quotes only the
    // beginning of the value.
    EXPECT_EQ(token.error().find("sk-live"), std::string::npos);
  }
}

struct Ticket {
  std::string engine, key;
  std::optional<std::string> model;
};
// Reads the fields in a fixed order and returns the first refusal, so a ticket with a bad engine
// and a bad key reports the engine only. The errors are passed on unchanged; the "field `key`:"
// wording in the expected texts is not added here.
Result<Ticket> read_ticket(const Fields& f) {
  auto engine = f.text("engine");
  if (!engine) return std::move(engine).take_error();
  auto key = f.text("key");
  if (!key) return std::move(key).take_error();
  auto model = f.optional_text("model");
  if (!model) return std::move(model).take_error();
  return Ticket{*engine, *key, *model};
}

TEST(ArgumentKinds, ARecordNamesTheMissingOrMistypedFieldNotItsValue) {
  struct Row {
    std::string json;
    std::string expected;  // "engine/key/model" or the refusal
  };
  // The reason names the inner field, while the command and key around it stay those of the outer
  // argument, "ticket".
  const auto refused = [](const std::string& reason) {
    return shell::bad_argument_text("dictate_connect", "ticket", reason);
  };
  // An unknown field is ignored, and a model that is absent or null reads as none. A model of the
  // wrong type still refuses the whole ticket.
  const Row rows[] = {
      {R"({"ticket":{"engine":"soniox","key":"k1","unknown":5}})", "soniox/k1/none"},
      {R"({"ticket":{"engine":"soniox","key":"k1","model":null}})", "soniox/k1/none"},
      {R"({"ticket":{"engine":"soniox","key":"k1","model":"m"}})", "soniox/k1/m"},
      {R"({"ticket":{"engine":"soniox"}})", refused("field `key`: missing")},
      {R"({"ticket":{"engine":"soniox","key":90210}})", refused("field `key`: expected a string")},
      {R"({"ticket":{"engine":"soniox","key":"k1","model":3}})", refused("field `model`: expected a string or null")},
      {R"({"ticket":"soniox"})", refused("expected an object")},
      {R"({})", refused("missing")},
  };
  for (const Row& row : rows) {
    Args args("dictate_connect", row.json);
    auto t = args.record("ticket", read_ticket);
    // Success and refusal share one string column: the first row joins to "soniox/k1/none", and a
    // failed row yields its error text.
    EXPECT_EQ(t ? t->engine + "/" + t->key + "/" + t->model.value_or("none") : t.error(), row.expected) << row.json;
    if (!t) {
      EXPECT_EQ(t.error().find("90210"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vesk::shell

namespace vesk::shell {
namespace {

// The JSON reader's refusals: every kind a page can send, named by kind and never by value.
TEST(TypedArgs, NameWhatWasGivenByItsKind) {
  // One JSON value with the outcome expected from each of the four readers. A cell holds either
  // the accepted value as text or the bare reason of the refusal, without the command and key
  // prefix.
  struct Row {
    const char* value;  // nullptr: the key is absent
    std::string text, optional_text, flag, count;
  };
  const std::string missing = "command cmd missing required key k";
  const auto type = [](const char* given, const char* expected) {
    return std::string("invalid type: ") + given + ", expected " + expected;
  };
  // -4242 is refused as an invalid value rather than an invalid type when read as a count: it is
  // an integer, but outside the unsigned range. 42.5 fails by type already.
  const Row rows[] = {
      {nullptr, missing, "none", missing, missing},
      {"null", type("null", "a string"), "none", type("null", "a boolean"), type("null", "u64")},
      {"true", type("boolean", "a string"), type("boolean", "a string"), "true", type("boolean", "u64")},
      {"4242", type("integer", "a string"), type("integer", "a string"), type("integer", "a boolean"), "4242"},
      {"-4242", type("integer", "a string"), type("integer", "a string"), type("integer", "a boolean"),
       "invalid value: integer, expected u64"},
      {"18446744073709551615", type("integer", "a string"), type("integer", "a string"), type("integer", "a boolean"),
       "18446744073709551615"},
      {"42.5", type("floating point", "a string"), type("floating point", "a string"),
       type("floating point", "a boolean"), type("floating point", "u64")},
      {R"("4242")", "4242", "4242", type("string", "a boolean"), type("string", "u64")},
      {"[4242]", type("sequence", "a string"), type("sequence", "a string"), type("sequence", "a boolean"),
       type("sequence", "u64")},
      {R"({"v":4242})", type("map", "a string"), type("map", "a string"), type("map", "a boolean"), type("map", "u64")},
  };
  // Wraps a bare reason as the reader reports it. The missing-key reason names the command and key
  // itself, so those refusals carry both twice.
  const auto prefix = [](const std::string& reason) { return shell::bad_argument_text("cmd", "k", reason); };
  for (const Row& row : rows) {
    Args args("cmd", row.value ? std::string(R"({"k":)") + row.value + "}" : "{}");
    TypedArgs typed(args);
    auto text = typed.text("k");
    // The outcome picks the form of the expectation, and a wrong outcome still fails: if 4242 were
    // refused as a count, the error would be compared with the wrapped text of "4242", which it
    // cannot equal.
    EXPECT_EQ(text ? *text : text.error(), text ? row.text : prefix(row.text)) << row.value;
    auto optional = typed.optional_text("k");
    // Absent and null both succeed with an empty optional, shown as "none"; other kinds than a
    // string are refused with the same reasons as the plain text reader.
    EXPECT_EQ(optional ? optional->value_or("none") : optional.error(),
              optional ? row.optional_text : prefix(row.optional_text))
        << row.value;
    auto flag = typed.flag("k");
    EXPECT_EQ(flag ? (*flag ? "true" : "false") : flag.error(), flag ? row.flag : prefix(row.flag)) << row.value;
    auto count = typed.count("k");
    EXPECT_EQ(count ? std::to_string(*count) : count.error(), count ? row.count : prefix(row.count)) << row.value;
  }
  // Arguments that are not an object fail at their first key.
  Args raw("cmd", "not json");
  // An optional reader is used because a missing key alone would succeed with none, so this
  // failure can only come from the arguments as a whole.
  EXPECT_FALSE(TypedArgs(raw).optional_text("k"));
}

}  // namespace
}  // namespace vesk::shell
