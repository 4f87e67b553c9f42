/*
 * Checks the pure helpers behind the commands with tables of inputs and exact results: how a
 * sample gets its name, how a slot becomes a display name, and how numbers are written to JSON or
 * narrowed to single precision. No registry or peer is needed.
 */
#include "FarsteadCommands.h"
#include "FarsteadJson.h"

#include <gtest/gtest.h>

namespace tessarine::farstead {
namespace {

TEST(FarsteadSampleName, FollowsTheNamingRule) {
  const std::string longName(300, 'n');
  // 257 characters in 259 bytes; the cut at 256 characters leaves 257 bytes.
  const std::string accented = std::string(255, 'a') + "\u00e9\u00e9";
  const struct {
    // A missing or blank name falls back to the last part of the path, after either kind of slash,
    // but a lone control character gives an empty name.
    std::optional<std::string> given;
    std::string path;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/Samples/Kick 01.wav", "Kick 01.wav"},
      {std::nullopt, "C:\\Samples\\Snare.wav", "Snare.wav"},
      {std::nullopt, "plain.wav", "plain.wav"},
      {" \t\u3000", "/Samples/Kick 01.wav", "Kick 01.wav"},
      {"  Big\tSnare\u0085 ", "/x.wav", "BigSnare"},
      {"\u00a0Pad\u00a0", "/x.wav", "Pad"},
      {"\u0001", "/x.wav", ""},
      {longName, "/x.wav", std::string(256, 'n')},
      // Characters, not bytes: the 256th is the first two-byte one.
      {accented, "/x.wav", std::string(255, 'a') + "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(farsteadSampleName(c.given, c.path), c.expected) << c.path;
}

TEST(FarsteadDisplayName, PadsTheSlotToTwoDigits) {
  EXPECT_EQ(farsteadDisplayName(1), "FARSTEAD 01");
  EXPECT_EQ(farsteadDisplayName(7), "FARSTEAD 07");
  EXPECT_EQ(farsteadDisplayName(12), "FARSTEAD 12");
  EXPECT_EQ(farsteadDisplayName(105), "FARSTEAD 105");
}

TEST(FarsteadWireJson, WritesShortestRoundTripNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{1000.0, "1000.0"}, {0.1, "0.1"}, {static_cast<double>(0.1f), "0.10000000149011612"},
               {-0.0, "-0.0"},     {1e21, "1e+21"}, {5e-324, "5e-324"}};
  for (const auto& c : cases) EXPECT_EQ(writeWireJson(c.value), c.text);
  // Widening 0.1f directly gives 0.10000000149011612, as above; this helper returns the double 0.1
  // instead.
  EXPECT_EQ(singlePrecisionForJson(0.1f), 0.1);
  EXPECT_EQ(toSinglePrecision(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(toSinglePrecision(-1e39), -std::numeric_limits<float>::infinity());
  // Slightly above the largest float, yet it rounds down to it instead of overflowing.
  EXPECT_EQ(toSinglePrecision(3.4028235e38), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace tessarine::farstead
