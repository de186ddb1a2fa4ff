// The line that opens each run's wire trace: which program wrote it, its
// version, when the run began and which variant it is, so that runs appended
// to one file can be told apart. Written by the real link's trace, the demo
// and the virtual ftd2xx.dll alike; netsetup-inspect --trace reads it back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "version.h"

// A header line begins with this mark; no event line does (they begin with
// the seconds since the start).
inline constexpr char TraceHeaderMark[] = "# ";
// Room for the longest header: the program and variant texts are short and ours.
inline constexpr uint32_t TraceHeaderMax = 256;

// "# netsetup-short 1.0, trace started 2026-12-25T00:18:42Z, variant: tty
// link, settle delay 2.10 ms\n" (one line). The start is UTC, so that traces
// from machines in other time zones compare. Gives the length written.
inline uint32_t FormatTraceHeader(char* out, uint32_t size, const char* program, const char* variant) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char started[32];
  if (std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) started[0] = '\0';
  int n = std::snprintf(out, size, "%s%s %s, trace started %s, variant: %s\n", TraceHeaderMark, program,
                        NETSETUP_VERSION, started, variant);
  if (n < 0) return 0;
  return uint32_t(n) < size ? uint32_t(n) : size - 1;
}

// The variant of a run over a link with its settle delay: "tty link, settle
// delay 2.10 ms", "virtual hub, settle delay 16.78 ms".
inline void FormatLinkVariant(char* out, uint32_t size, const char* link, uint64_t settleNanoseconds) {
  uint64_t hundredths = (settleNanoseconds + 5000ull) / 10000ull;  // 10000 ns to a hundredth of a ms
  std::snprintf(out, size, "%s, settle delay %llu.%02llu ms", link, static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
}

// Appends the header to the trace file at path (created when absent); false
// when it cannot be written. For the traces another part writes event by
// event (the virtual hub's virtualhub.log).
inline bool AppendTraceHeader(const char* path, const char* program, const char* variant) {
  char line[TraceHeaderMax];
  uint32_t n = FormatTraceHeader(line, sizeof line, program, variant);
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return false;
  bool written = std::fwrite(line, 1, n, f) == n;
  return std::fclose(f) == 0 && written;
}
