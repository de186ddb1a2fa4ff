// A line error's mark on a reply, as the program reads it. The expected
// bytes are those the kernel's ftdi_sio (Debian's 6.1 under a raw tty) and
// libftdi handed netsetup in the vm stage's line-error rows, for a ReadClock
// reply with the error on its byte 3.
#include <gtest/gtest.h>

#include "hubsim/line_errors.h"

namespace {

using hubsim::Bytes;
using hubsim::LineError;
using hubsim::LineReader;

TEST(LineErrors, EachErrorLeavesWhatTheDriversHandedOver) {
  const Bytes clock = {0x09, 0x01, 0x31, 0x07, 0x19, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f};
  struct Case {
    const char* name;
    LineError error;
    LineReader reader;
    Bytes read;
  };
  const Case cases[] = {
      {"break, tty", LineError::Break, LineReader::Tty, {0x09, 0x01, 0x31, 0x00, 0x07, 0x19, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
      {"break, libftdi", LineError::Break, LineReader::Libftdi, {0x09, 0x01, 0x31, 0x00, 0x07, 0x19, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
      {"framing", LineError::Framing, LineReader::Tty, {0x09, 0x01, 0x31, 0xf8, 0x19, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
      {"parity", LineError::Parity, LineReader::Libftdi, {0x09, 0x01, 0x31, 0xf8, 0x19, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
      // ftdi_sio marks the overrun with a 0x00 at the packet's front.
      {"overrun, tty", LineError::Overrun, LineReader::Tty, {0x00, 0x09, 0x01, 0x31, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
      {"overrun, libftdi", LineError::Overrun, LineReader::Libftdi, {0x09, 0x01, 0x31, 0x01, 0x04, 0x01, 0x27, 0x00, 0x7f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hubsim::WithLineError(clock, c.error, 3, c.reader), c.read);
  }
}

// Past the reply's end nothing happens; an overrun on its last byte loses
// just that one; in a reply of two packets the overrun's mark goes to the
// front of the second.
TEST(LineErrors, ErrorsAtTheEdgesStayInsideTheReply) {
  const Bytes shortReply = {0x01, 0x02, 0x00, 0x02};
  EXPECT_EQ(hubsim::WithLineError(shortReply, LineError::Break, 4, LineReader::Tty), shortReply);
  EXPECT_EQ(hubsim::WithLineError(shortReply, LineError::Overrun, 3, LineReader::Libftdi), (Bytes{0x01, 0x02, 0x00}));
  Bytes roster(65, 0x41);
  Bytes read = hubsim::WithLineError(roster, LineError::Overrun, 63, LineReader::Tty);
  ASSERT_EQ(read.size(), 64u);
  EXPECT_EQ(read[62], 0x00);
  EXPECT_EQ(read[61], 0x41);
}

}  // namespace
