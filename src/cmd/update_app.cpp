#include "cmd/update_app.h"

#include <elf.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hashutil/hash.h"
#include "strutil/log.h"

namespace cmd {

namespace common = doriziveze::common;

namespace {

// The release signature is 64 raw bytes; anything much larger is not a signature.
constexpr uint64_t kMaxSignatureBytes = 4096;
constexpr std::string_view kProgramMember = "velmorandi";

common::Error errnoError(const std::string& what) {
  return common::Error(fmt::format("{}: {}", what, std::strerror(errno)));
}

struct Endpoint {
  std::string host;
  int port = 443;
};

common::Result<Endpoint> parseEndpoint(const std::string& text) {
  Endpoint ep;
  ep.host = text;
  auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return common::Error(fmt::format("bad update endpoint {:?}", text));
    }
    int port = std::stoi(digits);
    if (port < 1 || port > 65535) return common::Error(fmt::format("bad update endpoint {:?}", text));
    ep.host = text.substr(0, colon);
    ep.port = port;
  }
  if (ep.host.empty()) return common::Error(fmt::format("bad update endpoint {:?}", text));
  return ep;
}

// One deadline over the whole download. The client's per-read timeouts restart with every byte
// and the TLS handshake and headers have no callback of ours, so a thread waits for the
// deadline and then shuts the client's socket down, which ends whatever read or write the
// client is blocked in. The socket is watched through a descriptor of our own, so a socket the
// client has closed keeps its number until we let go: the shutdown can never hit another file.
class DownloadDeadline {
 public:
  explicit DownloadDeadline(std::chrono::milliseconds limit)
      : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}
  ~DownloadDeadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (slot_ >= 0) ::close(slot_);
    if (null_ >= 0) ::close(null_);
  }
  DownloadDeadline(const DownloadDeadline&) = delete;
  DownloadDeadline& operator=(const DownloadDeadline&) = delete;

  common::Status start() {
    // Both descriptors are taken now, so watching a socket later needs no new one (dup3 onto
    // a descriptor we hold cannot run out of descriptors).
    null_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_ < 0) return errnoError("open /dev/null");
    slot_ = ::fcntl(null_, F_DUPFD_CLOEXEC, 0);
    if (slot_ < 0) return errnoError("duplicate a descriptor");
    thread_ = std::thread([this] { run(); });
    return {};
  }

  // Called for each socket the client opens, before it connects.
  void watch(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    watching_ = ::dup3(fd, slot_, O_CLOEXEC) >= 0;
  }
  // After a fetch: the socket is the client's to close.
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    ::dup3(null_, slot_, O_CLOEXEC);
    watching_ = false;
  }
  bool expired() {
    std::lock_guard<std::mutex> lock(mu_);
    return expired_ || std::chrono::steady_clock::now() >= end_;
  }
  std::string describe() const {
    return fmt::format("{:g} s", std::chrono::duration<double>(limit_).count());
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_until(lock, end_, [this] { return done_; })) return;
    expired_ = true;
    // A socket not yet connected is not ended by a shutdown, and one may be opened after the
    // deadline: keep shutting the watched socket down until the download has returned.
    while (!done_) {
      if (watching_) ::shutdown(slot_, SHUT_RDWR);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  const std::chrono::milliseconds limit_;
  const std::chrono::steady_clock::time_point end_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  bool watching_ = false;
  int null_ = -1;
  int slot_ = -1;
  std::thread thread_;
};

// GET of one resource into memory, refusing bodies over `cap` bytes and giving up when the
// download's deadline passes.
common::Result<std::string> fetch(const Endpoint& ep, const std::string& trustAnchor,
                                  const std::string& path, uint64_t cap, DownloadDeadline& deadline) {
  const std::string url = fmt::format("https://{}:{}{}", ep.host, ep.port, path);
  auto tooSlow = [&] {
    return common::Error(
        fmt::format("download of {} failed: not finished within the update's {} limit", url,
                    deadline.describe()));
  };
  if (deadline.expired()) return tooSlow();

  httplib::SSLClient cli(ep.host, ep.port);
  cli.enable_server_certificate_verification(true);
  cli.set_ca_cert_path(trustAnchor);
  cli.set_follow_location(false);
  cli.set_connection_timeout(15, 0);
  cli.set_read_timeout(60, 0);
  cli.set_socket_options([&deadline](int fd) { deadline.watch(fd); });

  int status = 0;
  bool tooLarge = false;
  std::string body;
  auto onResponse = [&](const httplib::Response& res) {
    status = res.status;
    if (status < 200 || status > 299) return false;
    if (res.has_header("Content-Length")) {
      const std::string& len = res.get_header_value("Content-Length");
      errno = 0;
      char* end = nullptr;
      unsigned long long n = std::strtoull(len.c_str(), &end, 10);
      if (errno != 0 || end == len.c_str() || *end != '\0' || n > cap) {
        tooLarge = true;
        return false;
      }
      body.reserve(static_cast<size_t>(n));
    }
    return true;
  };
  auto onData = [&](const char* data, size_t n) {
    if (n > cap - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  auto res = cli.Get(path, onResponse, onData);
  deadline.release();
  if (deadline.expired()) return tooSlow();
  if (tooLarge) {
    return common::Error(fmt::format("download of {} exceeds the limit of {} bytes", url, cap));
  }
  if (status != 0 && (status < 200 || status > 299)) {
    return common::Error(fmt::format("download of {} failed: server answered status {}", url, status));
  }
  if (!res) {
    std::string why = httplib::to_string(res.error());
    long verify = cli.get_openssl_verify_result();
    if (verify != 0) why += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    return common::Error(fmt::format("download of {} failed: {}", url, why));
  }
  return body;
}

common::Status verifySignature(const std::string& data, const std::string& signature,
                               const std::string& publicKeyHex) {
  unsigned char key[32];
  if (publicKeyHex.size() != 64 ||
      publicKeyHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return common::Error("signature check failed: this build has no valid update public key");
  }
  for (size_t i = 0; i < 32; ++i) {
    key[i] = static_cast<unsigned char>(std::stoul(publicKeyHex.substr(2 * i, 2), nullptr, 16));
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, sizeof key), EVP_PKEY_free);
  if (!pkey) return common::Error("signature check failed: the update public key is unusable");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return common::Error("signature check failed: cannot set up the verifier");
  }
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  if (ok != 1) return common::Error("signature check failed: the archive is not signed by the release key");
  return {};
}

