#pragma once
// What a test wrote while its output was held back.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

enum class StandardStream { out, err };

/// The pieces of text a test wrote to standard output and error, in the order they arrived.
class CapturedOutput {
 public:
  void append(StandardStream stream, std::string_view text);
  /// Both streams as one text, in the order written.
  std::string all() const;
  /// One stream's text alone.
  std::string of(StandardStream stream) const;
  bool empty() const noexcept { return pieces_.empty(); }
  /// Appends every piece of `other`, in its order.
  void append(const CapturedOutput& other);
  const std::vector<std::pair<StandardStream, std::string>>& pieces() const noexcept {
    return pieces_;
  }

 private:
  std::vector<std::pair<StandardStream, std::string>> pieces_;
};

}  // namespace harness
