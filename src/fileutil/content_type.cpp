/*
 * Tells a media type from the leading bytes of some content. Signature tests run in a fixed order
 * and the first match wins; containers such as ZIP, ELF, OLE and Ogg go on to helpers that read
 * further fields for a narrower type. What matches no signature is either binary or text, and text
 * gets a markup check and a charset. The path functions read a bounded sample and hand it to the
 * same detection. No state is kept between calls.
 */
#include "fileutil/content_type.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace fileutil {

namespace {

// A text shorter than the prefix just compares unequal, because substr clamps its length.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first: substr throws std::out_of_range when the offset lies past the
// end.
bool At(std::string_view s, size_t off, std::string_view p) {
  return s.size() >= off && s.substr(off, p.size()) == p;
}
// The caller must make sure that off + 1 is inside the sample, as operator[] checks nothing. The
// casts to uint8_t keep a byte such as 0xff from being sign-extended where char is signed. Bytes
// 34 12 give 0x1234.
uint32_t Le16(std::string_view s, size_t off) {
  return static_cast<uint8_t>(s[off]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[off + 1])) << 8);
}
uint32_t Le32(std::string_view s, size_t off) { return Le16(s, off) | (Le16(s, off + 2) << 16); }

constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// A ZIP archive is refined by the names of its first members: Office Open XML documents keep
// their parts under xl/, word/ or ppt/; OpenDocument and EPUB files store a "mimetype" member
// first, uncompressed. Local headers are walked within the sample only.
std::string ZipType(std::string_view s) {
  size_t off = 0;
  // The walk goes past the first member because an Office file usually begins with another one,
  // such as [Content_Types].xml. The bound of 64 headers limits the work on archives with many
  // small members.
  for (int n = 0; n < 64; ++n) {
    // The fixed part of a local header is 30 bytes, so this test covers the reads at offsets 6 to
    // 29 below.
    if (off + 30 > s.size() || !At(s, off, "PK\x03\x04")) break;
    const uint32_t flags = Le16(s, off + 6);
    const uint32_t compSize = Le32(s, off + 18);
    const uint32_t nameLen = Le16(s, off + 26);
    const uint32_t extraLen = Le16(s, off + 28);
    if (off + 30 + nameLen > s.size()) break;
    std::string_view name = s.substr(off + 30, nameLen);
    if (StartsWith(name, "xl/")) return std::string(kXlsx);
    if (StartsWith(name, "word/")) return std::string(kDocx);
    if (StartsWith(name, "ppt/")) return std::string(kPptx);
    // A mimetype member counts in first place only. A size of zero, as in a header that leaves the
    // sizes to a descriptor, skips the test, and the upper bound keeps the returned type under 100
    // bytes.
    if (n == 0 && name == "mimetype" && compSize > 0 && compSize < 100) {
      // The data follows the name and the extra field. For an EPUB with an 8-byte name, no extra
      // field and 20 bytes of data, it starts at 38 and the sample must hold 58 bytes.
      const size_t data = off + 30 + nameLen + extraLen;
      if (data + compSize <= s.size()) {
        std::string_view t = s.substr(data, compSize);
        if (StartsWith(t, "application/vnd.oasis.opendocument.") || t == "application/epub+zip") {
          return std::string(t);
        }
      }
    }
    // With this flag set, the size in the header cannot be relied on to step over the data. The
    // search starts past the name, so each turn moves at least 30 bytes forward.
    if (flags & 0x8) {
      // Sizes follow the data in a descriptor: look for the next local header instead.
      size_t next = s.find("PK\x03\x04", off + 30 + nameLen);
      if (next == std::string_view::npos) break;
      off = next;
      continue;
    }
    // Summed in 64 bits, so that a compressed size near 4 GiB cannot wrap where size_t has 32. A
    // 19-byte name, no extra field and 400 bytes of data put the next header at 449. A member
    // reaching past the sample ends the walk, and the archive stays a plain ZIP.
    const uint64_t next = static_cast<uint64_t>(off) + 30 + nameLen + extraLen + compSize;
    if (next > s.size()) break;
    off = static_cast<size_t>(next);
  }
  return "application/zip";
}

// The type field takes bytes 16 and 17, in the byte order that byte 5 gives: 2 means big-endian,
// where 00 02 is an executable. Position-independent executables carry type 3 as well, so they are
// reported as shared libraries.
std::string ElfType(std::string_view s) {
  if (s.size() < 18) return "application/x-elf";
  const bool big = s[5] == 2;
  const uint32_t type = big ? (static_cast<uint32_t>(static_cast<uint8_t>(s[16])) << 8) | static_cast<uint8_t>(s[17])
                            : Le16(s, 16);
  switch (type) {
    case 1: return "application/x-object";
    case 2: return "application/x-executable";
    case 3: return "application/x-sharedlib";
    case 4: return "application/x-coredump";
    default: return "application/x-elf";
  }
}