// Removes the staging file on every way out unless the rename took it.
class StagingFile {
 public:
  explicit StagingFile(std::string path) : path_(std::move(path)) {}
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  common::Status open() {
    // A leftover from an earlier failed run, or anything planted there, is not reused.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return errnoError("remove " + path_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd_ < 0) return errnoError("create " + path_);
    return {};
  }
  common::Status write(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errnoError("write " + path_);
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }
  // Flushes, gives the file `mode` and renames it over `target`.
  common::Status commit(mode_t mode, const std::string& target) {
    if (::fsync(fd_) != 0) return errnoError("flush " + path_);
    if (::fchmod(fd_, mode) != 0) return errnoError("set mode of " + path_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errnoError("close " + path_);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return errnoError(fmt::format("rename {} to {}", path_, target));
    }
    committed_ = true;
    // Makes the rename itself durable; the new file is in place whatever this gives.
    std::string dir = target.substr(0, target.find_last_of('/') + 1);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The ELF identity of a program built like this one.
#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
#else
constexpr uint16_t kElfMachine = EM_NONE;  // no update can be checked, so none is installed
#endif
#if UINTPTR_MAX > 0xffffffffu
using ElfHeader = Elf64_Ehdr;
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// The program member is installed as the executable, so it must be a file (a symbolic link
// would be installed as a file holding the link's target). Unix archivers record the file type
// in the upper half of the external attributes (some record the permissions alone, which says
// nothing of the type); other systems only the DOS directory bit.
common::Status checkRegularMember(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
    return common::Error(fmt::format("read update archive: {}", zip_strerror(archive)));
  }
  const auto mode = static_cast<mode_t>(attributes >> 16);
  if (opsys == ZIP_OPSYS_UNIX && (mode & S_IFMT) != 0) {
    if (S_ISREG(mode)) return {};
    const char* what = S_ISLNK(mode) ? "a symbolic link" : S_ISDIR(mode) ? "a directory" : "a special file";
    return common::Error(fmt::format("the update's program member is {}, not a regular file", what));
  }
  constexpr zip_uint32_t kDosDirectory = 0x10;
  if (attributes & kDosDirectory) {
    return common::Error("the update's program member is a directory, not a regular file");
  }
  return {};
}

// The member's first bytes must be the ELF header of an executable this build can run.
common::Status checkExecutable(const unsigned char* head, size_t size) {
  const std::string what = fmt::format("the update's program member is not an executable for {}-{}",
                                       updateSystemName(), updateProcessorName());
  if (size < SELFMAG || std::memcmp(head, ELFMAG, SELFMAG) != 0) return common::Error(what + ": no ELF header");
  ElfHeader h;
  if (size < sizeof h) return common::Error(what + ": too short for an ELF header");
  std::memcpy(&h, head, sizeof h);
  if (h.e_ident[EI_CLASS] != kElfClass) {
    return common::Error(fmt::format("{}: ELF class {}, this build is {}", what, h.e_ident[EI_CLASS], kElfClass));
  }
  if (h.e_ident[EI_DATA] != kElfData) {
    return common::Error(fmt::format("{}: ELF data encoding {}, this build is {}", what, h.e_ident[EI_DATA], kElfData));
  }
  // The class and encoding match this build's, so the header's fields read as native values.
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) {
    return common::Error(fmt::format("{}: ELF type {} is not a program", what, h.e_type));
  }
  if (kElfMachine == EM_NONE || h.e_machine != kElfMachine) {
    return common::Error(fmt::format("{}: ELF machine {}, this build is {}", what, h.e_machine, kElfMachine));
  }
  return {};
}

