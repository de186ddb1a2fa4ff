// Another program on Windows (an indexer, a virus scanner, a backup or sync
// client) that opens a data file and its side files the moment they change,
// for the tests that hold the file layer to keeping it out of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace testing_support {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How it opens the files, and whether it closes them at the next change or
// holds them past the end.
struct Opener {
  const char* name;
  DWORD access;
  DWORD share;
  bool letGoMidway;
};
inline void PrintTo(const Opener& o, std::ostream* os) { *os << o.name; }

struct OtherProgram {
  const Opener* opener = nullptr;
  uint32_t at = 0;  // the file change before which it opens the files
  std::vector<HANDLE> held;
  uint32_t gotIn = 0;  // opens that would have let it read or write
  // One that opens the files before the file change numbered at.
  static OtherProgram Before(const Opener& opener, uint32_t at) {
    OtherProgram p;
    p.opener = &opener;
    p.at = at;
    return p;
  }
  void LetGo() {
    for (HANDLE h : held) CloseHandle(h);
    held.clear();
  }
  // Called before each file change: lets go at the one after its own if it
  // does so midway; true at its own.
  bool Turn(uint32_t change) {
    if (opener->letGoMidway && change == at + 1) LetGo();
    return change == at;
  }
  // Opens each of the files that is there.
  void Open(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      HANDLE h = CreateFileA(name, opener->access, opener->share, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      held.push_back(h);
      if (opener->access & (GENERIC_READ | GENERIC_WRITE)) ++gotIn;
    }
  }
};

}  // namespace testing_support
