#pragma once
// JSON as the harness writes it, shared by the test listing and the event stream. Written here
// rather than taken from a JSON package: the harness only writes JSON, and a project that adds
// it must not need such a package to build it.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace harness {

class Json;

/// `value` as JSON text: on one line for `indent` < 0, else a member or element a line, each
/// level `indent` spaces in. Text that is not UTF-8 (test output and names may be anything) has
/// each invalid sequence replaced with U+FFFD, not refused.
std::string json_text(const Json& value, int indent = -1);

/// A JSON value to be written: objects keep their members in the order they were added.
class Json {
 public:
  struct Member;
  using Array = std::vector<Json>;
  using Object = std::vector<Member>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  template <std::integral Integer>
  requires(!std::same_as<Integer, bool>) Json(Integer value) {
    if constexpr (std::signed_integral<Integer>) {
      value_ = static_cast<std::int64_t>(value);
    } else {
      value_ = static_cast<std::uint64_t>(value);
    }
  }
  Json(double value) : value_(value) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string_view text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  template <typename Element>
  Json(const std::vector<Element>& elements) : value_(Array(elements.begin(), elements.end())) {}

  static Json array(Array elements = {});
  static Json object(std::initializer_list<Member> members = {});

  /// Adds a member at the end of an object; the names of the members are the caller's to keep
  /// apart.
  void add(std::string name, Json value);
  /// Adds an element at the end of an array.
  void push(Json value);

  friend std::string json_text(const Json& value, int indent);

 private:
  void write(std::string& out, int indent, int depth) const;

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      value_;
};

struct Json::Member {
  Member(std::string name, Json value) : name(std::move(name)), value(std::move(value)) {}
  std::string name;
  Json value;
};

}  // namespace harness
