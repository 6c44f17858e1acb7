// Writes the seed corpus of every fuzz target: small files made by the project's encoders and
// splicers and by the tests' fixture makers, plus texts for the JSON and URL readers.
//   kel_fuzz_seeds OUT_DIR   ->  OUT_DIR/<target>/<seed>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "codec/encode.hpp"
#include "codec/heif_fixture.hpp"
#include "codec/metadata.hpp"
#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"
#include "samples.hpp"
#include "support/image_fixtures.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// x265, behind libheif's HEVC encoder, leaks a small block for every encoder it opens.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer asks for this function's patterns at startup. The pattern hides leaks whose
  // stack passes through libx265.so, so the seed run is not failed by them.
  return "leak:libx265.so\n";
}
#endif
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace kel;

namespace {

// main sets this from its only argument before any seed is written, and every seed path is built
// beneath it.
fs::path out_root;
// put increments this once per file written, and main prints the total at the end.
int written = 0;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Each seed becomes out_root/target/name, and the target folder is created on demand. Any failed
// write prints the path and exits with status 1, so the run never ends with a success message over
// a missing seed.
void put(std::string_view target, std::string_view name, const Bytes& content) {
  const fs::path folder = out_root / target;
  fs::create_directories(folder);
  // Binary mode writes the bytes unchanged, with no newline translation.
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", std::string(target).c_str(),
                 std::string(name).c_str());
    std::exit(1);
  }
  ++written;
}

