// A peer of the deep survey that decodes as it does: giflib reads each
// file's frames row by row, and each frame's indices are counted.
//   giflib_read FILE...
// Prints the files and frames read, so that runs can be checked; a file
// giflib cannot read counts as read up to where it stopped.
#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The frames of one file, or -1 when it does not open as a GIF.
long ReadFrames(const char* name, std::array<std::uint64_t, 256>& used) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(name, &error);
  if (gif == nullptr) return -1;
  long frames = 0;
  std::vector<GifPixelType> row;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      const int width = gif->Image.Width;
      const int height = gif->Image.Height;
      row.resize(static_cast<std::size_t>(width));
      bool whole = true;
      for (int y = 0; y < height && whole; ++y) {
        whole = DGifGetLine(gif, row.data(), width) != GIF_ERROR;
        for (const GifPixelType index : row) ++used[index];
      }
      ++frames;
      if (!whole) break;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR) break;
      while (extension != nullptr) {
        if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR) break;
      }
    }
  } while (type != TERMINATE_RECORD_TYPE);
  DGifCloseFile(gif, &error);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  std::array<std::uint64_t, 256> used{};
  long files = 0;
  long frames = 0;
  for (int i = 1; i < argc; ++i) {
    const long read = ReadFrames(argv[i], used);
    if (read < 0) continue;
    ++files;
    frames += read;
  }
  std::uint64_t pixels = 0;
  for (const std::uint64_t count : used) pixels += count;
  std::printf("files %ld frames %ld pixels %llu\n", files, frames, static_cast<unsigned long long>(pixels));
  return 0;
}
