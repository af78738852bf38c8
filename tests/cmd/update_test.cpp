// The self-update against a local HTTPS server with a certificate and release key made here.
#include "cmd/update_app.h"

#include <arpa/inet.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates an existing file in place, which keeps its mode, so a caller that depends on the mode
// has to set it itself. A symbolic link at the path would be written through.
void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Lets a unique_ptr give a key back through EVP_PKEY_free, as OpenSSL objects can't be released
// with delete.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The caller owns the key, and a failed generation shows as a null pointer. The fixture releases
// its key into a static raw pointer and frees it in the suite's tear-down.
Pkey newSigningKey() { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

std::string publicKeyHex(EVP_PKEY* key) {
  unsigned char raw[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written, 32 for
  // Ed25519, which makes 64 hex digits.
  size_t len = sizeof raw;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, raw, &len), 1);
  std::string hex;
  for (size_t i = 0; i < len; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    // High half first: the byte 0xAF becomes "af".
    hex += kDigits[raw[i] >> 4];
    hex += kDigits[raw[i] & 15];
  }
  return hex;
}

std::string sign(EVP_PKEY* key, const std::string& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message is
  // signed in the single EVP_DigestSign call below; it can't be fed in pieces.
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key), 1);
  // An Ed25519 signature is 64 bytes; the call reports the length it used, and the string is cut
  // to that.
  std::string sig(64, '\0');
  size_t len = sig.size();
  EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  sig.resize(len);
  return sig;
}

// The system that made a member and its file type and mode, as a ZIP archive records them.
struct Attributes {
  zip_uint8_t opsys;
  zip_uint32_t value;
};
// ZIP keeps a Unix mode in the upper 16 bits of the external attributes. A link with mode 0777 is
// 0xA1FF, recorded as 0xA1FF0000; the lower half, where the DOS attributes live, stays 0.
Attributes unixMode(mode_t mode) { return {ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16}; }

struct Member {
  std::string name;
  std::string data;
  std::optional<Attributes> attributes = std::nullopt;  // none: libzip's, a regular file
};

// A ZIP archive of the given members, in order.
// Stored members keep their bytes readable in the archive, so a test can damage them.
std::string makeZip(const fs::path& dir, const std::vector<Member>& members, bool store = false) {
  // The file name is fixed, so two archives can't be built in the same folder at once.
  // ZIP_TRUNCATE drops whatever an interrupted build left there.
  fs::path p = dir / "build.zip";
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data, attributes] : members) {
    // The 0 tells libzip not to free the buffer. It reads the data only in zip_close, so the
    // members have to live until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0);
    if (attributes) {
      EXPECT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, attributes->opsys,
                                                 attributes->value),
                0);
    }
    if (store) {
      EXPECT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0), 0);
    }
  }
  // The archive is written here, not when members are added, so its bytes can be read back only
  // after this call.
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = readFile(p);
  fs::remove(p);
  return bytes;
}

// Whether "localhost" names 127.0.0.1 here: a bare root without /etc/hosts may resolve it to
// nothing, or elsewhere.
bool localhostIsLoopback() {
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid for every result.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return false;
  bool loopback = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK) loopback = true;
  }
  freeaddrinfo(found);
  return loopback;
}

