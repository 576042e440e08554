#include <windows.h>
// shellapi.h builds on the types windows.h declares.
#include <shellapi.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/command_line.hpp"

namespace platform {
namespace {

std::system_error last_error(const char* context) {
  return std::system_error(static_cast<int>(GetLastError()), std::system_category(), context);
}

std::string to_utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw last_error("convert command line to utf-8");
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL counted in `size`
  return out;
}

}  // namespace

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) throw last_error("split command line");
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> owner(argv, &LocalFree);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(argv[i]));
  return args;
}

}  // namespace platform
