// The JPEG encoder's stages, each against an independent reference: libjpeg's own tables, the
// DCT's definition, libjpeg's integer colour arithmetic and libjpeg's real output sizes.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codec/encoder_fixtures.hpp"
#include "codec/jpeg/color.hpp"
#include "codec/jpeg/dct.hpp"
#include "codec/jpeg/dering.hpp"
#include "codec/jpeg/huffman.hpp"
#include "codec/jpeg/quant_tables.hpp"
#include "codec/jpeg/quantize.hpp"
#include "codec/jpeg/scan_cost.hpp"
#include "codec/jpeg/scans.hpp"
#include "codec/jpeg/trellis.hpp"
#include "codec/jpeg/writer.hpp"

namespace kel::jpeg {
namespace {

// Sets up a real libjpeg compressor so its own quality scaling serves as the reference. With
// force_baseline FALSE, libjpeg leaves low-quality steps above 255 rather than clamping them, so
// the comparison also covers the 16-bit range.
TEST(JpegQuantTables, EqualLibjpegsScaledTablesAtEveryQuality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // The error manager must be attached before jpeg_create_compress. The standard one exits the
  // process on any libjpeg error, so a failure here ends the run rather than a single test.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  // jpeg_set_defaults reads in_color_space, so the colour space and component count must be set
  // first; it also installs the two standard tables that jpeg_set_quality scales.
  jpeg_set_defaults(&cinfo);
  for (int quality = 1; quality <= 100; ++quality) {
    jpeg_set_quality(&cinfo, quality, FALSE);
    const QuantTables ours = quant_tables(quality);
    for (int i = 0; i < kBlockSize; ++i) {
      // Slot 0 holds libjpeg's luminance table and slot 1 its chrominance table. Indexes are
      // compared one to one, so both sides must use the same coefficient order.
      ASSERT_EQ(ours.luma[i], cinfo.quant_tbl_ptrs[0]->quantval[i]) << quality << " " << i;
      ASSERT_EQ(ours.chroma[i], cinfo.quant_tbl_ptrs[1]->quantval[i]) << quality << " " << i;
    }
  }
  jpeg_destroy_compress(&cinfo);
}

// The target-size search needs the file to shrink as quality falls, and the tables feed 8-bit
// DQT segments: at both samplings every step, DC refined too, is 1..255, no step grows as
// quality rises, and quality 100 makes every step 1.
TEST(JpegQuantTables, PerceptualStepsFitEightBitsAndShrinkWithQuality) {
  for (const bool full_chroma : {false, true}) {
    // Zero-initialised but never read at quality 1, because the monotonic check is skipped there.
    QuantTables previous{};
    for (int quality = 1; quality <= 100; ++quality) {
      QuantTables tables = perceptual_tables(quality, full_chroma);
      // DC refinement runs before the bounds are checked, so the 1..255 rule must still hold after
      // it changes the DC steps.
      refine_dc(tables.luma);
      refine_dc(tables.chroma);
      for (const auto& [table, before] :
           {std::pair{&tables.luma, &previous.luma}, std::pair{&tables.chroma, &previous.chroma}}) {
        for (int i = 0; i < kBlockSize; ++i) {
          ASSERT_GE((*table)[i], 1) << quality << " " << i;
          ASSERT_LE((*table)[i], 255) << quality << " " << i;
          if (quality > 1) {
            ASSERT_LE((*table)[i], (*before)[i]) << quality << " " << i;
          }
          if (quality == 100) {
            ASSERT_EQ((*table)[i], 1) << i;
          }
        }
      }
      // Keeps the refined tables, so the next quality is compared with what was actually checked.
      previous = tables;
    }
  }
}

// Compares with the orthonormal 2-D DCT-II written out in full, within 0.01. For example, a flat
// block of value s gives a DC of 64s times one half, divided by 4, which is 8s. The fixed seed
// makes the 20 random blocks the same on every run.
TEST(JpegDct, MatchesTheDefinition) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-128.0f, 127.0f);
  for (int round = 0; round < 20; ++round) {
    float samples[kBlockSize], coefficients[kBlockSize];
    for (float& s : samples) s = sample(random);
    forward_dct(samples, coefficients);
    for (int v = 0; v < kBlockSide; ++v) {
      for (int u = 0; u < kBlockSide; ++u) {
        double sum = 0;
        for (int y = 0; y < kBlockSide; ++y) {
          for (int x = 0; x < kBlockSide; ++x) {
            // Samples are row-major with u running along x, so coefficient (u, v) is stored at
            // v*8+u.
            sum += samples[y * kBlockSide + x] * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                   std::cos((2 * y + 1) * v * std::numbers::pi / 16);
          }
        }
        const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
        const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
        EXPECT_NEAR(coefficients[v * kBlockSide + u], sum * cu * cv / 4, 0.01) << u << "," << v;
      }
    }
  }
}

