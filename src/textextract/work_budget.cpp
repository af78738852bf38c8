#include "textextract/work_budget.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include "pdfiumw/pdfiumw.h"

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
  const double mib = static_cast<double>(std::min<uint64_t>(bytes, uint64_t{1} << 40)) / (1u << 20);
  const double more = static_cast<double>(kContainerTimePerMiB.count()) * mib;
  return documentTime + milliseconds(static_cast<int64_t>(more));
}

std::shared_ptr<WorkBudget> ContainerBudget(const std::string& path, uint64_t bytes) {
  static std::mutex mu;
  static std::list<std::pair<std::string, std::shared_ptr<WorkBudget>>> order;
  static std::unordered_map<std::string, decltype(order)::iterator> byPath;
  std::lock_guard<std::mutex> lk(mu);
  auto it = byPath.find(path);
  if (it != byPath.end()) {
    order.splice(order.begin(), order, it->second);
    return order.front().second;
  }
  order.emplace_front(path, std::make_shared<WorkBudget>(ContainerTime(pdfiumw::kDocumentTime, bytes)));
  byPath[path] = order.begin();
  if (order.size() > kContainerBudgetsKept) {
    byPath.erase(order.back().first);
    order.pop_back();
  }
  return order.front().second;
}

}  // namespace textextract
