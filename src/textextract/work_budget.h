// The engine and OCR time that the members of one container (a ZIP archive, a mailbox) may
// spend together in one reading of it, in the readers' CPU time, and the registry that gives
// every member of one container the same budget for the reading (one scan, one scanfile).
// Thread safety: a WorkBudget is charged and read by any number of threads at once; so is a
// ContainerBudgets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace textextract {

// How long the PDF engine and OCR may work for the members of one container together: one
// document's time and this much more for each MiB of the container.
inline constexpr std::chrono::milliseconds kContainerTimePerMiB{5000};

// The containers whose budgets one reading keeps, the most recently used: as many as the ZIP
// reader keeps inflate accounts of archives, so a scan that meets a container again among that
// many others still finds what its members spent.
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

// The budgets of the containers that one reading (a scan, a scanfile) meets: every member of
// one container read through it shares one budget, and nothing of it outlives the reading, so
// a later reading of the same container starts whole. A viewer's rescan of one member keeps
// none and gives its container a budget of its own (ContainerTime).
class ContainerBudgets {
 public:
  // The budget of the container at `path` of `bytes` bytes whose one document may take
  // `documentTime`: the same object for every member (the kContainerBudgetsKept most recently
  // used are kept).
  std::shared_ptr<WorkBudget> For(const std::string& path, uint64_t bytes, std::chrono::milliseconds documentTime);

 private:
  std::mutex mu_;
  std::list<std::pair<std::string, std::shared_ptr<WorkBudget>>> order_;
  std::unordered_map<std::string, decltype(order_)::iterator> byPath_;
};

}  // namespace textextract