bool makeCertificate(const fs::path& dir, const std::string& stem) {
  std::string cmd = "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    (dir / (stem + ".key")).string() + " -out " + (dir / (stem + ".crt")).string() +
                    " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

const char kOldBuild[] = "#!/bin/sh\necho old build\n";
const char kScript[] = "#!/bin/sh\necho new build\n";
const char kArchive[] = "/downloads/velmorandi-linux-amd64.zip";
const char kSignature[] = "/downloads/velmorandi-linux-amd64.zip.sig";
// The download limit given to each update. A good archive holds little more than 4 KiB of program
// and fits easily; the oversized case is 65537 bytes, one over.
constexpr uint64_t kCap = 64 * 1024;

// One HTTPS server, one release key and one folder serve the whole suite, while the installed
// program and the routes are reset for each test or table case. A test fills the routes, calls
// run, and then checks the message and the file. The server answers on its own threads, so
// routes_, trickled_ and round_ are touched only under routesMu_.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("velmorandi-update-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    ASSERT_TRUE(makeCertificate(*dir_, "server"));
    ASSERT_TRUE(makeCertificate(*dir_, "stranger"));
    releaseKey_ = newSigningKey().release();
    ASSERT_NE(releaseKey_, nullptr);
    // A new build is this test's own executable, cut short: a real program of this build's
    // system and processor, and the bytes after its header stay small.
    {
      std::ifstream self("/proc/self/exe", std::ios::binary);
      std::string head(4096, '\0');
      self.read(head.data(), static_cast<std::streamsize>(head.size()));
      ASSERT_EQ(self.gcount(), 4096);
      newBuild_ = new std::string(head + "\necho new build\n");
    }
    // A trickling answer goes on writing after the client has gone; that must fail the write,
    // not end this process.
    std::signal(SIGPIPE, SIG_IGN);

    server_ = new httplib::SSLServer((*dir_ / "server.crt").c_str(), (*dir_ / "server.key").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      // Held only until the handler returns. The chunked provider set below runs later and takes
      // the lock itself, so a slow answer doesn't block other requests or the test thread.
      std::lock_guard<std::mutex> lock(routesMu_);
      if (trickled_.count(req.path)) {
        // One byte at a time, slowly, until the client that asked has given up.
        const int round = round_;
        res.set_chunked_content_provider("application/octet-stream",
                                         [round](size_t, httplib::DataSink& sink) {
                                           // A failed write means that the client has gone, and
                                           // returning false ends the answer.
                                           if (!sink.write("x", 1)) return false;
                                           std::unique_lock<std::mutex> lock(routesMu_);
                                           // wait_for gives true as soon as the round has moved
                                           // on, which ends the answer, and false after 20 ms,
                                           // which asks for the next byte. A client with a 200 ms
                                           // deadline therefore gets about ten bytes.
                                           return !gaveUp_.wait_for(lock, std::chrono::milliseconds(20),
                                                                    [round] { return round_ != round; });
                                         });
        return;
      }
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port picked by the system is known and source
    // can put it in the endpoint.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static void TearDownTestSuite() {
    // stop makes the listening call return, without which the join would wait forever. Only after
    // the join can the server be deleted, since the thread uses it until then.
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
    EVP_PKEY_free(releaseKey_);
    fs::remove_all(*dir_);
    delete dir_;
    delete newBuild_;
  }

  // Table tests also call this at the start of each case, so it has to undo whatever the previous
  // case did to the program, its mode and the routes.
  void SetUp() override {
    exe_ = *dir_ / "velmorandi-copy";
    writeFile(exe_, kOldBuild);
    // Set on every call because the previous update may have replaced the file. 0750 is unlike the
    // usual default modes, so a mode that wasn't carried over shows up.
    fs::permissions(exe_, fs::perms(0750));
    std::lock_guard<std::mutex> lock(routesMu_);
    routes_.clear();
    trickled_.clear();
  }

  // A second body for the same path replaces the first. A path that is also trickled ignores its
  // body, because the handler looks there first.
  static void serve(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(routesMu_);
    routes_[path] = body;
  }

  // `path` is answered a byte at a time until the update has given up.
  static void trickle(const std::string& path) {
    std::lock_guard<std::mutex> lock(routesMu_);
    trickled_.insert(path);
  }

  // Publishes `archive` with a signature by the release key.
  static void publish(const std::string& archive) {
    serve(kArchive, archive);
    // Signs exactly the bytes that are served; cases that need a mismatch call serve themselves.
    serve(kSignature, sign(releaseKey_, archive));
  }

  // trust names a certificate file in the suite's folder. host changes only the name the client
  // connects to and checks the certificate against; the port stays that of the suite's server.
  cmd::UpdateSource source(const std::string& trust = "server.crt",
                           const std::string& host = "127.0.0.1") const {
    cmd::UpdateSource s;
    s.endpoint = host + ":" + std::to_string(port_);
    s.trustAnchor = (*dir_ / trust).string();
    s.publicKeyHex = publicKeyHex(releaseKey_);
    s.maxBytes = kCap;
    s.exePath = exe_.string();
    return s;
  }

  // Runs the update and returns what it printed on standard output.
  static std::string run(const cmd::UpdateSource& s, bool* ok) {
    testing::internal::CaptureStdout();
    auto st = cmd::updateTheApp(s);
    std::string out = testing::internal::GetCapturedStdout();
    {
      std::lock_guard<std::mutex> lock(routesMu_);
      // The round changes under the lock that the trickling provider holds while testing it, so
      // the wake-up below can't slip in between its test and its wait.
      ++round_;
    }
    gaveUp_.notify_all();
    *ok = st.ok();
    // A success leaves the previous message in place, so lastError_ tells something about this run
    // only when ok is false.
    if (!st.ok()) lastError_ = st.error().message();
    return out;
  }

  // A refused update must leave the contents and the mode alone and also clean up its staging
  // file, which sits beside the program with "_" appended.
  void expectUnchanged() const {
    EXPECT_EQ(readFile(exe_), kOldBuild);
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
    EXPECT_FALSE(fs::exists(exe_.string() + "_"));
  }

  static inline fs::path* dir_ = nullptr;
  static inline EVP_PKEY* releaseKey_ = nullptr;
  static inline httplib::SSLServer* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
  static inline std::mutex routesMu_;
  static inline std::map<std::string, std::string> routes_;
  static inline std::set<std::string> trickled_;
  static inline int round_ = 0;  // one more each time an update returns
  static inline std::condition_variable gaveUp_;
  static inline std::string* newBuild_ = nullptr;
  static inline std::string lastError_;
  fs::path exe_;
};

