// The texts both builds make from what their decoders give: escaping, the
// order of a name's attributes, serial numbers of either sign.
#include "pe/crypto/signature_texts.h"

#include <gtest/gtest.h>

namespace twinlens {
namespace {

TEST(SignatureTexts, NameValuesAreEscapedAsRfc4514Asks) {
  const struct {
    std::string value;
    const char* text;
  } cases[] = {
      {"Test Signer", "Test Signer"},
      {"a,b+c\"d\\e<f>g;h", "a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
      {"#1 # 2", "\\#1 # 2"},  // '#' only first
      {" lead and trail ", "\\ lead and trail\\ "},
      {" ", "\\ "},
      {"a=b", "a=b"},                        // '=' needs nothing
      {"M\xC3\xBCnchen", "M\xC3\xBCnchen"},  // UTF-8 stays as it is
      {std::string("nul\0tab\t\x7F", 9), "nul\\00tab\\09\\7F"},
      {"", ""},
  };
  // Streaming the input after the check makes a failure name the value that was escaped.
  for (const auto& c : cases) EXPECT_EQ(escape_name_value(c.value), c.text) << c.value;
}

TEST(SignatureTexts, NamesRunLastAttributeFirstWithPlusWithinAnRdn) {
  // The expected text shows what the last two fields do. A true fourth field joins the attribute
  // to the one before it in the same RDN with '+'. A false third field prints the value as '#' and
  // the hex of its raw bytes. Known OIDs get short names, and an unknown OID stays dotted.
  std::vector<NameAttribute> attributes = {
      {"2.5.4.6", "DE", true, false},
      {"2.5.4.10", "Twinlens Tests, Ltd.", true, false},
      {"2.5.4.11", "A", true, false},
      {"2.5.4.11", "B", true, true},
      {"1.2.3.4.5", "other", true, true},
      {"2.5.4.3", std::string("\x04\x02\xAB\x01", 4), false, false},
      {"1.2.840.113549.1.9.1", "test@example.org", true, false},
  };
  // The whole list runs in reverse, even within the joined RDN (OU=A, OU=B, 1.2.3.4.5 become
  // 1.2.3.4.5=other+OU=B+OU=A), and the comma in O's value is escaped.
  EXPECT_EQ(name_text(attributes),
            "emailAddress=test@example.org,CN=#0402AB01,1.2.3.4.5=other+OU=B+OU=A,"
            "O=Twinlens Tests\\, Ltd.,C=DE");
  EXPECT_EQ(name_text({}), "");
}

// Leading zero bytes are dropped down to one byte, and empty input gives "00". A negative value
// prints its magnitude after '-': FF 7F is -129, so -81, and FF 00 is -256, so -0100.
TEST(SignatureTexts, SerialNumbersOfEitherSign) {
  const struct {
    std::vector<std::uint8_t> twos_complement;
    const char* text;
  } cases[] = {
      {{0x1A, 0x2B, 0x3C}, "1A2B3C"},
      {{0x00, 0x80, 0xFF}, "80FF"},  // DER's zero byte before a set top bit
      {{0x00, 0x00, 0x01}, "01"},
      {{0x00}, "00"},
      {{}, "00"},
      {{0x7F}, "7F"},
      {{0x80}, "-80"},
      {{0xFF}, "-01"},
      {{0xFF, 0x7F}, "-81"},
      {{0xFF, 0x00}, "-0100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serial_text_of_twos_complement(c.twos_complement), c.text) << c.text;
  }
  // serial_text takes a sign flag and magnitude bytes, and drops leading zeros as the
  // two's-complement form does.
  EXPECT_EQ(serial_text(false, {0x00, 0x0A}), "0A");
  EXPECT_EQ(serial_text(true, {0x81}), "-81");
}

TEST(SignatureTexts, UtcTimes) {
  EXPECT_EQ(utc_text(2023, 11, 14, 22, 13, 20), "2023-11-14 22:13:20 UTC");
  // Each field is zero-padded to its width, including month and day.
  EXPECT_EQ(utc_text(1601, 1, 1, 0, 0, 0), "1601-01-01 00:00:00 UTC");
}

}  // namespace
}  // namespace twinlens