// libjpeg's integer conversion, for comparing the converter's float arithmetic with.
struct Ycc {
  int y, cb, cr;
};
// Uses 16-bit fixed-point constants rounded to nearest. For grey r=g=b=v, the Y weights
// 19595+38470+7471 sum to exactly 65536, so Y is v. The Cb weights cancel, leaving (128<<16 +
// 32767)>>16 = 128.
Ycc libjpeg_ycc(int r, int g, int b) {
  auto fix = [](double x) { return static_cast<long>(x * 65536 + 0.5); };
  const long half = 1L << 15, offset = 128L << 16;
  // Cb and Cr add half-1 rather than half, so the top value cannot overflow. For b=255, r=g=0:
  // 32768*255 + 8388608 + 32767 = 16777215, which shifts down to 255 rather than 256.
  return {static_cast<int>((fix(0.299) * r + fix(0.587) * g + fix(0.114) * b + half) >> 16),
          static_cast<int>(
              (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + offset + half - 1) >> 16),
          static_cast<int>(
              (fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + offset + half - 1) >> 16)};
}

// The 52 levels 0,5,...,255 give 140608 colours. The two extra colours make 140610, and six white
// pixels pad that to 17577 rows of 8, so the last 8-row MCU holds one real row and seven repeats.
TEST(JpegColor, FullChromaIsLibjpegsArithmeticToTheBit) {
  // Every 5th level of every channel, and the extremes: 52^3 colours in 8-pixel rows.
  std::vector<std::array<int, 3>> colours;
  for (int r = 0; r <= 255; r += 5) {
    for (int g = 0; g <= 255; g += 5) {
      for (int b = 0; b <= 255; b += 5) colours.push_back({r, g, b});
    }
  }
  colours.push_back({255, 255, 254});
  colours.push_back({1, 0, 0});
  while (colours.size() % 8 != 0) colours.push_back({255, 255, 255});
  RgbaBuffer image{8, static_cast<std::uint32_t>(colours.size() / 8), {}};
  for (const auto& c : colours) {
    image.pixels.insert(image.pixels.end(),
                        {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                         static_cast<std::uint8_t>(c[2]), 255});
  }
  // False selects full chroma, so every strip is 8 samples wide and each pixel maps to its own Cb
  // and Cr.
  YccConverter converter(image, false);
  for (std::uint32_t mcu = 0; mcu < converter.mcu_rows(); ++mcu) {
    converter.convert(mcu);
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        // Rows past the image's last repeat it.
        const auto& c = colours[std::min(mcu * 8 + y, image.height - 1) * 8 + x];
        const Ycc expected = libjpeg_ycc(c[0], c[1], c[2]);
        // Strips 0, 1 and 2 are Y, Cb and Cr. ASSERT stops at the first wrong colour instead of
        // reporting thousands.
        ASSERT_EQ(converter.strip(0).row(y)[x], expected.y) << c[0] << "," << c[1] << "," << c[2];
        ASSERT_EQ(converter.strip(1).row(y)[x], expected.cb);
        ASSERT_EQ(converter.strip(2).row(y)[x], expected.cr);
      }
    }
  }
}

