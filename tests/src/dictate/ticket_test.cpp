// The `ticket` argument of `dictate_connect`, read as the bridge reads it: the object and the
// array form, and the refusals in the order they are found, none of which tells a value.
#include "src/dictate/ticket.h"

#include <gtest/gtest.h>

#include "platform/shell/args.h"

namespace vesk::dictate {
namespace {

// Refusals of any kind carry this prefix, a missing key included, so the rows below spell out just
// what follows it.
const std::string kBad = "invalid args `ticket` for command `dictate_connect`: ";

// The command name given to Args is the one that appears in kBad; with another name the error
// texts would no longer match.
Result<Ticket> read(const std::string& args_json) {
  return ticket_argument(shell::Args("dictate_connect", args_json));
}

// The parameters follow the order of the array form: engine, key, model, url, terms. What a row
// leaves out stands for an absent value, with no model, no url and an empty list of terms.
Ticket ticket(std::string engine, std::string key, std::optional<std::string> model = std::nullopt,
              std::optional<std::string> url = std::nullopt, std::vector<std::string> terms = {}) {
  return {std::move(engine), std::move(key), std::move(model), std::move(url), std::move(terms)};
}

// Absent and null give the same result for model and url, but an empty string is kept as an empty
// string. The engine is taken as it is written: other case, a leading space or no text at all pass
// the reader unchanged. The array form needs its first two elements and may stop after any later
// one.
TEST(TicketReader, ReadsBothForms) {
  struct Row {
    const char* args;
    Ticket ticket;
  } rows[] = {
      {R"({"ticket":{"engine":"soniox","key":"k1"}})", ticket("soniox", "k1")},
      {R"({"ticket":{"engine":"soniox","key":"k1","model":null,"url":null,"terms":[]}})", ticket("soniox", "k1")},
      {R"({"ticket":{"terms":["a","b"],"url":"wss://h/p","model":"m","key":"k","engine":"elevenlabs"}})",
       ticket("elevenlabs", "k", "m", "wss://h/p", {"a", "b"})},
      // Unknown keys of every kind are skipped unread, also ones that differ only in case.
      {R"({"ticket":{"engine":"soniox","key":"k","extra":{"a":[1]},"n":5,"z":null,"Terms":null,"ENGINE":1,"f":1.5,"b":true,"s":"x","l":[null]}})",
       ticket("soniox", "k")},
      {R"({"ticket":{"engine":"soniox","key":"k","model":""}})", ticket("soniox", "k", "")},
      {R"({"ticket":{"engine":"","key":"","url":""}})", ticket("", "", std::nullopt, "")},
      {R"({"ticket":{"engine":"Soniox","key":"k"}})", ticket("Soniox", "k")},
      {R"({"ticket":{"engine":" soniox","key":"k"}})", ticket(" soniox", "k")},
      {R"({"ticket":["soniox","k"]})", ticket("soniox", "k")},
      {R"({"ticket":["soniox","k",null,"wss://h/p",["t"]]})", ticket("soniox", "k", std::nullopt, "wss://h/p", {"t"})},
      {R"({"ticket":["soniox","k","m"]})", ticket("soniox", "k", "m")},
      {R"({"ticket":["soniox","k","m",null]})", ticket("soniox", "k", "m")},
      {R"({"ticket":{"engine":"soniox","key":"k"},"id":1,"fallback":"de"})", ticket("soniox", "k")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    auto got = read(row.args);
    // This guards the dereference below and prints the refusal. It also ends the test, so rows
    // after a failing one are not tried.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, row.ticket);
  }
}

// The argument itself is looked at first, then its type, then its contents. In an object the types
// of the known keys present are checked before missing ones are reported, and a missing `engine`
// is reported before a missing `key`. In an array the elements are read from left to right, so a
// wrong type in element 0 is found first.
TEST(TicketReader, RefusesInTheOrderFound) {
  struct Row {
    const char* args;
    // The text after kBad. For a wrong type it names the kind of value that was found and the
    // place, and for an array element the index as well.
    std::string reason;
  } rows[] = {
      {R"({})", "command dictate_connect missing required key ticket"},
      {R"({"ticket":"soniox"})", "invalid type: string, expected struct Ticket"},
      {R"({"ticket":null})", "invalid type: null, expected struct Ticket"},
      {R"({"ticket":5})", "invalid type: integer, expected struct Ticket"},
      {R"({"ticket":true})", "invalid type: boolean, expected struct Ticket"},
      {R"({"ticket":{}})", "missing field `engine`"},
      {R"({"ticket":{"model":"m"}})", "missing field `engine`"},
      {R"({"ticket":{"engine":"soniox"}})", "missing field `key`"},
      {R"({"ticket":{"key":"k"}})", "missing field `engine`"},
      // The type of `engine` is found before the missing key.
      {R"({"ticket":{"engine":5}})", "invalid type: integer, expected a string (field `engine`)"},
      {R"({"ticket":{"engine":null,"key":"k"}})", "invalid type: null, expected a string (field `engine`)"},
      {R"({"ticket":{"engine":"soniox","key":["k"]}})", "invalid type: sequence, expected a string (field `key`)"},
      {R"({"ticket":{"engine":"soniox","key":"k","model":1.5}})",
       "invalid type: floating point, expected a string (field `model`)"},
      {R"({"ticket":{"engine":"soniox","key":"k","url":{}}})", "invalid type: map, expected a string (field `url`)"},
      {R"({"ticket":{"engine":"soniox","key":"k","terms":null}})",
       "invalid type: null, expected a sequence (field `terms`)"},
      {R"({"ticket":{"engine":"soniox","key":"k","terms":"a"}})",
       "invalid type: string, expected a sequence (field `terms`)"},
      {R"({"ticket":{"engine":"soniox","key":"k","terms":["a",7]}})",
       "invalid type: integer, expected a string (element 1 of field `terms`)"},
      // Keys in byte order: `key` before `url`, `engine` before `terms`.
      {R"({"ticket":{"url":5,"key":6,"engine":"soniox"}})", "invalid type: integer, expected a string (field `key`)"},
      {R"({"ticket":{"terms":null,"engine":7}})", "invalid type: integer, expected a string (field `engine`)"},
      {R"({"ticket":[]})", "invalid length 0, expected struct Ticket with 5 elements"},
      {R"({"ticket":["soniox"]})", "invalid length 1, expected struct Ticket with 5 elements"},
      {R"({"ticket":["soniox","k",null,null,[],"x"]})", "invalid length 6, expected fewer elements in array"},
      // The first five are read before the length is looked at.
      {R"({"ticket":["soniox","k",null,null,null,"x"]})",
       "invalid type: null, expected a sequence (element 4, field `terms`)"},
      {R"({"ticket":[1,"k"]})", "invalid type: integer, expected a string (element 0, field `engine`)"},
      {R"({"ticket":["soniox","k",false]})", "invalid type: boolean, expected a string (element 2, field `model`)"},
      {R"([1])", "the arguments are not a JSON object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    auto got = read(row.args);
    // A ticket that was accepted holds no error to read, so the test stops here in that case.
    ASSERT_FALSE(got);
    // The whole message is compared, so a change of wording, field name or element index shows up
    // here.
    EXPECT_EQ(got.error(), kBad + row.reason);
  }
}

// Values that would be worth keeping secret, in every place a refusal could quote them.
TEST(TicketReader, NoRefusalTellsAValue) {
  // The rows below repeat this text literally, since a raw string cannot refer to the variable.
  // Changing it here alone would make the search below pass without testing anything.
  const char* secret = "s3cr3t-0xKEY";
  // The value stands as the whole argument, as a field that is itself valid beside a faulty one,
  // inside a list or map of the wrong type, as a key of such a map, and in arrays that are too
  // short or too long.
  const std::string cases[] = {
      R"({"ticket":"s3cr3t-0xKEY"})",
      R"({"ticket":{"engine":"s3cr3t-0xKEY"}})",
      R"({"ticket":{"key":"s3cr3t-0xKEY"}})",
      R"({"ticket":{"engine":"soniox","key":"s3cr3t-0xKEY","terms":"s3cr3t-0xKEY"}})",
      R"({"ticket":{"engine":"soniox","key":"s3cr3t-0xKEY","terms":["s3cr3t-0xKEY",{"s3cr3t-0xKEY":1}]}})",
      R"({"ticket":{"engine":"soniox","key":"s3cr3t-0xKEY","url":["s3cr3t-0xKEY"]}})",
      R"({"ticket":["s3cr3t-0xKEY"]})",
      R"({"ticket":["s3cr3t-0xKEY","s3cr3t-0xKEY",1]})",
      R"({"ticket":["s3cr3t-0xKEY","s3cr3t-0xKEY",null,null,[],"s3cr3t-0xKEY"]})",
      R"({"ticket":{"engine":{"s3cr3t-0xKEY":"s3cr3t-0xKEY"},"key":"k"}})",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    auto got = read(args);
    // Each row must be refused, because an accepted ticket has no message that could be searched.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find(secret), std::string::npos) << got.error();
    // A shortened or partly masked quotation would escape the search for the full text, so a
    // fragment from its middle is looked for too. The fixed wording of the refusals does not
    // contain that fragment.
    EXPECT_EQ(got.error().find("0x"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace vesk::dictate