common::Status writeMember(zip_t* archive, zip_uint64_t index, uint64_t size,
                           const std::string& exePath, mode_t mode) {
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive, index, 0));
  if (!member) {
    return common::Error(fmt::format("open archive member: {}", zip_strerror(archive)));
  }
  std::vector<char> buf(1 << 16);
  uint64_t total = 0;
  auto readSome = [&](char* to, size_t n) -> common::Result<size_t> {
    zip_int64_t got = zip_fread(member.get(), to, n);
    if (got < 0) {
      return common::Error(fmt::format("read archive member: {}",
                                       zip_error_strerror(zip_file_get_error(member.get()))));
    }
    total += static_cast<uint64_t>(got);
    if (total > size) return common::Error("read archive member: longer than its recorded size");
    return static_cast<size_t>(got);
  };

  // The header is checked before the staging file exists: a refused member writes nothing.
  size_t head = 0;
  while (head < sizeof(ElfHeader)) {
    auto got = readSome(buf.data() + head, sizeof(ElfHeader) - head);
    if (!got) return got.error();
    if (*got == 0) break;
    head += *got;
  }
  if (auto st = checkExecutable(reinterpret_cast<const unsigned char*>(buf.data()), head); !st) return st;

  StagingFile staging(exePath + "_");
  if (auto st = staging.open(); !st) return st;
  if (auto st = staging.write(buf.data(), head); !st) return st;
  for (;;) {
    auto got = readSome(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto st = staging.write(buf.data(), *got); !st) return st;
  }
  if (total != size) return common::Error("read archive member: shorter than its recorded size");
  return staging.commit(mode, exePath);
}

}  // namespace

const char* updateSystemName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* updateProcessorName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string updateArchivePath() {
  return fmt::format("/downloads/velmorandi-{}-{}.zip", updateSystemName(), updateProcessorName());
}

common::Result<std::string> CRCFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errnoError("open " + path);
  uint32_t crc = 0;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) crc = hashutil::CRC32(std::string_view(buf.data(), static_cast<size_t>(n)), crc);
  }
  if (in.bad()) return errnoError("read " + path);
  return fmt::format("{:08x}", crc);
}

common::Status updateTheApp(const UpdateSource& source) {
  auto ep = parseEndpoint(source.endpoint);
  if (!ep) return ep.error();
  const std::string archivePath = updateArchivePath();

  std::string archive, signature;
  {  // the deadline's watch ends with the download
    DownloadDeadline deadline(source.downloadDeadline);
    if (auto st = deadline.start(); !st) return st;
    auto a = fetch(*ep, source.trustAnchor, archivePath, source.maxBytes, deadline);
    if (!a) return a.error();
    archive = std::move(*a);
    strutil::Logf("downloaded velmorandi for {}-{}", updateSystemName(), updateProcessorName());
    auto sig = fetch(*ep, source.trustAnchor, archivePath + ".sig", kMaxSignatureBytes, deadline);
    if (!sig) return sig.error();
    signature = std::move(*sig);
  }
  if (auto st = verifySignature(archive, signature, source.publicKeyHex); !st) return st;

  struct stat exeInfo;
  if (::stat(source.exePath.c_str(), &exeInfo) != 0) return errnoError("stat " + source.exePath);
  auto exeCRC = CRCFile(source.exePath);
  if (!exeCRC) return exeCRC.error();
  strutil::Logf("hash: {}", *exeCRC);

  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (!src) {
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return common::Error("open update archive: " + why);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!zip) {
    zip_source_free(src);
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return common::Error("open update archive: " + why);
  }
  zip_error_fini(&zerr);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return common::Error(fmt::format("read update archive: {}", zip_strerror(zip.get())));
    }
    // Only the program itself: a README or any other file named alike must not replace it.
    if (!(st.valid & ZIP_STAT_NAME) || std::string_view(st.name) != kProgramMember) continue;
    if (auto regular = checkRegularMember(zip.get(), static_cast<zip_uint64_t>(i)); !regular) {
      return regular;
    }
    if (!(st.valid & ZIP_STAT_CRC) || !(st.valid & ZIP_STAT_SIZE)) {
      return common::Error("read update archive: the program member has no size or checksum");
    }
    std::string memberCRC = fmt::format("{:08x}", st.crc);
    strutil::Logf("{} {}", st.name, memberCRC);
    if (memberCRC == *exeCRC) {
      std::printf("already latest version\n");
      std::fflush(stdout);
      return {};
    }
    if (st.size > source.maxBytes) {
      return common::Error(fmt::format("the program member exceeds the limit of {} bytes", source.maxBytes));
    }
    return writeMember(zip.get(), static_cast<zip_uint64_t>(i), st.size, source.exePath,
                       exeInfo.st_mode & 07777);
  }
  return {};
}

}  // namespace cmd
