// GIF through giflib: the first frame composited onto the logical screen, and the frame count.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "codec/decoders.hpp"

namespace kel {
namespace {

// A frame larger than this is an error while counting.
constexpr std::uint64_t kCountFrameLimit = 50'000'000;
// Counting stops after this many frames; no real animation comes near it.
constexpr std::uint32_t kMaxCountedFrames = 1'000'000;

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using UniqueGif = std::unique_ptr<GifFileType, GifCloser>;

int read_from_file(GifFileType* gif, GifByteType* buffer, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(length),
                                     static_cast<std::FILE*>(gif->UserData)));
}

std::string error_text(int code) {
  const char* text = GifErrorString(code);
  const std::string detail = text ? text : "unknown error";
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) {
    return "Truncated GIF data: " + detail;
  }
  return "Corrupt GIF data: " + detail;
}

UniqueGif open_gif(std::FILE* file, int* error) {
  *error = 0;
  return UniqueGif(DGifOpen(file, read_from_file, error));
}

enum class Next { Image, End, Error };

// Reads records up to the next image descriptor, noting the transparent colour index of the
// graphics control extension that precedes it.
Next next_image(GifFileType* gif, int* transparent) {
  *transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Next::Error;
    if (type == TERMINATE_RECORD_TYPE) return Next::End;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return Next::Error;
      // giflib keeps a copy of every descriptor; dropping them keeps long animations cheap.
      GifFreeSavedImages(gif);
      gif->SavedImages = nullptr;
      gif->ImageCount = 0;
      return Next::Image;
    }
    if (type != EXTENSION_RECORD_TYPE) return Next::Error;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Next::Error;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      *transparent = (block[1] & 0x01) ? block[4] : -1;
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Next::Error;
    }
  }
}

// Consumes the current frame's data without decompressing it.
bool skip_frame_data(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Row order of an interlaced frame: four passes.
template <class Fn>
bool for_each_row(const GifImageDesc& desc, Fn&& fn) {
  const int height = desc.Height;
  if (!desc.Interlace) {
    for (int y = 0; y < height; ++y) {
      if (!fn(y)) return false;
    }
    return true;
  }
  constexpr std::array<int, 4> kStart = {0, 4, 2, 1};
  constexpr std::array<int, 4> kStep = {8, 8, 4, 2};
  for (std::size_t pass = 0; pass < kStart.size(); ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      if (!fn(y)) return false;
    }
  }
  return true;
}

class GifDecoder final : public RasterDecoder {
 public:
  GifDecoder(ImageReader reader, UniqueGif gif)
      : reader_(std::move(reader)), gif_(std::move(gif)) {}

  std::uint32_t width() const override { return static_cast<std::uint32_t>(gif_->SWidth); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(gif_->SHeight); }
  ColorType color_type() const override { return ColorType::Rgba8; }
  Result<int> orientation() override { return fail("GIF has no EXIF orientation"); }

  Result<DecodedFrame> decode() override {
    auto frame = allocate_frame(width(), height(), ColorType::Rgba8, FrameFill::Zeroed);
    if (!frame) return frame.failure();
    int transparent = -1;
    switch (next_image(gif_.get(), &transparent)) {
      case Next::Error:
        return fail(error_text(gif_->Error));
      case Next::End:
        return fail("Corrupt GIF data: no image in the file");
      case Next::Image:
        break;
    }
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    if (!map || !map->Colors) return fail("Corrupt GIF data: no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return frame;  // nothing drawn on the canvas
    if (std::uint64_t{static_cast<std::uint32_t>(desc.Width)} * desc.Height * 4 >
        kDecoderAllocationLimit) {
      return fail(std::string(kMemoryLimitText));
    }

    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    const std::int64_t canvas_w = width();
    const std::int64_t canvas_h = height();
    bool failed = false;
    for_each_row(desc, [&](int y) {
      if (DGifGetLine(gif_.get(), line.data(), desc.Width) == GIF_ERROR) {
        failed = true;
        return false;
      }
      const std::int64_t cy = std::int64_t{desc.Top} + y;
      // Rows below the canvas are not drawn; without interlacing no later row is either.
      if (cy >= canvas_h) return desc.Interlace;
      std::uint8_t* row = frame->data.data() + cy * canvas_w * 4;
      const std::int64_t visible = std::min<std::int64_t>(desc.Width, canvas_w - desc.Left);
      for (std::int64_t x = 0; x < visible; ++x) {
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* out = row + (desc.Left + x) * 4;
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        out[3] = 255;
      }
      return true;
    });
    if (failed) return fail(error_text(gif_->Error));
    return frame;
  }

 private:
  ImageReader reader_;
  UniqueGif gif_;
};

}  // namespace

DecoderResult open_gif_decoder(ImageReader reader) {
  int error = 0;
  UniqueGif gif = open_gif(reader.file.get(), &error);
  if (!gif) return fail(error_text(error));
  return std::unique_ptr<RasterDecoder>(new GifDecoder(std::move(reader), std::move(gif)));
}

std::uint32_t count_gif_frames(const std::string& path) {
  auto opened = open_for_read(path);
  if (!std::holds_alternative<UniqueFile>(opened)) return 1;
  UniqueFile file = std::move(std::get<UniqueFile>(opened));
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  int error = 0;
  UniqueGif gif = open_gif(file.get(), &error);
  if (!gif) return 1;

  // Frames are counted from their records alone: the image data of each is skipped block by
  // block, never decompressed, so a small file of huge, highly compressed frames stays cheap.
  std::uint32_t count = 0;
  int transparent = -1;
  while (count < kMaxCountedFrames && next_image(gif.get(), &transparent) == Next::Image) {
    const GifImageDesc& desc = gif->Image;
    const std::uint64_t w = desc.Width > 0 ? static_cast<std::uint64_t>(desc.Width) : 0;
    const std::uint64_t h = desc.Height > 0 ? static_cast<std::uint64_t>(desc.Height) : 0;
    if (w * h > kCountFrameLimit || !skip_frame_data(gif.get())) break;
    ++count;
  }
  return std::max<std::uint32_t>(count, 1);
}

}  // namespace kel
