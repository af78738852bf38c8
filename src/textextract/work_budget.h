// The engine and OCR time that the members of one container (a ZIP archive, a mailbox) may
// spend together, in the readers' CPU time, and the registry that gives every member of one
// container the same budget.
// Thread safety: a WorkBudget is charged and read by any number of threads at once;
// ContainerBudget may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace textextract {

// How long the PDF engine and OCR may work for the members of one container together: one
// document's time and this much more for each MiB of the container.
inline constexpr std::chrono::milliseconds kContainerTimePerMiB{5000};

// The containers whose budgets are kept, the most recently used: as many as the ZIP reader
// keeps inflate accounts of archives, so a scan that meets a container again among that many
// others still finds what its members spent.
inline constexpr size_t kContainerBudgetsKept = 65536;

// The time that the members of one container may still spend, shared by every thread that
// reads one of them.
class WorkBudget {
 public:
  explicit WorkBudget(std::chrono::milliseconds total) : total_(total) {}
  std::chrono::milliseconds Total() const { return total_; }
  // What is left; zero or less when it is spent.
  std::chrono::milliseconds Left() const;
  void Charge(std::chrono::nanoseconds spent);

 private:
  const std::chrono::milliseconds total_;
  std::atomic<int64_t> spentNs_{0};
};

// The whole time of a container of `bytes` bytes whose one document may take `documentTime`.
std::chrono::milliseconds ContainerTime(std::chrono::milliseconds documentTime, uint64_t bytes);

// The budget of the container at `path` of `bytes` bytes, the same object for every member
// read while the process runs (the kContainerBudgetsKept most recently used are kept).
std::shared_ptr<WorkBudget> ContainerBudget(const std::string& path, uint64_t bytes);

}  // namespace textextract