// One selector byte goes in front of the content, the layout the targets take apart with
// split_selector. For example, with_selector(3, {0xFF, 0xD8}) gives {3, 0xFF, 0xD8}.
Bytes with_selector(std::uint8_t selector, const Bytes& content) {
  Bytes out{selector};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A seed of the path-reading targets: the selector names the file the bytes are written to.
void put_file(std::string_view seed, std::string_view file_name, const Bytes& content) {
  // selector_for_name supplies the byte that names the file, so the target writes the content
  // under file_name. The same bytes go to sniff, decode and probe under one seed name.
  const Bytes selected = with_selector(fuzz::selector_for_name(file_name), content);
  for (std::string_view target : {"sniff", "decode", "probe"}) put(target, seed, selected);
}

// Seeds use quality 70. An encoder refusal prints the format and its error and exits with status
// 1.
Bytes encoded(const RgbaBuffer& image, std::string_view format, bool lossless) {
  auto bytes = encode_image(image, format, 70, lossless);
  if (!bytes.ok()) {
    std::fprintf(stderr, "cannot encode %s: %s\n", std::string(format).c_str(),
                 bytes.error().c_str());
    std::exit(1);
  }
  return std::move(bytes).value();
}

// A seed of the targets that read HEIF files alone.
void put_heif_only(std::string_view name, const Bytes& heic) {
  for (std::string_view target : {"heif", "heif_items"}) put(target, name, heic);
}

// This is declared here because image_seeds calls it at its end, ahead of its definition.
void heif_seeds();

void image_seeds() {
  using namespace kel::test;
  // The patterns have unequal sides, 7 x 5, while square is 16 x 16.
  const RgbaBuffer small = test_pattern(7, 5);
  const RgbaBuffer small_alpha = test_pattern(7, 5, true);
  const RgbaBuffer square = quadrants(16, 16);

  const std::pair<const char*, PngColor> png_colors[] = {
      {"grey", PngColor::Grey},
      {"grey2", PngColor::Grey2},
      {"grey_alpha", PngColor::GreyAlpha},
      {"rgb", PngColor::Rgb},
      {"rgba", PngColor::Rgba},
      {"palette", PngColor::Palette},
      {"palette_trns", PngColor::PaletteTrns},
      {"rgb_trns", PngColor::RgbTrns},
      {"grey16", PngColor::Grey16},
      {"grey_alpha16", PngColor::GreyAlpha16},
      {"rgb16", PngColor::Rgb16},
      {"rgba16", PngColor::Rgba16},
  };
  // Each PNG colour type is written twice: as input.png for the path-reading targets under a png_
  // name, and for decoder_png under the bare name.
  for (const auto& [name, color] : png_colors) {
    const Bytes png = make_png(small_alpha, {color, false, {}});
    put_file(std::string("png_") + name, "input.png", png);
    put("decoder_png", name, png);
  }
  const Bytes png_interlaced = make_png(small_alpha, {PngColor::Rgba, true, {}});
  const Bytes png_exif = make_png(small, {PngColor::Rgb, false, make_exif(6)});
  put_file("png_interlaced", "input.png", png_interlaced);
  // A PNG with EXIF orientation 6 is saved under a .jpg name, so the path-reading targets meet an
  // extension that disagrees with the content.
  put_file("png_exif6_named_jpg", "input.jpg", png_exif);
  put("decoder_png", "interlaced", png_interlaced);
  put("decoder_png", "exif6", png_exif);
  put("decoder_png", "encoded", encoded(small_alpha, "png", false));

  const std::pair<const char*, JpegOptions> jpegs[] = {
      {"rgb", {JpegColor::Rgb, 90, false, {}}},
      {"grey", {JpegColor::Grey, 90, false, {}}},
      {"cmyk", {JpegColor::Cmyk, 90, false, {}}},
      {"cmyk_plain", {JpegColor::CmykPlain, 90, false, {}}},
      {"ycck", {JpegColor::Ycck, 90, false, {}}},
      {"progressive", {JpegColor::Rgb, 90, true, {}}},
      {"exif6", {JpegColor::Rgb, 90, false, make_exif(6)}},
      {"exif3_be", {JpegColor::Rgb, 90, false, make_exif(3, true)}},
  };
  for (const auto& [name, options] : jpegs) {
    const Bytes jpeg = make_jpeg(square, options);
    put_file(std::string("jpeg_") + name, "input.jpg", jpeg);
    put("decoder_jpeg", name, jpeg);
    // The jpeg_segments seeds carry selector 3, which sets bits 0 and 1, so the round trip writes
    // both the sample EXIF and the sample profile.
    put("jpeg_segments", name, with_selector(3, jpeg));
  }
  const Bytes jpeg_own = encoded(square, "jpeg", false);
  put("decoder_jpeg", "encoded", jpeg_own);
  // The project's own JPEG is saved under a .heic name.
  put_file("jpeg_named_heic", "input.heic", jpeg_own);

  std::vector<GifFrame> frames;
  // Frame i is a 6 x 4 pattern. Only frame 1 uses the alpha variant, and only frame 2 sets the
  // last GifFrame field.
  for (int i = 0; i < 3; ++i) frames.push_back({test_pattern(6, 4, i == 1), 0, 0, i == 2});
  const Bytes gif_still = make_gif(6, 4, {frames[0]});
  const Bytes gif_animated = make_gif(8, 6, frames);
  const Bytes gif_damaged = make_gif(8, 6, frames, 1);
  // Each GIF goes to the path-reading targets as input.gif and to decoder_gif.
  for (const auto& [name, gif] :
       {std::pair{"still", gif_still}, std::pair{"animated", gif_animated},
        std::pair{"damaged", gif_damaged}}) {
    put_file(std::string("gif_") + name, "input.gif", gif);
    put("decoder_gif", name, gif);
  }

  const Bytes webp_lossless = make_webp(small_alpha, {true, 90, {}});
  const Bytes webp_lossy = make_webp(square, {false, 60, {}});
  const Bytes webp_lossy_alpha = make_webp(small_alpha, {false, 60, {}});
  const Bytes webp_exif = make_webp(square, {false, 60, make_exif(6)});
  const Bytes webp_animated = make_animated_webp({test_pattern(4, 4), test_pattern(4, 4, true)});
  for (const auto& [name, webp] :
       {std::pair{"lossless", webp_lossless}, std::pair{"lossy", webp_lossy},
        std::pair{"lossy_alpha", webp_lossy_alpha}, std::pair{"exif6", webp_exif},
        std::pair{"animated", webp_animated}}) {
    put_file(std::string("webp_") + name, "input.webp", webp);
    put("decoder_webp", name, webp);
    // The webp_riff seeds also carry selector 3, so both EXIF and profile are requested.
    put("webp_riff", name, with_selector(3, webp));
  }

  // The last option follows the names: 1 for uncompressed, 5 for LZW and 8 for Deflate, the TIFF
  // compression codes.
  const std::pair<const char*, TiffOptions> tiffs[] = {
      {"rgb8", {TiffColor::Rgb8, 0, false, false, false, 1}},
      {"rgba8", {TiffColor::Rgba8, 0, false, false, false, 1}},
      {"rgba8_premultiplied", {TiffColor::Rgba8Premultiplied, 0, false, false, false, 1}},
      {"grey_alpha8", {TiffColor::GreyAlpha8, 0, false, false, false, 1}},
      {"grey16_be", {TiffColor::Grey16, 0, false, false, true, 1}},
      {"rgb16_lzw", {TiffColor::Rgb16, 0, false, false, false, 5}},
      {"rgba16_deflate", {TiffColor::Rgba16, 0, false, false, false, 8}},
      {"float", {TiffColor::RgbFloat, 0, false, false, false, 1}},
      {"palette", {TiffColor::Palette8, 0, false, false, false, 1}},
      {"cmyk", {TiffColor::Cmyk8, 0, false, false, false, 1}},
      {"tiled", {TiffColor::Rgb8, 0, true, false, false, 1}},
      {"planar", {TiffColor::Rgb8, 0, false, true, false, 1}},
      {"orientation6", {TiffColor::Rgb8, 6, false, false, false, 1}},
  };
  for (const auto& [name, options] : tiffs) {
    const Bytes tiff = make_tiff(small_alpha, options);
    put_file(std::string("tiff_") + name, "input.tif", tiff);
    put("decoder_tiff", name, tiff);
  }
  // Only decoder_tiff gets the project's own TIFF output, under a name that marks it as JPEG
  // inside TIFF.
  put("decoder_tiff", "encoded_jpeg_in_tiff", encoded(square, "tiff", false));

  const Bytes bmp24 = make_bmp(small);
  const Bytes bmp32 = make_bmp(small_alpha, true);
  for (const auto& [name, bmp] : {std::pair{"rgb24", bmp24}, std::pair{"rgba32_v5", bmp32}}) {
    put_file(std::string("bmp_") + name, "input.bmp", bmp);
    put("decoder_bmp", name, bmp);
  }

  // AVIF is seeded both for the path-reading targets and for the HEIF-only targets heif and
  // heif_items.
  const Bytes avif = encoded(test_pattern(8, 8), "avif", false);
  put_file("avif", "input.avif", avif);
  put_heif_only("avif", avif);

  // The HEIF seeds are written from here, so main's call to image_seeds covers them too.
  heif_seeds();
}

// A HEIF seed reaches the path-reading targets as input.heic under a heic_ name, and reaches heif
// and heif_items under the plain name.
void put_heif(std::string_view name, const Bytes& heic) {
  put_file(std::string("heic_") + std::string(name), "input.heic", heic);
  put_heif_only(name, heic);
}

// HEIF files as libheif writes them (a small image is a grid of one tile), and assembled box by
// box for the layouts its writer never makes: grids of several tiles, overlays, alpha planes
// that are grids, thumbnails, EXIF, identity derivations, parameter sets in the items' data.
void heif_seeds() {
  namespace hf = kel::test::heif_fixture;
  // Both encoders are required. If either is missing, the run stops with status 1 instead of
  // writing a corpus without those seeds.
  for (auto format : {heif_compression_HEVC, heif_compression_AV1}) {
    if (!hf::have_encoder(format)) {
      std::fprintf(stderr, "libheif has no %s encoder\n",
                   format == heif_compression_HEVC ? "HEVC" : "AV1");
      std::exit(1);
    }
  }
  hf::Spec plain;
  plain.width = 16;
  plain.height = 8;
  hf::Spec alpha = plain;
  alpha.alpha = true;
  hf::Spec rotated = plain;
  rotated.orientation = heif_orientation_rotate_90_cw;
  hf::Spec coded = plain;
  coded.width = 80;
  coded.height = 64;
  for (const auto& [name, spec] :
       {std::pair{"hevc", plain}, std::pair{"hevc_alpha", alpha},
        std::pair{"hevc_rotated", rotated}, std::pair{"hevc_not_a_grid", coded}}) {
    put_heif(name, hf::make(spec));
  }
  hf::Spec av1;
  av1.width = 8;
  av1.height = 8;
  const Bytes mif1 = hf::av1_in_mif1(av1);
  put_file("heif_av1_mif1", "input.heif", mif1);
  put_heif_only("av1_mif1", mif1);

  const hf::CodedTile tile = hf::coded_tile();
  // tiles(first, count) makes coded items with consecutive ids from first. For example, tiles(1,
  // 4) gives items 1, 2, 3 and 4.
  const auto tiles = [](std::uint32_t first, std::uint32_t count) {
    std::vector<hf::Item> items;
    for (std::uint32_t id = first; id < first + count; ++id) items.push_back(hf::coded_item(id));
    return items;
  };
  auto grid = tiles(1, 4);
  // Item 5 is a grid over items 1 to 4 with a 120 x 100 output, and assemble is given 5 as the
  // primary.
  grid.push_back(
      hf::derived_item(5, "grid", {1, 2, 3, 4}, hf::grid_data(2, 2, 120, 100), 120, 100));
  put_heif("grid_2x2", hf::assemble(grid, 5, {}, tile));
  auto wide = tiles(1, 2);
  wide.push_back(hf::derived_item(3, "grid", {1, 2}, hf::grid_data(1, 2, 128, 64, true), 128, 64));
  put_heif("grid_32_bit_sizes", hf::assemble(wide, 3, {}, tile));
  auto overlay = tiles(1, 2);
  overlay.push_back(
      hf::derived_item(3, "iovl", {1, 2}, hf::overlay_data(96, 80, {{0, 0}, {32, 16}}), 96, 80));
  put_heif("overlay", hf::assemble(overlay, 3, {}, tile));
  auto with_alpha = tiles(1, 1);
  with_alpha.push_back(hf::derived_item(2, "grid", {1}, hf::grid_data(1, 1, 64, 48), 64, 48));
  with_alpha.push_back(hf::coded_item(3));
  hf::Item alpha_grid = hf::derived_item(4, "grid", {3}, hf::grid_data(1, 1, 64, 48), 64, 48);
  // Item 4 is a one-tile grid over coded item 3, marked as the alpha of the primary grid 2, so the
  // alpha plane is itself a grid.
  alpha_grid.alpha_of = 2;
  with_alpha.push_back(alpha_grid);
  put_heif("alpha_grid", hf::assemble(with_alpha, 2, {}, tile));
  auto thumbnailed = tiles(1, 2);
  // The second tile, item 2, is marked as the thumbnail of item 1, which is the primary.
  thumbnailed[1].thumbnail_of = 1;
  put_heif("thumbnail", hf::assemble(thumbnailed, 1, {}, tile));
  put_heif("exif", hf::assemble(tiles(1, 1), 1, kel::test::make_exif(6), tile));
  auto identity = tiles(1, 1);
  // The identity derivation refers to item 1 and carries no data.
  identity.push_back(hf::derived_item(2, "iden", {1}, {}));
  put_heif("identity", hf::assemble(identity, 2, {}, tile));
  auto cropped = tiles(1, 1);
  // One tile is referenced four times by a 128 x 128 grid, and a crop of {40, 30} is then set on
  // that grid.
  cropped.push_back(
      hf::derived_item(2, "grid", {1, 1, 1, 1}, hf::grid_data(2, 2, 128, 128), 128, 128));
  cropped.back().crop = {40, 30};
  put_heif("cropped_grid", hf::assemble(cropped, 2, {}, tile));

  // Parameter sets in the item's data, behind the configuration of another picture, for one
  // picture and for the tiles of a grid; and a 4:4:4 picture, whose sets carry a field more.
  hf::Spec larger = plain;
  larger.width = 80;
  larger.height = 72;
  // The coded tile carries the parameter sets of an 80 x 72 picture in its data. The item's ispe
  // is set to 80 x 72 to match.
  const hf::CodedTile in_data = hf::parameter_sets_in_band(hf::coded_picture(larger), tile);
  auto sets_in_data = tiles(1, 1);
  sets_in_data[0].ispe_width = 80;
  sets_in_data[0].ispe_height = 72;
  put_heif("parameter_sets_in_data", hf::assemble(sets_in_data, 1, {}, in_data));
  sets_in_data.push_back(
      hf::derived_item(2, "grid", {1, 1}, hf::grid_data(1, 2, 160, 72), 160, 72));
  put_heif("grid_parameter_sets_in_data", hf::assemble(sets_in_data, 2, {}, in_data));
  hf::Spec full_chroma = plain;
  full_chroma.parameters = {{"chroma", "444"}};
  put_heif("hevc_444", hf::make(full_chroma));

  // Item tables that read two ways, each with a grid of 2 x 2 references to one tile.
  int table = 0;
  // Each variant gets a numbered seed. The counter is pre-incremented, so the names run
  // grid_read_two_ways_1, _2 and so on.
  for (const auto& [what, quirks] : hf::tables_read_two_ways(2, 2)) {
    put_heif("grid_read_two_ways_" + std::to_string(++table),
             hf::grid_of_one_tile(2, 2, tile, false, quirks));
  }
}

// Each row pairs a seed name with an SVG text. svg_seeds writes each one both to the svg target
// and as input.svg.
const char* const kSvgDocuments[][2] = {
    {"rect",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="5"><rect width="5" height="5" fill="red"/></svg>)svg"},
    {"viewbox_percent", R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10" width="50%"><circle cx="10" cy="5" r="4" fill="#0f08"/></svg>)svg"},
    {"no_size",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0L10 10Z" stroke="blue"/></svg>)svg"},
    {"units",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="2.5mm"><ellipse rx="3" ry="2"/></svg>)svg"},
    {"gradient_text",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="12em" height="3ex"><defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue" stop-opacity=".5"/></linearGradient></defs><rect width="100%" height="100%" fill="url(#g)"/><use xlink:href="#g"/><text x="1" y="10">Hi</text></svg>)svg"},
    {"style_filter",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><style>rect{fill:green}</style><filter id="f"><feGaussianBlur stdDeviation="1"/></filter><g opacity="0.5" transform="rotate(30)"><rect width="6" height="6" filter="url(#f)"/></g></svg>)svg"},
};

void svg_seeds() {
  for (const auto& [name, text] : kSvgDocuments) {
    const Bytes doc = bytes_of(text);
    put("svg", name, doc);
    put_file(std::string("svg_") + name, "input.svg", doc);
  }
  // The document starts with a UTF-8 byte order mark and then whitespace, and its root element
  // name is upper case.
  const Bytes bom = bytes_of(
      "\xEF\xBB\xBF\n  <SVG xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"3\"/>");
  put("svg", "bom_upper", bom);
  // The .xyz name gives recognition no hint from the extension.
  put_file("svg_bom_named_xyz", "input.xyz", bom);
  // The gzip of the first document goes to the svg target and to the path-reading targets, still
  // named input.svg.
  const Bytes zipped = test::gzip(bytes_of(kSvgDocuments[0][1]));
  put("svg", "gzip", zipped);
  put_file("svgz", "input.svg", zipped);
}

void recognition_seeds() {
  // The box holds a 4-byte size, "ftyp", the major brand, four zero bytes, then the compatible
  // brands. Only the size's last byte is patched, which holds for boxes under 256 bytes. For
  // example, ftyp("avif", {"mif1"}) is 20 bytes.
  auto ftyp = [](std::string_view major, std::initializer_list<std::string_view> compatible) {
    Bytes box{0, 0, 0, 0};
    for (char c : std::string_view("ftyp")) box.push_back(static_cast<std::uint8_t>(c));
    for (char c : major) box.push_back(static_cast<std::uint8_t>(c));
    box.insert(box.end(), {0, 0, 0, 0});
    for (std::string_view brand : compatible) {
      for (char c : brand) box.push_back(static_cast<std::uint8_t>(c));
    }
    box[3] = static_cast<std::uint8_t>(box.size());
    return box;
  };
  put_file("ftyp_mif1_avif", "input", ftyp("mif1", {"avif", "miaf"}));
  put_file("ftyp_avif", "input", ftyp("avif", {"mif1"}));
  put_file("ftyp_other_avis", "input", ftyp("isom", {"mp41", "avis"}));
  put_file("ftyp_short_table", "input", Bytes{0, 0, 0, 12, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'});
  put_file("ico_named_png", "input.png", Bytes{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0});
  put_file("pnm", "input.xyz",
           bytes_of("P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"));
  // An empty file is seeded under two names, so recognition meets zero bytes with both extensions.
  put_file("empty_svg", "input.svg", {});
  put_file("empty_png", "input.png", {});
  put_file("notes_svg", "input.svg", bytes_of("just some notes"));
  put_file("qoi_named_jpg", "input.JPG", bytes_of("qoif\0\0\0\x08\0\0\0\x08\x04\0"));
}

void metadata_seeds() {
  // The two EXIF blocks differ in orientation (6 and 8) and in byte order.
  const Bytes exif_le = fuzz::sample_exif(6, false);
  const Bytes exif_be = fuzz::sample_exif(8, true);
  const Bytes icc = fuzz::sample_icc("RGB ", 200);
  const Bytes cmyk_icc = fuzz::sample_icc("CMYK", 200);

  put("exif", "le6", exif_le);
  put("exif", "be8", exif_be);
  put("exif", "fixture_le", test::make_exif(3));
  put("exif", "fixture_be", test::make_exif(7, true));
  // The same little-endian EXIF follows the six-byte "Exif" header that JPEG APP1 segments put in
  // front of it.
  Bytes prefixed = bytes_of(std::string_view("Exif\0\0", 6));
  prefixed.insert(prefixed.end(), exif_le.begin(), exif_le.end());
  put("exif", "prefixed", prefixed);

  using fuzz::SampleOutput;
  const Bytes& jpeg = fuzz::sample_output(SampleOutput::Jpeg);
  const Bytes& png = fuzz::sample_output(SampleOutput::Png);
  const meta::NewMetadata both{&exif_le, &icc};
  const Bytes jpeg_meta = *meta::write_jpeg_metadata(jpeg, both);
  const Bytes png_meta = *meta::write_png_metadata(png, {&exif_be, &icc});
  const Bytes png_cmyk = *meta::write_png_metadata(png, {nullptr, &cmyk_icc});
  const Bytes webp_meta =
      *meta::rebuild_webp(fuzz::sample_output(SampleOutput::WebpLossyAlpha), both);

  // Selector 0 asks for neither piece, so the round trip must keep the EXIF this spliced file
  // already has.
  put("jpeg_segments", "exif_icc", with_selector(0, jpeg_meta));
  put("jpeg_segments", "plain", with_selector(3, jpeg));
  put("png_chunks", "exif_icc", with_selector(0, png_meta));
  // Selector 1 asks for the sample EXIF only, which is written into a PNG that already carries a
  // CMYK profile.
  put("png_chunks", "cmyk_icc", with_selector(1, png_cmyk));
  put("png_chunks", "plain", with_selector(3, png));
  put("png_chunks", "fixture_exif",
      with_selector(2, test::make_png(test::test_pattern(3, 3),
                                      {test::PngColor::Palette, false, test::make_exif(6)})));
  put("webp_riff", "rebuilt", with_selector(0, webp_meta));
  for (int kind = 0; kind < fuzz::kSampleOutputCount; ++kind) {
    const Bytes& out = fuzz::sample_output(static_cast<SampleOutput>(kind));
    // Kinds 2 to 4 are the three WebP outputs in the SampleOutput order, and they go to webp_riff
    // with selector 1.
    if (kind >= 2 && kind <= 4)
      put("webp_riff", "output" + std::to_string(kind), with_selector(1, out));
    // Even selectors: this output is the fuzzed side, carrying a fixed source.
    put("copy_metadata", "encoded" + std::to_string(kind),
        with_selector(static_cast<std::uint8_t>(kind % 2 ? 2 : 0), out));
  }
  // Odd selectors: a source carried into output kind (selector >> 1).
  const std::pair<const char*, const Bytes*> sources[] = {
      {"jpeg", &jpeg_meta}, {"png", &png_meta}, {"webp", &webp_meta}, {"png_cmyk", &png_cmyk}};
  for (const auto& [name, source] : sources) {
    // The output kind sits above the low bit. For example, kind 3 gives selector 7, and only kinds
    // 0 to 4 are used here.
    for (int kind = 0; kind < 5; ++kind) {
      put("copy_metadata", std::string("source_") + name + std::to_string(kind),
          with_selector(static_cast<std::uint8_t>(kind << 1 | 1), *source));
    }
  }
}

void text_seeds() {
  // The documents exercise the settings reader with an empty object, full and partial options,
  // wrong value types, a top-level array, a duplicated key and non-ASCII text.
  const char* const settings[] = {
      "{}",
      R"({"options":{"outputFormat":"webp","quality":80,"resize":{"enabled":true,"mode":"exact","width":640,"height":480,"lockAspect":false},"output":{"mode":"custom","dir":"/tmp/out","template":"{name}_{width}x{height}","conflict":"overwrite"},"concurrency":3}})",
      R"({"options":{},"preferences":{"contextMenu":true,"checkUpdateOnLaunch":false},"window":{"x":10.5,"y":null,"width":1320.0,"height":860.0},"theme":"dark","palette":"ocean","extra":[1,2,{"a":null}]})",
      R"({"options":5,"theme":"light"})",
      R"({"options":{"quality":-3,"targetKB":1e9,"resize":{"percent":"12"},"output":{"suffix":"_min_min_min_min_min_min_min_min_min_min_min"}}})",
      R"([{"options":{}}])",
      R"({"a":1,"a":2})",
      "{\"theme\":\"\xe5\xa2\xa8\xe7\xae\x80\"}",
  };
  int i = 0;
  // Each document is saved as doc0, doc1 and so on, in the table's order.
  for (const char* text : settings) put("settings", "doc" + std::to_string(i++), bytes_of(text));

  struct CommandSeed {
    const char* command;
    const char* payload;
  };
  const CommandSeed commands[] = {
      {"job_start",
       R"({"files":[{"id":"1","path":"/p/a.png","rootDir":"/p","size":10,"width":3,"height":2}],"options":{"outputFormat":"png"},"jobId":"job-7"})"},
      {"job_start",
       R"({"files":[["1","/p/a.png",""],["2","/p/b.jpg","/p",1,2,3]],"options":null})"},
      {"job_start", R"({"files":[{"id":7}],"options":{}})"},
      {"job_start", R"({"files":{"id":"1"},"options":{},"jobId":5})"},
      {"dialog_confirm",
       R"({"payload":{"title":"T","message":"M","detail":"D","type":"warning","buttons":["OK","Cancel"]}})"},
      {"dialog_confirm", R"({"payload":[null,"M",null,"error",[]]})"},
      {"dialog_confirm", R"({"payload":[1,2,3,4]})"},
      {"files_inspect", R"({"paths":["/a","/b"],"recursive":null})"},
      {"files_preview", R"({"path":"/a.png","maxSize":4294967295})"},
      {"files_preview", R"({"path":"/a.png","maxSize":-1})"},
      {"settings_set", R"({"patch":{"preferences":{"includeSubfolders":true},"window":null}})"},
      {"settings_set", R"({"patch":5})"},
      {"shell_open_external", R"({"url":"https://kelvanto.cn/help?q=1#top"})"},
      {"shell_show_item", R"({"path":"/"})"},
      {"context_menu_set", R"({"enabled":true})"},
      {"file_exists", R"({})"},
      {"take_pending_paths", "null"},
      {"app_info", R"({"extra":1})"},
  };
  i = 0;
  for (const auto& [command, payload] : commands) {
    std::uint8_t selector = 0;
    // The selector is the command's position in kCommandNames. A command that is not found leaves
    // it at kCommandNames.size(), one past the last name.
    while (selector < kel::kCommandNames.size() && kel::kCommandNames[selector] != command) {
      ++selector;
    }
    put("command_args", "cmd" + std::to_string(i++), with_selector(selector, bytes_of(payload)));
  }

  // The replies cover success, an error code, null fields, an array shape, a duplicated key and a
  // fractional number.
  const char* const replies[] = {
      R"({"code":0})",
      R"({"code":0,"msg":"ok","data":{"describe":"<p>A</p><p>A</p><ul><li>x &amp; y</li></ul>","edition_url":" https://app.marlowtek.cn/dl/k.exe ","edition_force":1,"edition_issue":1,"edition_number":107,"edition_name":"1.0.7"}})",
      R"({"code":3,"msg":"维护中"})",
      R"({"code":null,"data":null})",
      R"([0,"",["notes","http://x/y",0,1,200,"2.0"]])",
      R"({"code":0,"code":1})",
      R"({"code":0,"data":{"edition_number":1.5}})",
  };
  i = 0;
  for (const char* text : replies)
    put("update_reply", "reply" + std::to_string(i++), bytes_of(text));

  // The URLs mix schemes, user info, case, dot segments, IPv6 and IPv4 hosts, percent escapes,
  // non-ASCII hosts, a backslash and an empty host.
  const char* const urls[] = {
      "https://app.marlowtek.cn/edition_manage/get_edition/?bundleid=cn.marlowtek.kelvanto",
      "HTTPS://User:pw@Example.COM:443/a/./b/../c?x=1#frag",
      "http://[::1]:8080/",
      "http://192.168.0.1./x",
      "file:///tmp/a%20b",
      "mailto:someone@example.com",
      "https://例子.测试/路径",
      "http://a\\b/",
      "https://:@/",
  };
  i = 0;
  for (const char* text : urls) put("strict_url", "url" + std::to_string(i++), bytes_of(text));
}

}  // namespace

// main takes exactly one argument, the output folder. Any other count prints the usage line and
// returns 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kel_fuzz_seeds OUT_DIR\n");
    return 2;
  }
  out_root = argv[1];
  fs::create_directories(out_root);
  // Each group of seeds writes through put, and any failure inside a group exits before the
  // summary line is printed.
  image_seeds();
  svg_seeds();
  recognition_seeds();
  metadata_seeds();
  text_seeds();
  // The count includes every target copy, so one put_file call adds three.
  std::printf("%d seeds written to %s\n", written, out_root.string().c_str());
  return 0;
}
