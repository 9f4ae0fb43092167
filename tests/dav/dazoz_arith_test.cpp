// DAZOZ arithmetic coding: the model tables' shape, and symbols of every model through the test encoder and the
// decoder, with the fields after the coded part read where the encoder wrote them.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz_arith.h"
#include "media/dav/dazoz_models.h"
#include "tools/dazoz_encoder.h"

namespace {

using namespace dav;

TEST(DazozArith, ModelsDescendFromTheTotalToZero) {
  auto check = [](const uint16_t* m, int symbols) {
    EXPECT_EQ(m[0], 16384);
    EXPECT_EQ(m[symbols], 0);
    for (int j = 0; j < symbols; ++j) EXPECT_GT(m[j], m[j + 1]) << j;
  };
  for (int row = 0; row < kDazozScaleRows; ++row) check(DazozScaleModel(row * 128), kDazozScaleSymbols);
  for (int set = 0; set < kDazozModelSets; ++set)
    for (int q = 1; q <= 6; ++q) check(DazozMagnitudeModel(set, q), 1 << q);
  EXPECT_EQ(DazozScaleModel(492), DazozScaleModel(384));
  EXPECT_EQ(DazozMagnitudeModel(1, 1), kDazozMagnitudeModels.data() + kDazozModelSetEntries);
}

TEST(DazozArith, SymbolsRoundTripAndTheReaderEndsWhereTheWriterDid) {
  std::mt19937 rng(24);
  for (int trial = 0; trial < 40; ++trial) {
    struct Coded {
      const uint16_t* model;
      int symbols;
      int symbol;
    };
    std::vector<Coded> coded;
    const int count = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      const int q = 1 + static_cast<int>(rng() % 6);
      const bool scale = rng() % 3 == 0;
      const uint16_t* model = scale ? DazozScaleModel(static_cast<int>(rng() % 493)) : DazozMagnitudeModel(static_cast<int>(rng() % 4), q);
      const int symbols = scale ? 32 : 1 << q;
      // Mostly likely symbols, now and then the least likely one.
      const int symbol = rng() % 10 == 0 ? symbols - 1 : static_cast<int>(rng() % std::min(symbols, 4));
      coded.push_back({model, symbols, symbol});
    }
    davenc::DazozBitWriter writer(4096);
    writer.Put(0x2AB, 10);  // something before the coded part
    davenc::DazozArithEncoder encoder(writer);
    for (const Coded& c : coded) encoder.Encode(c.model, c.symbol);
    encoder.Finish();
    const size_t end = writer.Position();
    writer.Put(0x1F, 5);  // and something after it
    DazozBitReader reader(writer.Bytes().data(), writer.Bytes().size());
    EXPECT_EQ(reader.Read(10), 0x2ABu);
    DazozArithDecoder decoder(reader);
    for (size_t i = 0; i < coded.size(); ++i)
      ASSERT_EQ(decoder.Decode(coded[i].model, coded[i].symbols), coded[i].symbol) << "trial " << trial << " " << i;
    decoder.Finish();
    EXPECT_EQ(reader.Position(), end) << trial;
    EXPECT_EQ(reader.Read(5), 0x1Fu) << trial;
  }
}

}  // namespace