TEST_F(UpdateTest, GoodArchiveReplacesOnlyTheProgramMember) {
  // Members named like the program but not exactly it must never be written over it.
  publish(makeZip(*dir_, {{"velmorandi.md", "# readme\n"}, {"velmorandi", *newBuild_},
                          {"velmorandi-notes", "notes\n"}}));
  // Whatever sits at the staging path is replaced, never written through.
  fs::path victim = *dir_ / "victim";
  writeFile(victim, "keep me");
  fs::create_symlink(victim, exe_.string() + "_");
  bool ok = false;
  std::string out = run(source(), &ok);
  ASSERT_TRUE(ok) << lastError_;
  EXPECT_EQ(out, "");
  EXPECT_EQ(readFile(exe_), *newBuild_);
  // The new file has to take over the mode of the one it replaces, not the mode recorded in the
  // archive or a default.
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
  // symlink_status looks at the link itself; a plain exists would follow it and miss one whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(exe_.string() + "_")));
  EXPECT_EQ(readFile(victim), "keep me");
  fs::remove(victim);
}

TEST_F(UpdateTest, AcceptedArchivesThatReplaceNothing) {
  struct Case {
    const char* name;
    std::vector<Member> members;
    const char* out;
  };
  // The installed build is a shell script, which as a new program would be refused for lacking an
  // ELF header. The first case can succeed only if the comparison with the installed file comes
  // before that check. An archive without the program member is accepted silently.
  const Case kCases[] = {
      {"same build", {{"velmorandi", kOldBuild}}, "already latest version\n"},
      {"no program member", {{"velmorandi.txt", *newBuild_}, {"README", "x"}}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    publish(makeZip(*dir_, c.members));
    bool ok = false;
    std::string out = run(source(), &ok);
    ASSERT_TRUE(ok) << lastError_;
    EXPECT_EQ(out, c.out);
    expectUnchanged();
  }
}

TEST_F(UpdateTest, RefusedDownloadsLeaveTheFileUnchanged) {
  const std::string good = makeZip(*dir_, {{"velmorandi", *newBuild_}});
  std::string tampered = good;
  // One flipped bit is enough, since the signature served with it is the one for the intact
  // archive.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string oversized(kCap + 1, 'x');
  Pkey stranger = newSigningKey();
  // A ZIP archive ends with a directory record of at least 22 bytes. Cutting off 10 leaves it
  // incomplete, so the archive can't be opened even though its signature matches.
  std::string damaged = good.substr(0, good.size() - 10);
  // Intact directory, but the program's bytes no longer match their recorded CRC.
  std::string badMember = makeZip(*dir_, {{"velmorandi", *newBuild_}}, true);
  // Changes one letter and no length, so only the checksum can tell. The search finds the text
  // because the member is stored uncompressed.
  badMember[badMember.find("new build")] = 'N';

  struct Case {
    const char* name;
    std::string archive;          // empty: no archive on the server
    std::string signature;        // empty: no signature on the server
    const char* trust;
    const char* wantInError;
    const char* host = "127.0.0.1";
  };
  // Each case breaks one thing and keeps what comes before it in order. The oversized, damaged and
  // corrupt archives carry valid signatures, so the expected message has to come from the later
  // check and not from the signature.
  const Case kCases[] = {
      {"tampered archive", tampered, sign(releaseKey_, good), "server.crt", "signature check failed"},
      {"signed by another key", good, sign(stranger.get(), good), "server.crt", "signature check failed"},
      {"missing signature", good, "", "server.crt", "status 404"},
      {"garbage signature", good, std::string(64, 'z'), "server.crt", "signature check failed"},
      {"missing archive", "", "", "server.crt", "status 404"},
      {"oversized archive", oversized, sign(releaseKey_, oversized), "server.crt", "exceeds the limit"},
      {"signed but damaged archive", damaged, sign(releaseKey_, damaged), "server.crt", "open update archive"},
      {"signed archive with a corrupt program", badMember, sign(releaseKey_, badMember), "server.crt",
       "read archive member"},
      {"server not trusted", good, sign(releaseKey_, good), "stranger.crt", "SSLServerVerification"},
      // The certificate names 127.0.0.1 only.
      {"certificate for another host", good, sign(releaseKey_, good), "server.crt", "SSLServerVerification",
       "localhost"},
  };
  bool skippedOtherHost = false;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.host) == "localhost" && !localhostIsLoopback()) {
      skippedOtherHost = true;
      continue;
    }
    SetUp();
    if (!c.archive.empty()) serve(kArchive, c.archive);
    if (!c.signature.empty()) serve(kSignature, c.signature);
    // Starts as the opposite of what is expected, so the check below can't pass on a value that
    // run never set.
    bool ok = true;
    std::string out = run(source(c.trust, c.host), &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(lastError_.find(c.wantInError), std::string::npos) << lastError_;
    EXPECT_EQ(out, "");
    expectUnchanged();
  }
  if (skippedOtherHost) {
    // Comes after the loop so that all other cases have run and their failures still count; the
    // test is then reported as skipped instead of passed.
    GTEST_SKIP() << "localhost does not name 127.0.0.1 here: the case of a certificate for another "
                    "host was not run";
  }
}