// The four bytes at 0x3c hold the offset of the PE header, hence the minimum of 0x40 bytes, which
// also keeps the subtraction of 4 from wrapping. An offset of 0x80 needs a sample of 0x84 bytes.
// An offset past the sample gives the general type.
std::string ExeType(std::string_view s) {
  if (s.size() >= 0x40) {
    const uint32_t pe = Le32(s, 0x3c);
    // The length is written out because the signature ends in NUL bytes, at which a string_view
    // made from a bare literal would stop.
    if (pe <= s.size() - 4 && At(s, pe, std::string_view("PE\0\0", 4))) {
      return "application/vnd.microsoft.portable-executable";
    }
  }
  return "application/x-msdownload";
}

// An OLE compound file is an installer when its root entry carries the MSI class id.
std::string OleType(std::string_view s) {
  static constexpr std::string_view kMsiClsid("\x84\x10\x0c\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);
  if (s.size() >= 0x34) {
    const uint32_t shift = Le16(s, 0x1e);
    // Sectors are 512 or 4096 bytes; another shift is not taken as a valid header, which also
    // bounds the shift below.
    if (shift == 9 || shift == 12) {
      const uint64_t sector = 1ull << shift;
      // The header fills the first sector's place, so sector n starts at (n + 1) * size. With
      // shift 9 and directory sector 0 the root entry is at 0x200, its class id at 0x250, and
      // 0x260 bytes are needed. The 64-bit arithmetic holds the largest sector number without
      // wrapping. A directory past the sample leaves the general OLE type.
      const uint64_t dir = (static_cast<uint64_t>(Le32(s, 0x30)) + 1) * sector;
      if (dir + 0x60 <= s.size() && s.substr(static_cast<size_t>(dir) + 0x50, 16) == kMsiClsid) {
        return "application/x-ms-installer";
      }
    }
  }
  return "application/x-ole-storage";
}

// The caller must have checked for 12 bytes, since substr throws when 8 is past the end. Brands
// are four characters, so the trailing blanks in the comparisons matter. A brand not listed here
// is reported as MP4.
std::string IsoBmffType(std::string_view s) {
  std::string_view brand = s.substr(8, 4);
  if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return "audio/x-m4a";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "image/heic";
  if (StartsWith(brand, "3gp")) return "video/3gpp";
  if (StartsWith(brand, "3g2")) return "video/3gpp2";
  return "video/mp4";
}

// The first packet starts at byte 28 when the first page has one segment: 27 bytes of page header
// and one byte of segment table. The FLAC literal is split because its F would otherwise be read
// as part of the hex escape.
std::string OggType(std::string_view s) {
  if (At(s, 28, "\x01vorbis") || At(s, 28, "OpusHead") || At(s, 28, "\x7f" "FLAC") || At(s, 28, "Speex   ")) {
    return "audio/ogg";
  }
  if (At(s, 28, "\x80theora")) return "video/ogg";
  return "application/ogg";
}

// The magic is a little-endian number followed by CR LF: 6f 0d 0d 0a gives 0x0d6f = 3439, inside
// the first range. A short text line "ab" with the same line end gives 0x6261 = 25185 and is not
// taken for bytecode.
bool IsPythonBytecode(std::string_view s) {
  if (s.size() < 4 || s[2] != '\r' || s[3] != '\n') return false;
  const uint32_t magic = Le16(s, 0);
  return (magic >= 3000 && magic <= 3700) || (magic >= 62000 && magic <= 62300) || magic == 20121 ||
         magic == 50428 || magic == 50823 || magic == 60202;
}

// An ID3 tag is enough by itself. Otherwise the frame header has to pass the bit tests: ff fb 90
// does, while ff ff fails because its bitrate index or later bits are judged from the third byte.
bool LooksLikeMp3(std::string_view s) {
  if (StartsWith(s, "ID3")) return true;
  if (s.size() < 4) return false;
  const auto b0 = static_cast<uint8_t>(s[0]), b1 = static_cast<uint8_t>(s[1]), b2 = static_cast<uint8_t>(s[2]);
  // MPEG audio frame sync with a valid layer, bitrate and sample-rate index.
  return b0 == 0xff && (b1 & 0xe0) == 0xe0 && (b1 & 0x06) != 0 && (b1 & 0x18) != 0x08 && (b2 & 0xf0) != 0xf0 &&
         (b2 & 0x0c) != 0x0c;
}

// Bytes that never occur in text: controls other than tab, line ends, form feed and escape.
bool HasBinaryBytes(std::string_view s) {
  // The loop variable is unsigned so that bytes from 0x80 up do not compare as less than 0x20.
  // They pass here and are judged by IsUtf8. An empty sample has no binary bytes, so empty content
  // ends up as text.
  for (unsigned char c : s) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return true;
    if (c == 0x7f) return true;
  }
  return false;
}

