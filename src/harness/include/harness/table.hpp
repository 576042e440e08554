#pragma once
// Tests from a table of cases: one registered test for each row, run, selected, retried and
// reported on its own.
//
//   struct ParseCase {
//     harness::RowName name;  // first member: the row's name, and where the row stands
//     std::string_view input;
//     bool valid;
//   };
//   const ParseCase kParseCases[] = {
//       {"plain", "a1", true},
//       {"leading_dot", ".a", false},
//   };
//   HARNESS_TABLE_TEST(parse_id, kParseCases, const ParseCase& c) {
//     harness::require_eq(parse_id(c.input).has_value(), c.valid);
//   }
//
// registers parse_id/plain and parse_id/leading_dot. A failed check in a row's test carries the
// row's values after its message ("row: {"leading_dot", ".a", false}").

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/check.hpp"
#include "harness/describe.hpp"
#include "harness/harness.hpp"

namespace harness {

/// The name of a table's row. Built from the row's name in the table, it keeps where that name
/// stands, which the test listing gives as the row's place (a defaulted source_location is
/// where the row is written).
class RowName {
 public:
  RowName(const char* name, std::source_location where = std::source_location::current()) noexcept
      : name_(name), where_(where) {}
  const char* text() const noexcept { return name_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  const char* name_;
  std::source_location where_;
};

inline std::string describe(const RowName& name) { return describe(name.text()); }

namespace detail {

// Converts to any member type, to count a row's members by how many it can be built from.
struct AnyMember {
  template <typename T>
  operator T() const noexcept;  // never defined: used in unevaluated checks only
};
template <std::size_t>
using AnyMemberAt = AnyMember;

template <typename Row, std::size_t... I>
consteval bool builds_from(std::index_sequence<I...>) {
  return requires { Row{AnyMemberAt<I>{}...}; };
}

// How many members an aggregate row has (at most eight are shown); 0 when not an aggregate.
template <typename Row>
consteval std::size_t member_count() {
  if constexpr (!std::is_aggregate_v<Row>) {
    return 0;
  } else {
    std::size_t count = 0;
    [&]<std::size_t... N>(std::index_sequence<N...>) {
      ((builds_from<Row>(std::make_index_sequence<N + 1>{}) ? count = N + 1 : count), ...);
    }
    (std::make_index_sequence<8>{});
    return count;
  }
}

template <typename T>
std::string describe_member(const T& value) {
  if constexpr (requires { describe(value); }) {
    return describe(value);
  } else {
    return "?";
  }
}

template <typename... Members>
std::string describe_members(const Members&... members) {
  std::string text;
  ((text += (text.empty() ? "" : ", ") + describe_member(members)), ...);
  return "{" + text + "}";
}

/// A row's values for a failure report: "{"leading_dot", ".a", false}", a member that cannot
/// be shown as "?".
template <typename Row>
std::string describe_row(const Row& row) {
  constexpr std::size_t count = member_count<Row>();
  if constexpr (count == 1) {
    const auto& [a] = row;
    return describe_members(a);
  } else if constexpr (count == 2) {
    const auto& [a, b] = row;
    return describe_members(a, b);
  } else if constexpr (count == 3) {
    const auto& [a, b, c] = row;
    return describe_members(a, b, c);
  } else if constexpr (count == 4) {
    const auto& [a, b, c, d] = row;
    return describe_members(a, b, c, d);
  } else if constexpr (count == 5) {
    const auto& [a, b, c, d, e] = row;
    return describe_members(a, b, c, d, e);
  } else if constexpr (count == 6) {
    const auto& [a, b, c, d, e, f] = row;
    return describe_members(a, b, c, d, e, f);
  } else if constexpr (count == 7) {
    const auto& [a, b, c, d, e, f, g] = row;
    return describe_members(a, b, c, d, e, f, g);
  } else if constexpr (count == 8) {
    const auto& [a, b, c, d, e, f, g, h] = row;
    return describe_members(a, b, c, d, e, f, g, h);
  } else {
    return describe_member(row);
  }
}

/// Runs a row's `body`; the last failed check of it, recorded (expect_*) or not, gets the row's
/// `values` after its message.
void run_row(void (*body)(), std::string (*values)());

/// The body of row I of Table.
template <auto Body, const auto& Table, std::size_t I>
Outcome table_row() {
  run_row([] { Body(Table[I]); }, [] { return describe_row(Table[I]); });
  return Outcome::pass();
}

/// Registers the test of one row named `row_name`; a RowName gives the row's own place.
bool register_row(const TestSite& site, const RowName& row_name, TestBody body,
                  std::initializer_list<Tag> tags);
bool register_row(const TestSite& site, std::string_view row_name, TestBody body,
                  std::initializer_list<Tag> tags);

template <auto Body, const auto& Table>
bool register_table(const TestSite& site, std::initializer_list<Tag> tags) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (register_row(site, Table[I].name, &table_row<Body, Table, I>, tags), ...);
  }
  (std::make_index_sequence<std::size(Table)>{});
  return true;
}

}  // namespace detail

}  // namespace harness

/// Defines a test over `table`, a static array of rows each with a `name` member (a RowName,
/// for the row's own place in the listing, or a text), and registers one test per row, named
/// "name/row": HARNESS_TABLE_TEST(name, table, const Row& row, tags...) { body }.
#define HARNESS_TABLE_TEST(name, table, row, ...)                                  \
  static void name(row);                                                           \
  [[maybe_unused]] static const bool name##_registered =                           \
      ::harness::detail::register_table<static_cast<void (*)(row)>(&name), table>( \
          HARNESS_DETAIL_SITE("HARNESS_TABLE_TEST(", name), {__VA_ARGS__});        \
  static void name(row)
