// This test program started again on Windows as a child that runs one test
// alone, for the tests that end a process part way through a file change and
// look at what it left.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// Runs the test named by filter (Suite.Name) in a child of this program,
// with no standard handles (its own report is not wanted), and waits for it.
// False when it could not be started; else code is its exit code.
inline bool RunTestInChild(const char* filter, DWORD* code) {
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return false;
  std::string command = std::string("\"") + self + "\" --gtest_filter=" + filter;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
    return false;
  WaitForSingleObject(child.hProcess, INFINITE);
  *code = 0;
  GetExitCodeProcess(child.hProcess, code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return true;
}

}  // namespace testing_support
