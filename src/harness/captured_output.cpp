#include "captured_output.hpp"

#include <string>
#include <string_view>

namespace harness {

void CapturedOutput::append(StandardStream stream, std::string_view text) {
  if (text.empty()) return;
  // Runs of one stream stay one piece, so a test writing byte by byte costs no more per byte.
  if (!pieces_.empty() && pieces_.back().first == stream) {
    pieces_.back().second += text;
  } else {
    pieces_.emplace_back(stream, std::string(text));
  }
}

void CapturedOutput::append(const CapturedOutput& other) {
  for (const auto& [stream, text] : other.pieces_) append(stream, text);
}

std::string CapturedOutput::all() const {
  std::string text;
  for (const auto& piece : pieces_) text += piece.second;
  return text;
}

std::string CapturedOutput::of(StandardStream stream) const {
  std::string text;
  for (const auto& piece : pieces_) {
    if (piece.first == stream) text += piece.second;
  }
  return text;
}

}  // namespace harness
