// The harness's JSON writer: exact text for each kind of value and both layouts, and text that
// a JSON reader takes back as what was written, whatever bytes went in.

#include "json_text.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/table.hpp"

namespace {

using harness::Json;

// One value and the exact text expected for it in each layout. Both texts are written out by hand,
// so neither is derived from the writer under test.
struct TextCase {
  harness::RowName name;
  Json value;
  std::string one_line;
  std::string indented;  // with an indent of 2
};

// Invalid UTF-8 shows how replacements are counted: the cut-off sequence E2 82 becomes one U+FFFD,
// but the surrogate ED A0 80 becomes three, because A0 may not follow ED and each byte then stands
// alone. Literals are split after some hex escapes because a following letter such as b would be
// read as another hex digit. The row of control characters passes a length of 5, since its first
// byte is NUL.
const TextCase kTextCases[] = {
    {"null", nullptr, "null", "null"},
    {"booleans", Json::array({true, false}), "[true,false]", "[\n  true,\n  false\n]"},
    {"integers",
     Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                  std::numeric_limits<std::uint64_t>::max()}),
     "[0,-1,-9223372036854775808,18446744073709551615]",
     "[\n  0,\n  -1,\n  -9223372036854775808,\n  18446744073709551615\n]"},
    {"doubles", Json::array({0.1, 1.0, -2.5, 1e-7, 1e300}), "[0.1,1.0,-2.5,1e-07,1e+300]",
     "[\n  0.1,\n  1.0,\n  -2.5,\n  1e-07,\n  1e+300\n]"},
    {"doubles_without_json_form",
     Json::array(
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}),
     "[null,null]", "[\n  null,\n  null\n]"},
    {"short_escapes", "\"\\\b\f\n\r\t/", R"("\"\\\b\f\n\r\t/")", R"("\"\\\b\f\n\r\t/")"},
    {"other_controls", std::string("\x00\x01\x1B\x1F\x7F", 5),
     "\"\\u0000\\u0001\\u001b\\u001f\x7F\"", "\"\\u0000\\u0001\\u001b\\u001f\x7F\""},
    {"utf8_unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"",
     "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    {"invalid_utf8_replaced",
     "a\xFF"
     "b\xE2\x82"
     "c\xED\xA0\x80",
     "\"a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
     "\"a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"empty_containers", Json::array({Json::array(), Json::object()}), "[[],{}]",
     "[\n  [],\n  {}\n]"},
    {"members_in_the_order_added", Json::object({{"z", 1}, {"a", "x"}, {"m", nullptr}}),
     R"({"z":1,"a":"x","m":null})", "{\n  \"z\": 1,\n  \"a\": \"x\",\n  \"m\": null\n}"},
    {"nesting", Json::object({{"list", Json::array({Json::object({{"k", true}}), 2})}}),
     R"({"list":[{"k":true},2]})",
     "{\n  \"list\": [\n    {\n      \"k\": true\n    },\n    2\n  ]\n}"},
    {"escaped_names", Json::object({{"a\"\n\xFF", 0}}), "{\"a\\\"\\n\xEF\xBF\xBD\":0}",
     "{\n  \"a\\\"\\n\xEF\xBF\xBD\": 0\n}"},
};

}  // namespace

HARNESS_TABLE_TEST(json_text_writes, kTextCases, const TextCase& c) {
  harness::expect_eq(harness::json_text(c.value), c.one_line);
  harness::expect_eq(harness::json_text(c.value, 2), c.indented);
  // And a reader takes both back as the same value.
  HARNESS_EXPECT(nlohmann::json::parse(c.one_line) == nlohmann::json::parse(c.indented));
}

// Members keep the order in which they were added, whether given at construction or later: "event"
// stays ahead of "seed" and "list". The list is filled before it is moved into the event and is
// not used afterwards.
HARNESS_TEST(json_text_members_and_elements_added_later_come_last) {
  Json event = Json::object({{"event", "started"}});
  event.add("seed", 7u);
  Json list = Json::array();
  list.push("a");
  list.push(Json::array({1}));
  event.add("list", std::move(list));
  harness::expect_eq(harness::json_text(event), R"({"event":"started","seed":7,"list":["a",[1]]})");
}

HARNESS_TEST(json_text_doubles_read_back_exactly) {
  // The values include both ends of the positive range: 5e-324 is the smallest subnormal double
  // and 1.7976931348623157e308 the largest finite one.
  for (const double value : {0.1, 1.0 / 3, 123456.789e-300, 5e-324, 1.7976931348623157e308,
                             0.000123456789, 2e22, -0.0}) {
    const auto read = nlohmann::json::parse(harness::json_text(value));
    // A whole number such as 2e22 needs a fraction or an exponent in its text, or the reader would
    // take it for an integer.
    HARNESS_EXPECT(read.is_number_float());
    harness::expect_eq(read.get<double>(), value);
  }
}

HARNESS_TEST(json_text_any_bytes_read_back_as_their_valid_utf8) {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  // The same bytes serve as name and value, so both ways of writing a string are covered.
  const std::string text = harness::json_text(Json::object({{every_byte, every_byte}}), 2);
  const auto read = nlohmann::json::parse(text);
  const std::string ascii = every_byte.substr(0, 0x80);
  // No two of the bytes 0x80 to 0xFF form a valid sequence in ascending order, so each is replaced
  // by itself: 128 ASCII bytes plus 128 replacements of 3 bytes make 512.
  const std::string replaced = ascii + [] {
    std::string r;
    for (int i = 0; i < 0x80; ++i) r += "\xEF\xBF\xBD";
    return r;
  }();
  harness::expect_eq(read.begin().key(), replaced);
  harness::expect_eq(read.begin().value().get<std::string>(), replaced);
}