// One 16x16 MCU covers the whole 3x3 image, so most of the MCU is edge padding. Each chroma sample
// averages a 2x2 luma-resolution block with a bias of 1 on even columns and 2 on odd ones. For
// example, a sum of 518 gives 519>>2 = 129 at an even x, but 520>>2 = 130 at an odd x.
TEST(JpegColor, SubsampledChromaAveragesWithAlternatingBiasAndRepeatsTheEdges) {
  // 3 x 3 grey levels: the strip pads them out to 16 x 16 by repeating the last column and row.
  RgbaBuffer image{3, 3, {}};
  const std::uint8_t levels[9] = {10, 11, 13, 20, 22, 23, 30, 31, 37};
  for (std::uint8_t v : levels) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  // Grey keeps Cb = Cr = 128 whatever the level, so colour the chroma through blue.
  for (std::size_t i = 0; i < 9; ++i) image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(i * 25);
  YccConverter converter(image, true);
  ASSERT_EQ(converter.mcu_rows(), 1u);
  converter.convert(0);
  const SampleStrip& luma = converter.strip(0);
  ASSERT_EQ(luma.width, 16u);
  ASSERT_EQ(luma.height, 16u);
  // Clamps to column and row 2, mirroring how the converter repeats the last pixel into the
  // padding.
  auto cb_at = [&](int x, int y) {
    const int sx = std::min(x, 2), sy = std::min(y, 2);
    const std::uint8_t* p = &image.pixels[(sy * 3 + sx) * 4];
    return libjpeg_ycc(p[0], p[1], p[2]).cb;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t* p = &image.pixels[(std::min(y, 2) * 3 + std::min(x, 2)) * 4];
      ASSERT_EQ(luma.row(y)[x], libjpeg_ycc(p[0], p[1], p[2]).y) << x << "," << y;
    }
  }
  // Only Cb is checked; the subsampled chroma strip is 8x8.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int sum = cb_at(2 * x, 2 * y) + cb_at(2 * x + 1, 2 * y) + cb_at(2 * x, 2 * y + 1) +
                      cb_at(2 * x + 1, 2 * y + 1);
      EXPECT_EQ(converter.strip(1).row(y)[x], (sum + 1 + x % 2) >> 2) << x << "," << y;
    }
  }
}

TEST(JpegHuffman, LengthsFitJpegAndTheFastSizeAgrees) {
  std::mt19937 random(3);
  std::vector<SymbolCounts> cases;
  // A Fibonacci distribution over 40 symbols builds an unlimited Huffman tree far deeper than 16,
  // so the length limit must reshape it.
  SymbolCounts fibonacci{};  // deep enough to need the 16-bit limit
  std::uint64_t a = 1, b = 1;
  for (int s = 0; s < 40; ++s) {
    fibonacci[s] = a;
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  cases.push_back(fibonacci);
  for (int round = 0; round < 20; ++round) {
    SymbolCounts counts{};
    // Symbol indexes may repeat, so a case can have fewer distinct symbols than drawn, down to
    // one.
    const int symbols = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < symbols; ++i) counts[random() % 256] += 1 + random() % 5000;
    cases.push_back(counts);
  }
  for (const SymbolCounts& counts : cases) {
    const CodeLengths lengths = huffman_code_lengths(counts);
    double kraft = 0;
    std::uint64_t bits = 0;
    int symbols = 0;
    for (int s = 0; s < 256; ++s) {
      // Every symbol that occurs needs a code, and only those get one.
      ASSERT_EQ(counts[s] > 0, lengths[s] > 0) << s;
      ASSERT_LE(lengths[s], 16);
      if (lengths[s] == 0) continue;
      kraft += std::ldexp(1.0, -lengths[s]);
      bits += counts[s] * lengths[s];
      ++symbols;
    }
    EXPECT_LT(kraft, 1.0);  // the all-ones code stays free
    // The fast size must agree exactly with the count of coded symbols and the total bits implied
    // by the lengths.
    const CodedSize size = huffman_coded_size(counts);
    EXPECT_EQ(size.symbols, symbols);
    EXPECT_EQ(size.bits, bits);
  }
}

// Fills a frame through the real writer; the blocks stay valid until write().
struct Frame {
  CoefficientWriter writer;
  std::array<BlockPlane, 3> blocks;

  // Quality below 90 switches to subsampled chroma. The writer's planes are taken before
  // quantisation fills them, so the writer must be prepared first.
  Frame(const RgbaBuffer& image, int quality, bool trellis) {
    const bool subsample = quality < 90;
    const QuantTables tables = quant_tables(quality);
    EXPECT_TRUE(writer.prepare(frame_geometry(image.width, image.height, subsample), tables));
    blocks = {writer.plane(0), writer.plane(1), writer.plane(2)};
    YccConverter converter(image, subsample);
    quantize_frame(converter, tables, {trellis, true}, blocks);
  }
};

