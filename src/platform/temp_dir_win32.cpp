#include <cstdio>
#include <random>
#include <utility>

#include "platform/temp_dir.hpp"
#include "win32_support.hpp"

namespace platform {
namespace {

std::wstring system_temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) throw win32::last_error("find temporary directory");
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;  // ends with a backslash
    }
    buffer.resize(length);  // too small: `length` is the size it needs
  }
}

std::wstring random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  wchar_t text[17];
  std::swprintf(text, std::size(text), L"%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Removes `dir` and what it holds, as far as it can. Links and junctions are removed
// themselves, never followed, and read-only files lose that attribute first.
void remove_tree(const std::wstring& dir) noexcept {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = dir + L'\\' + entry.cFileName;
      const DWORD attributes = entry.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      }
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(child.c_str());
      } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(child.c_str());
      } else {
        remove_tree(child);
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  const std::wstring base = system_temp_dir() + win32::to_wide(prefix);
  // Random names rarely meet; when one does, CreateDirectoryW refuses to reuse it, so nobody
  // else's directory is ever taken over.
  constexpr int kAttempts = 100;
  for (int attempt = 0;; ++attempt) {
    std::wstring candidate = base + random_suffix();
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = std::move(candidate);
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || attempt + 1 == kAttempts) {
      throw win32::error(error, "create temporary directory " + win32::to_utf8(candidate));
    }
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_.native());
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_tree(path_.native());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void set_temp_root(const std::filesystem::path& root) {
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    if (!SetEnvironmentVariableW(name, root.c_str())) {
      throw win32::last_error("set temporary directory " + win32::to_utf8(root.native()));
    }
  }
}

}  // namespace platform
