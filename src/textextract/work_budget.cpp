/*
 * Keeps count of the time a container's members spend against its total, and hands out the shared
 * counters from a list in order of use, indexed by path.
 */
#include "textextract/work_budget.h"

#include <algorithm>

namespace textextract {

using std::chrono::milliseconds;

milliseconds WorkBudget::Left() const {
  const int64_t spent = spentNs_.load(std::memory_order_relaxed) / 1000000;
  return milliseconds(total_.count() - spent);
}

void WorkBudget::Charge(std::chrono::nanoseconds spent) {
  if (spent.count() > 0) spentNs_.fetch_add(spent.count(), std::memory_order_relaxed);
}

milliseconds ContainerTime(milliseconds documentTime, uint64_t bytes) {
  // The cap of 2^40 bytes keeps the product well inside int64_t; 512 KiB adds 2500 ms.
  const double mib = static_cast<double>(std::min<uint64_t>(bytes, uint64_t{1} << 40)) / (1u << 20);
  const double more = static_cast<double>(kContainerTimePerMiB.count()) * mib;
  return documentTime + milliseconds(static_cast<int64_t>(more));
}

std::shared_ptr<WorkBudget> ContainerBudgets::For(const std::string& path, uint64_t bytes,
                                                   milliseconds documentTime) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = byPath_.find(path);
  if (it != byPath_.end()) {
    // Splicing leaves the iterator in byPath_ valid; a hit keeps its first total, whatever bytes
    // and documentTime are now.
    order_.splice(order_.begin(), order_, it->second);
    return order_.front().second;
  }
  order_.emplace_front(path, std::make_shared<WorkBudget>(ContainerTime(documentTime, bytes)));
  byPath_[path] = order_.begin();
  if (order_.size() > kContainerBudgetsKept) {
    // The key lives in the last node, so the map entry goes first.
    byPath_.erase(order_.back().first);
    order_.pop_back();
  }
  return order_.front().second;
}

}  // namespace textextract
