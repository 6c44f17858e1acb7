// Writes a photo as a camera does: a baseline JPEG with 4:2:0 chroma, here of smooth colour
// ramps with waves and grain, so that it costs what a camera's picture costs to decode.
//
//   camera_jpeg WIDTH HEIGHT SEED OUT.jpg
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
// After the two it needs.
#include <jpeglib.h>

static unsigned char clamp(double value) {
  return value <= 0 ? 0 : value >= 255 ? 255 : (unsigned char)(value + 0.5);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: camera_jpeg WIDTH HEIGHT SEED OUT.jpg\n");
    return 2;
  }
  const int width = atoi(argv[1]);
  const int height = atoi(argv[2]);
  unsigned state = (unsigned)atoi(argv[3]) * 7919u + 17u;
  FILE* out = fopen(argv[4], "wb");
  unsigned char* row = malloc((size_t)width * 3);
  if (width <= 0 || height <= 0 || !out || !row) {
    fprintf(stderr, "camera_jpeg: cannot write %s\n", argv[4]);
    return 1;
  }
  struct jpeg_compress_struct cinfo;
  struct jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = (JDIMENSION)width;
  cinfo.image_height = (JDIMENSION)height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 92, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const double phase = (double)(state % 628) / 100.0;
  for (int y = 0; y < height; y++) {
    const double v = (double)y / height;
    for (int x = 0; x < width; x++) {
      const double u = (double)x / width;
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const double grain = ((double)(state & 0xffff) / 65536.0 - 0.5) * 16.0;
      const double wave = sin(u * 9 + phase) * cos(v * 7 - phase) * 40 + sin(x * 0.37) * sin(y * 0.29) * 12;
      row[x * 3] = clamp(120 + 100 * cos(phase + u * 2) + wave + grain);
      row[x * 3 + 1] = clamp(120 + 100 * cos(phase + 2.1 + v * 2) - wave / 2 + grain);
      row[x * 3 + 2] = clamp(120 + 100 * cos(phase + 4.2 + u + v) + grain);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(row);
  return fclose(out) == 0 ? 0 : 1;
}
