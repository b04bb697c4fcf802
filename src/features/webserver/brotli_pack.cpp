// Build-time tool: compresses one file into a Brotli stream, for files the program embeds whole.
//
// Usage: tw_brotli_pack <input> <output>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tw_brotli_pack <input> <output>\n");
    // Exit code 2 means wrong usage; the failures below return 1.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  // An input that could not be opened has its fail bit set without end-of-file, and stops here
  // before an output file is created.
  if (!in && !in.eof()) return 1;
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  // Goes in as the capacity of `out` and comes back as the stream's length, so only that many
  // bytes are written.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             out.data()))
    return 1;
  std::ofstream file(argv[2], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(size));
  return file ? 0 : 1;
}