// Sums the predicted bytes of each scan, sorted by kind: a start at 0 is a DC scan over all its
// components; otherwise a zero high bit marks a first AC pass, and anything else an AC refinement.
double priced(const ScanCost& cost, const ScanScript& script) {
  double bytes = 0;
  for (const Scan& scan : script) {
    if (scan.spectral_start == 0) {
      const std::vector<int> components(scan.components, scan.components + scan.component_count);
      bytes += cost.dc_first(components, scan.low_bit);
    } else if (scan.high_bit == 0) {
      bytes +=
          cost.ac_first(scan.components[0], scan.spectral_start, scan.spectral_end, scan.low_bit);
    } else {
      bytes += cost.ac_refine(scan.components[0], scan.spectral_start, scan.spectral_end,
                              scan.high_bit, scan.low_bit);
    }
  }
  return bytes;
}

// Scripts that exercise every kind of scan the search prices: interleaved and single DC, bands,
// successive approximation with its refinements.
std::vector<ScanScript> test_scripts() {
  auto dc = [](std::uint8_t count, std::uint8_t first) {
    return Scan{count, {first, static_cast<std::uint8_t>(first + 1), 2}, 0, 0, 0, 0};
  };
  auto ac = [](std::uint8_t c, std::uint8_t start, std::uint8_t end, std::uint8_t ah,
               std::uint8_t al) {
    return Scan{1, {c, 0, 0}, start, end, ah, al};
  };
  // The second script sends luma bands at low bit 1 and then refines them. It sends component 2 at
  // low bit 2, then refines it 2 to 1 and 1 to 0.
  return {
      {dc(3, 0), ac(0, 1, 63, 0, 0), ac(1, 1, 63, 0, 0), ac(2, 1, 63, 0, 0)},
      {dc(1, 0), dc(2, 1), ac(0, 1, 2, 0, 1), ac(0, 3, 20, 0, 1), ac(0, 21, 63, 0, 1),
       ac(1, 1, 5, 0, 0), ac(1, 6, 63, 0, 0), ac(2, 1, 63, 0, 2), ac(0, 1, 63, 1, 0),
       ac(2, 1, 63, 2, 1), ac(2, 1, 63, 1, 0)},
  };
}

class JpegScanCostTest : public ::testing::TestWithParam<int> {};

