// Code page 437, the glyphs a Windows console draws each byte as, for the
// places where netsetup-inspect shows bytes as netsetup's screens show them:
// a reported temperature, and names in JSON.
#include "inspect/file_picture.h"
#include "platform/cp437.h"

namespace inspect {
namespace {

void PutUtf8(uint32_t cp, std::string* out) {
  char bytes[GlyphUtf8Max];
  out->append(bytes, GlyphToUtf8(cp, bytes));
}

constexpr uint8_t FirstHighByte = 0x80;

}  // namespace

std::string ScreenText(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) PutUtf8(Cp437Table[bytes[i]], &text);
  return text;
}

std::string NameForJson(const uint8_t* bytes, size_t count) {
  while (count > 0 && IsNameFill(bytes[count - 1])) --count;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    // ASCII, control bytes included, stays itself here: the JSON writer
    // escapes the control bytes.
    if (b >= FirstHighByte) PutUtf8(Cp437Table[b], &text);
    else text += char(b);
  }
  return text;
}

}  // namespace inspect
