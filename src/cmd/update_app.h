// Self-update: fetches the signed release archive for this system and processor over HTTPS and
// replaces the executable with the archive's program member when its build differs.
// Nothing is written unless the archive's Ed25519 signature checks out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "doriziveze/common/result.h"

namespace cmd {

// The whole download, archive and signature together, must end within this time, however
// slowly the server answers: each read's own timeout cannot stop a server that sends a byte
// now and then.
inline constexpr std::chrono::minutes kUpdateDownloadDeadline{10};

// Where and how an update is fetched and what it replaces. The command fills it from the build
// settings; tests point it at a local server.
struct UpdateSource {
  std::string endpoint;      // "host" or "host:port"; always HTTPS
  std::string trustAnchor;   // PEM file of the certificate authorities to trust
  std::string publicKeyHex;  // Ed25519 public key, 64 hexadecimal digits
  uint64_t maxBytes = 0;     // cap on the archive and on the program member
  std::string exePath;       // the file to replace
  std::chrono::milliseconds downloadDeadline = kUpdateDownloadDeadline;
};

// "linux-amd64" style names of the running build, as used in the download path.
const char* updateSystemName();
const char* updateProcessorName();

// "/downloads/velmorandi-<system>-<processor>.zip"
std::string updateArchivePath();

// CRC-32 (IEEE) of the whole file as eight lower-case hexadecimal digits.
[[nodiscard]] doriziveze::common::Result<std::string> CRCFile(const std::string& path);

// Prints "already latest version" when the program member matches the file to replace; an
// archive without a program member changes nothing and is no error. A program member that is
// not a regular file holding an ELF executable for this build's system and processor is
// refused before anything is written.
[[nodiscard]] doriziveze::common::Status updateTheApp(const UpdateSource& source);

}  // namespace cmd
