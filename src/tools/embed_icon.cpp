// Build tool: decodes a PNG into straight RGBA and writes a C++ source that
// defines corvane::default_window_icon(). Usage: embed_icon <in.png> <out.cpp>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_icon <in.png> <out.cpp>\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "embed_icon: %s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "embed_icon: %s: %s\n", argv[1], image.message);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated from " << argv[1] << " by embed_icon.\n"
      << "#include \"app/icon.hpp\"\n\nnamespace corvane {\n\nnamespace {\n"
      << "const unsigned char kPixels[] = {";
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<int>(pixels[i]) << ',';
  }
  out << "\n};\n}  // namespace\n\n"
      << "std::optional<fw::Image> default_window_icon() {\n"
      << "  return fw::Image{" << image.width << ", " << image.height
      << ", std::vector<uint8_t>(std::begin(kPixels), std::end(kPixels))};\n"
      << "}\n\n}  // namespace corvane\n";
  return out ? 0 : 1;
}
