/*
 * Builds a ZIP archive in memory, compressing each entry with the library its method calls for and
 * writing the headers field by field. For each entry a local header and its data go to the output
 * while a matching record gathers in a separate directory string, which is appended after the last
 * entry and closed by the end record. Header values come from the entry's settings, so they can
 * disagree with the data on purpose. Compression failures throw.
 */
#include "support/zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace tw::testing {
namespace {

// ZIP numbers are little-endian, and the wider writers build on this one, low half first: put32 of
// 0x04034b50 gives the bytes 50 4b 03 04. Bits above the low 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
  z_stream s{};
  // Negative window bits ask zlib for a bare deflate stream without its header and checksum, which
  // is what ZIP stores; the archive carries its own CRC.
  if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The output must hold the whole result, since deflate is called just once with Z_FINISH and
  // anything but Z_STREAM_END throws.
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string bzip2(const std::string& data) {
  // Room for incompressible input, which bzip2 can enlarge: 1000 bytes get 1000 + 10 + 600 = 1610.
  // The call then overwrites size with the length really written.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

// ZIP's LZMA: a version, the size of the properties, the properties, then a raw LZMA1 stream
// with an end marker.
std::string lzma(const std::string& data) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset");
  // The filter list must end with the LZMA_VLI_UNKNOWN entry. The same options feed both the
  // properties and the encoder, so a reader can decode the stream from the stored properties.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  std::string props(props_size, '\0');
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data()));
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  // A generous guess at the worst case, as the encoder gets one call to finish: 1000 bytes get
  // 1000 + 500 + 4096 = 5596.
  std::string body(data.size() + data.size() / 2 + 4096, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(body.data());
  s.avail_out = body.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
  body.resize(s.total_out);
  lzma_end(&s);
  std::string out;
  out += static_cast<char>(LZMA_VERSION_MAJOR);
  out += static_cast<char>(LZMA_VERSION_MINOR);
  put16(out, props_size);
  return out + props + body;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The result is either a length or an error code in the same type, so it must be tested before
  // it is used to resize.
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

std::string compress(const ZipEntry& e) {
  switch (e.method) {
    case ZipMethod::kStored:
      return e.data;
    case ZipMethod::kDeflate:
    case ZipMethod::kDeflate64:
      return deflate_raw(e.data);
    case ZipMethod::kBzip2:
      return bzip2(e.data);
    case ZipMethod::kLzma:
      return lzma(e.data);
    case ZipMethod::kZstd:
      return zstd(e.data);
    case ZipMethod::kXz:
      return xz(e.data);
  }
  // Reached just for a method value outside the enumerators, such as one made by a cast.
  throw std::runtime_error("zip method");
}

}  // namespace

std::string zip_archive(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    const std::string data = compress(e);
    // The CRC covers the uncompressed data, not the packed bytes. Flipping its lowest bit is
    // enough to make it mismatch.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.damage_crc) crc ^= 1;
    // Without zip64 the low 32 bits alone reach the headers, so a declared 5000000000 would be
    // written as 705032704; set zip64 to declare sizes that large.
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    // Taken before the local header is written, because the directory record must point at that
    // header. If the first entry is "a" with 5 stored bytes, the second starts at 30 + 1 + 5 = 36.
    const std::uint64_t offset = out.size();
    std::uint32_t flags = 0x0800;  // names are UTF-8
    if (e.encrypted) flags |= 0x0001;
    if (e.method == ZipMethod::kLzma) flags |= 0x0002;  // an end marker follows the data
    const std::uint16_t version = e.zip64 ? 45 : (e.method == ZipMethod::kLzma ? 63 : 20);
    std::string extra;
    if (e.zip64) {
      // The zip64 field's id and its payload length, two 8-byte sizes; the uncompressed size has
      // to come first.
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, size);
      put64(extra, data.size());
    }
    // All ones in a 32-bit size tells the reader to take the real value from the zip64 field.
    const std::uint32_t small_size = e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size);
    const std::uint32_t small_packed =
        e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size());

    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, static_cast<std::uint16_t>(e.method));
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, small_packed);
    put32(out, small_size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out += e.name;
    out += extra;
    out += data;

    put32(directory, 0x02014b50);
    // The high byte names the system that made the entry, 3 for Unix, without which readers may
    // ignore the mode. The test is for presence, so a mode of 0 still counts as set.
    put16(directory, (e.unix_mode ? 3u << 8 : 0u) | version);
    put16(directory, version);
    put16(directory, flags);
    put16(directory, static_cast<std::uint16_t>(e.method));
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, small_packed);
    put32(directory, small_size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // Unix mode sits in the upper half of the external attributes: 0100755 is 0x81ED, written as
    // 0x81ED0000.
    put32(directory, e.unix_mode ? *e.unix_mode << 16 : 0);
    put32(directory, static_cast<std::uint32_t>(offset));
    directory += e.name;
    directory += extra;
  }
  // Must be read before the directory is appended, as the end record stores where the directory
  // starts.
  const std::uint64_t cd_offset = out.size();
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entry count for this disk, then for the whole archive; equal because there is one disk. An
  // empty list still gives a valid archive of just this 22-byte record.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, static_cast<std::uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

}  // namespace tw::testing