// `program` with one native 16-bit field of its ELF header replaced.
std::string withElfField(std::string program, size_t offset, uint16_t value) {
  // Copies in the machine's own byte order, which is also that of the header, since the program is
  // this test's executable. offset plus 2 must lie within the string.
  std::memcpy(program.data() + offset, &value, sizeof value);
  return program;
}
std::string withElfIdent(std::string program, size_t index, char value) {
  program[index] = value;
  return program;
}

TEST_F(UpdateTest, ProgramMemberMustBeAnExecutableFileForThisBuild) {
  const std::string& good = *newBuild_;
  uint16_t ownMachine = 0;
  // Read from the running executable instead of being written down, so the cases hold on whatever
  // processor the tests were built for.
  std::memcpy(&ownMachine, good.data() + offsetof(Elf64_Ehdr, e_machine), sizeof ownMachine);
  // Always differs from the machine's own value: x86-64 becomes AArch64, and everything else
  // becomes x86-64.
  const uint16_t otherMachine = ownMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  const char otherClass = good[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  const char otherData = good[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  // e_type and e_machine sit at the same offsets in both classes.
  const size_t kType = offsetof(Elf64_Ehdr, e_type);
  const size_t kMachine = offsetof(Elf64_Ehdr, e_machine);
  const Attributes kDosDirectory{ZIP_OPSYS_DOS, 0x10};

  struct Case {
    const char* name;
    std::string data;
    std::optional<Attributes> attributes;
    const char* wantInError;  // null: installed
  };
  // The file type comes from the recorded attributes, not the data: a link is refused even when
  // its contents are a good program. A mode without type bits counts as a regular file unless the
  // DOS directory bit is set. The 40-byte case has the ELF magic but less than a full header, 64
  // bytes in the 64-bit class. Both ET_EXEC and ET_DYN install, as position-independent programs
  // use the latter.
  const Case kCases[] = {
      {"symbolic link to a path", "/usr/bin/vi", unixMode(S_IFLNK | 0777), "is a symbolic link"},
      {"symbolic link whose target reads as a program", good, unixMode(S_IFLNK | 0777), "is a symbolic link"},
      {"directory", "", unixMode(S_IFDIR | 0755), "is a directory"},
      {"directory made on DOS", "", kDosDirectory, "is a directory"},
      {"FIFO", good, unixMode(S_IFIFO | 0644), "is a special file"},
      {"shell script", kScript, std::nullopt, "no ELF header"},
      {"empty file", "", std::nullopt, "no ELF header"},
      {"truncated ELF header", good.substr(0, 40), std::nullopt, "too short for an ELF header"},
      {"ELF of the other class", withElfIdent(good, EI_CLASS, otherClass), std::nullopt, "ELF class"},
      {"ELF of the other byte order", withElfIdent(good, EI_DATA, otherData), std::nullopt,
       "ELF data encoding"},
      {"ELF for another processor", withElfField(good, kMachine, otherMachine), std::nullopt,
       "ELF machine"},
      {"ELF object file", withElfField(good, kType, ET_REL), std::nullopt, "ELF type 1 is not a program"},
      {"ELF core dump", withElfField(good, kType, ET_CORE), std::nullopt, "ELF type 4 is not a program"},
      {"position-independent program", withElfField(good, kType, ET_DYN), std::nullopt, nullptr},
      {"fixed-address program", withElfField(good, kType, ET_EXEC), std::nullopt, nullptr},
      {"program recorded with its Unix mode", good, unixMode(S_IFREG | 0755), nullptr},
      {"program recorded with Unix permissions but no type", good, unixMode(0600), nullptr},
      {"directory recorded with Unix permissions but no type", "", Attributes{ZIP_OPSYS_UNIX, (0755u << 16) | 0x10},
       "is a directory"},
      {"program made on DOS", good, Attributes{ZIP_OPSYS_DOS, 0x20}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // README comes first, so the program has to be found by its name and not by its place in the
    // archive.
    publish(makeZip(*dir_, {{"README", "x"}, {"velmorandi", c.data, c.attributes}}));
    bool ok = false;
    std::string out = run(source(), &ok);
    EXPECT_EQ(out, "");
    if (c.wantInError == nullptr) {
      EXPECT_TRUE(ok) << lastError_;
      EXPECT_EQ(readFile(exe_), c.data);
      EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
      EXPECT_FALSE(fs::exists(fs::symlink_status(exe_.string() + "_")));
      continue;
    }
    EXPECT_FALSE(ok);
    // The message has to say which member was refused as well as why; the reason alone isn't
    // enough.
    EXPECT_NE(lastError_.find("the update's program member"), std::string::npos) << lastError_;
    EXPECT_NE(lastError_.find(c.wantInError), std::string::npos) << lastError_;
    expectUnchanged();
  }
}

// A listening socket that never accepts: the kernel takes the connection, nobody answers the
// TLS handshake.
class SilentListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
  // The backlog lets a connection complete without an accept, so the client gets as far as its TLS
  // handshake and waits there.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // Records the failure without ending the test, because gtest's fatal assertions can't be
      // used in a constructor. port_ stays 0 then.
      ADD_FAILURE() << "silent listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(UpdateTest, SlowOrSilentServerEndsAtTheDownloadDeadline) {
  const std::string good = makeZip(*dir_, {{"velmorandi", *newBuild_}});
  enum class Server { kSilent, kTrickledArchive, kTrickledSignature };
  struct Case {
    const char* name;
    Server server;
  };
  const Case kCases[] = {
      {"handshake never answered", Server::kSilent},
      {"archive sent a byte at a time", Server::kTrickledArchive},
      {"archive whole, signature a byte at a time", Server::kTrickledSignature},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Made for every case but used by the first only. It lives to the end of the iteration, so its
    // port stays open for as long as the update runs.
    SilentListener silent;
    cmd::UpdateSource s = source();
    // Short enough to keep the test quick; 200 ms is also where the 0.2 s in the expected message
    // comes from.
    s.downloadDeadline = std::chrono::milliseconds(200);
    switch (c.server) {
      case Server::kSilent:
        s.endpoint = "127.0.0.1:" + std::to_string(silent.port());
        break;
      case Server::kTrickledArchive:
        trickle(kArchive);
        serve(kSignature, sign(releaseKey_, good));
        break;
      case Server::kTrickledSignature:
        // The archive arrives whole, so the limit has to hold for the signature's download too.
        serve(kArchive, good);
        trickle(kSignature);
        break;
    }
    bool ok = true;
    std::string out = run(s, &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(lastError_.find("not finished within the update's 0.2 s limit"), std::string::npos)
        << lastError_;
    EXPECT_EQ(out, "");
    expectUnchanged();
  }
}

// As the command runs it, in a process of its own with SIGPIPE as the program sets it at start:
// the deadline shuts the socket under the TLS client, whose next write must fail, so the update
// ends with its message and status 1 rather than being killed by SIGPIPE (status 141).
TEST_F(UpdateTest, DeadlineEndsTheCommandWithItsMessage) {
  // The threadsafe style starts the test program anew and runs this test up to the EXPECT_EXIT, so
  // the child has its own server and folder. A plain fork would copy only the calling thread and
  // leave the child without a running server.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  trickle(kArchive);
  serve(kSignature, "unused");
  cmd::UpdateSource s = source();
  s.downloadDeadline = std::chrono::milliseconds(200);
  auto command = [&] {
    // This suite ignores SIGPIPE for its server; the child starts from what a new process has
    // and then does what the program's start does (killed by SIGPIPE without it).
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    auto st = cmd::updateTheApp(s);
    // The child's own fixture folder: it ends here, without the suite's tear-down.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    // _Exit skips destructors and exit handlers, so the running server thread can't hold up the
    // end. An update that succeeds gives status 0, which fails the expectation of 1.
    if (st) std::_Exit(0);
    // EXPECT_EXIT matches its pattern against the child's standard error, so the message has to be
    // printed there.
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    std::_Exit(1);
  };
  EXPECT_EXIT(command(), ::testing::ExitedWithCode(1), "not finished within the update's 0.2 s limit");
  expectUnchanged();
}

TEST_F(UpdateTest, BuildWithoutReleaseKeyRefusesEveryUpdate) {
  // The archive is good and properly signed, so the refusal can only come from the key removed
  // below.
  publish(makeZip(*dir_, {{"velmorandi", *newBuild_}}));
  cmd::UpdateSource s = source();
  s.publicKeyHex = "";
  bool ok = true;
  run(s, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(lastError_.find("no valid update public key"), std::string::npos) << lastError_;
  expectUnchanged();
}

TEST(UpdatePaths, NamesThisBuild) {
  // The test server publishes under the same constant, so if the two paths differed, every
  // download in this suite would end in status 404.
  EXPECT_EQ(cmd::updateArchivePath(), kArchive);
}

TEST(CRCFile, ChecksumsWholeFiles) {
  fs::path p = fs::temp_directory_path() / ("velmorandi-crc-" + std::to_string(::getpid()));
  writeFile(p, "123456789");
  auto crc = cmd::CRCFile(p.string());
  ASSERT_TRUE(crc.ok());
  // "123456789" is the customary check input for CRC-32, and cbf43926 is its known result, in
  // lower-case hex.
  EXPECT_EQ(*crc, "cbf43926");
  writeFile(p, "");
  // An empty file is valid and has checksum 0, written with all eight digits.
  EXPECT_EQ(*cmd::CRCFile(p.string()), "00000000");
  fs::remove(p);
  // A missing file has to be an error, not the checksum of an empty one.
  EXPECT_FALSE(cmd::CRCFile(p.string()).ok());
}

}  // namespace
