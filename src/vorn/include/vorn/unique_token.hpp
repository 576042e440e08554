#pragma once
// Tokens that tell apart messages and listener sessions.

#include <string>

namespace vorn {

/// A text that no other process or call gets: this process's id, '-', 16 random hex digits.
std::string unique_token();

}  // namespace vorn