TEST_P(JpegScanCostTest, PricesWhatLibjpegWrites) {
  const int quality = GetParam();
  const RgbaBuffer image = test::photo_like(150, 110);
  for (const ScanScript& script : test_scripts()) {
    // A fresh frame is built for each script because the blocks stay valid only until write().
    Frame frame(image, quality, true);
    const double predicted = priced(ScanCost(frame.blocks), script);
    std::vector<std::uint8_t> output;
    ASSERT_TRUE(frame.writer.write(script, output));
    // What the prices leave out: the markers and tables before the first scan (a table with a
    // step above 255 takes 16 bits a step), the padding to a whole byte at the end of each scan,
    // and the zero byte stuffed after every 0xFF.
    const QuantTables tables = quant_tables(quality);
    auto table_bytes = [](const QuantTable& t) {
      return *std::max_element(t.begin(), t.end()) > 255 ? 133.0 : 69.0;
    };
    // A DQT with one 8-bit table is 2+2+1+64 = 69 bytes, or 133 with 128 bytes of 16-bit steps. A
    // three-component SOF is 2+2+1+2+2+1+3*3 = 19 bytes.
    const double headers = 2 + 18 + table_bytes(tables.luma) + table_bytes(tables.chroma) + 19 + 2;
    // The tolerance allows 1% of the prediction plus one byte per scan, covering the padding at
    // the end of each scan.
    EXPECT_NEAR(static_cast<double>(output.size()), predicted + headers,
                predicted * 0.01 + static_cast<double>(script.size()))
        << "quality " << quality << ", " << script.size() << " scans";
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegScanCostTest, ::testing::Values(20, 75, 95));

TEST(JpegScanSearch, ItsScriptIsNoLargerThanTheSimpleProgression) {
  const RgbaBuffer image = test::photo_like(120, 96);
  for (int quality : {30, 80, 95}) {
    Frame searched(image, quality, true);
    // The search prices scans on the same quantised blocks it then writes. The simple progression
    // gets its own frame, because write() ends the first frame's blocks.
    const ScanScript script = search_scans(ScanCost(searched.blocks));
    std::vector<std::uint8_t> with_search, simple;
    ASSERT_TRUE(searched.writer.write(script, with_search));
    Frame plain(image, quality, true);
    ASSERT_TRUE(plain.writer.write(simple_progression(), simple));
    EXPECT_LE(with_search.size(), simple.size()) << quality;
  }
}

TEST(JpegTrellis, ChoosesRoundedValuesWhenErrorCostsEverything) {
  std::mt19937 random(11);
  std::normal_distribution<float> coefficient(0.0f, 40.0f);
  const QuantTable table = quant_tables(60).luma;
  SymbolCounts counts{};
  // Equal counts for EOB and for the run-0 and run-1 size-1 symbols give the trellis finite,
  // non-zero rates to trade against error.
  counts[0x01] = counts[0x11] = counts[kEndOfBlock] = 100;
  const AcRates rates = ac_rates(counts);
  // The 1e9 weight makes error outweigh any rate saving, so that trellis must keep plain rounding;
  // the weight 4 lets values shrink.
  const Trellis exact(table, 1e9f, rates), thrifty(table, 4.0f, rates);
  for (int round = 0; round < 50; ++round) {
    float dct[kBlockSize];
    for (float& c : dct) c = coefficient(random);
    std::int16_t rounded[kBlockSize], kept[kBlockSize], chosen[kBlockSize];
    Rounder(table).quantize(dct, rounded);
    exact.quantize(dct, kept);
    thrifty.quantize(dct, chosen);
    for (int i = 0; i < kBlockSize; ++i) {
      ASSERT_EQ(kept[i], rounded[i]) << i;
      // Each value is the rounded one, one step nearer zero, or zero, never of another sign.
      const int r = rounded[i], c = chosen[i];
      EXPECT_TRUE(c == r || c == 0 || c == (r > 0 ? r - 1 : r + 1)) << i << ": " << r << " " << c;
    }
    // The DC coefficient is never changed by the trellis.
    EXPECT_EQ(chosen[0], rounded[0]);
  }
}

TEST(JpegDering, OnlyClippedSamplesMoveAndOnlyOutward) {
  float samples[kBlockSize];
  for (int y = 0; y < kBlockSide; ++y) {
    for (int x = 0; x < kBlockSide; ++x) {
      // A ramp that reaches white half way and stays clipped there; black in one corner.
      samples[y * kBlockSide + x] = std::min(127.0f, -60.0f + 45.0f * static_cast<float>(x));
    }
  }
  samples[0] = -128.0f;
  float before[kBlockSize];
  std::copy(samples, samples + kBlockSize, before);
  // With a limit of 16, clipped white may rise to at most 143 and clipped black fall to at most
  // -144; every unclipped sample must stay exactly as it was.
  dering_clipped(samples, 16.0f);
  bool overshoot = false;
  for (int i = 0; i < kBlockSize; ++i) {
    if (before[i] == 127.0f) {
      EXPECT_GE(samples[i], 127.0f);
      EXPECT_LE(samples[i], 143.0f);
      overshoot |= samples[i] > 130.0f;
    } else if (before[i] == -128.0f) {
      EXPECT_LE(samples[i], -128.0f);
      EXPECT_GE(samples[i], -144.0f);
    } else {
      EXPECT_EQ(samples[i], before[i]) << i;
    }
  }
  EXPECT_TRUE(overshoot) << "the ramp should carry on past white";

  float flat[kBlockSize];
  std::fill(flat, flat + kBlockSize, 127.0f);
  // A block clipped everywhere has no slope to carry on, so it must stay at 127.
  dering_clipped(flat, 16.0f);
  EXPECT_TRUE(std::all_of(flat, flat + kBlockSize, [](float v) { return v == 127.0f; }));
}

}  // namespace
}  // namespace kel::jpeg