// True when `s` is UTF-8; a sequence cut by the end of the sample still counts as valid.
bool IsUtf8(std::string_view s, bool truncated) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len;
    uint32_t min;
    if (c < 0x80) { ++i; continue; }
    // The lead byte sets the length and the smallest code point that needs it. C0 and C1 are left
    // out because they could start nothing but overlong forms.
    if (c >= 0xc2 && c <= 0xdf) { len = 2; min = 0x80; }
    else if (c >= 0xe0 && c <= 0xef) { len = 3; min = 0x800; }
    else if (c >= 0xf0 && c <= 0xf4) { len = 4; min = 0x10000; }
    else return false;
    // The mask keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. For e2
    // 82 ac, r goes 0x2, 0x82, 0x20ac, which is at least 0x800 and so valid.
    uint32_t r = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= s.size()) return truncated;
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      r = (r << 6) | (cc & 0x3f);
    }
    // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates, which the bit
    // patterns alone let through.
    if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Only `s` is folded, so `p` has to be given in lower case; "<DIV" matches "<div".
bool StartsWithFold(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != p[i]) return false;
  }
  return true;
}

// Markup recognised at the start of a text, after blanks.
std::string_view MarkupType(std::string_view s) {
  size_t i = s.find_first_not_of(" \t\r\n\f");
  if (i == std::string_view::npos) return {};
  s.remove_prefix(i);
  if (StartsWith(s, "<?xml")) return "text/xml";
  // Some tags keep their closing bracket or a blank so that longer names do not match: "<a "
  // leaves out "<abbr", and "<b>" leaves out "<base".
  static constexpr std::string_view kHtml[] = {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe",
                                               "<h1", "<div", "<font", "<table", "<a ", "<style", "<title",
                                               "<b>", "<br", "<p>", "<!--"};
  for (std::string_view tag : kHtml) {
    if (StartsWithFold(s, tag)) return "text/html";
  }
  return {};
}

}  // namespace

// Signature table, most specific first. Deny-list names without a signature here:
//   application/font-sfnt — another name for TrueType data, which is reported as font/ttf;
//   application/vnd.nls, application/vnd.sld, application/vnd.slp — no stable magic bytes known;
//   audio/x-wem — Wwise RIFF audio, reported as audio/wav (itself denied);
//   binary OpenPGP packets — only the armored "-----BEGIN PGP MESSAGE-----" form is recognised.
std::string DetectContentType(std::string_view content) {
  // Taken from the whole content, before the cut: it lets IsUtf8 accept a character split at the
  // end of the sample, but not one split at the real end of the content.
  const bool truncated = content.size() > kDetectBytes;
  std::string_view s = content.substr(0, kDetectBytes);

  if (StartsWith(s, "%PDF-")) return "application/pdf";
  if (StartsWith(s, "\x1f\x8b")) return "application/gzip";
  if (StartsWith(s, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(s, "\xff\xd8\xff")) return "image/jpeg";
  if (StartsWith(s, "PK\x03\x04")) return ZipType(s);
  if (StartsWith(s, "PK\x05\x06") || StartsWith(s, "PK\x07\x08")) return "application/zip";
  if (StartsWith(s, "GIF87a") || StartsWith(s, "GIF89a")) return "image/gif";
  if (StartsWith(s, "II*\x00") || StartsWith(s, std::string_view("MM\x00*", 4))) return "image/tiff";
  if (StartsWith(s, "\x7f" "ELF")) return ElfType(s);
  if (StartsWith(s, "MZ")) return ExeType(s);
  if (StartsWith(s, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) return OleType(s);
  // Byte-order marks come before every audio signature: FF FE and two ordinary bytes also pass
  // the MPEG frame-sync test.
  if (StartsWith(s, "\xef\xbb\xbf")) {
    std::string_view m = MarkupType(s.substr(3));
    return std::string(m.empty() ? "text/plain" : m) + "; charset=utf-8";
  }
  // UTF-16 has to be settled by its byte-order mark here, since the NUL bytes of ordinary letters
  // would make HasBinaryBytes call it binary.
  if (StartsWith(s, "\xff\xfe")) return "text/plain; charset=utf-16le";
  if (StartsWith(s, "\xfe\xff")) return "text/plain; charset=utf-16be";
  // A RIFF file of another form falls through to the tests below.
  if (StartsWith(s, "RIFF") && s.size() >= 12) {
    if (At(s, 8, "WAVE")) return "audio/wav";
    if (At(s, 8, "AVI ")) return "video/x-msvideo";
    if (At(s, 8, "WEBP")) return "image/webp";
  }
  if (s.size() >= 12 && At(s, 4, "ftyp")) return IsoBmffType(s);
  if (StartsWith(s, "fLaC")) return "audio/flac";
  if (StartsWith(s, "OggS")) return OggType(s);
  if (StartsWith(s, "DDS ")) return "image/vnd.ms-dds";
  // TrueType table directories: version 1.0, or "true" followed by a small table count.
  if (StartsWith(s, std::string_view("\x00\x01\x00\x00\x00", 5)) ||
      (StartsWith(s, "true") && s.size() >= 6 && s[4] == '\0')) {
    return "font/ttf";
  }
  if (StartsWith(s, "OTTO")) return "font/otf";
  if (StartsWith(s, "wOFF")) return "font/woff";
  if (StartsWith(s, "wOF2")) return "font/woff2";
  if (StartsWith(s, "ttcf")) return "font/collection";
  if (StartsWith(s, "7z\xbc\xaf\x27\x1c")) return "application/x-7z-compressed";
  if (StartsWith(s, "Rar!\x1a\x07")) return "application/x-rar-compressed";
  if (StartsWith(s, "BZh")) return "application/x-bzip2";
  if (StartsWith(s, std::string_view("\xfd" "7zXZ\x00", 6))) return "application/x-xz";
  if (StartsWith(s, "\x28\xb5\x2f\xfd")) return "application/zstd";
  if (StartsWith(s, std::string_view("SQLite format 3\x00", 16))) return "application/vnd.sqlite3";
  // A tar archive begins with its first member's name, so its mark is looked for inside the header
  // block.
  if (At(s, 257, "ustar")) return "application/x-tar";
  if (IsPythonBytecode(s)) return "application/x-python-code";
  if (LooksLikeMp3(s)) return "audio/mpeg";
  if (StartsWith(s, "-----BEGIN PGP MESSAGE-----")) return "application/pgp-encrypted";
  if (StartsWith(s, "%!PS")) return "application/postscript";
  if (StartsWith(s, "{\\rtf")) return "text/rtf";

  // The text formats with a signature of their own are tested above; from here on only binary or
  // general text is left.
  if (HasBinaryBytes(s)) return "application/octet-stream";
  std::string_view m = MarkupType(s);
  std::string type(m.empty() ? "text/plain" : m);
  // ISO-8859-1 is the fallback because it gives a meaning to any byte sequence.
  return type + (IsUtf8(s, truncated) ? "; charset=utf-8" : "; charset=iso-8859-1");
}

// The result is a view into the argument, which must outlive it.
std::string_view MediaTypeOnly(std::string_view contentType) {
  size_t semi = contentType.find(';');
  if (semi != std::string_view::npos) contentType = contentType.substr(0, semi);
  while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t')) {
    contentType.remove_suffix(1);
  }
  return contentType;
}

std::string_view Charset(std::string_view contentType) {
  size_t at = contentType.find("charset=");
  if (at == std::string_view::npos) return {};
  std::string_view v = contentType.substr(at + 8);
  return v.substr(0, v.find_first_of("; \t"));
}

// The temporary string behind the view lives until the end of the full expression, so the copy
// must be made within it.
std::string mimeTypeAtPath(const std::string& path) { return std::string(MediaTypeOnly(contentTypeAtPath(path))); }

std::string contentTypeAtPath(const std::string& path) {
  const std::string fallback = "application/octet-stream";
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. A folder opens but fails on
  // read, which gives the fallback.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fallback;
  // The one extra byte lets DetectContentType see that the file goes on past the sample.
  std::string buf(kDetectBytes + 1, '\0');
  size_t got = 0;
  // A read may return less than was asked for, so the loop runs until the buffer is full or the
  // file ends.
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fallback;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  buf.resize(got);
  return DetectContentType(buf);
}

}  // namespace fileutil
