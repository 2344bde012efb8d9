#include "syncer/core/base/condvar.h"

#include <chrono>
#include <cstdint>

namespace syncer {

CondVar::CondVar(Mutex* mu) : mu_(mu) {}

CondVar::~CondVar() = default;

void CondVar::Wait() { cv_.wait(mu_->mu_); }

void CondVar::TimedWait(double seconds) {
  // The negated test also sends NaN back at once.
  if (!(seconds > 0)) return;
  const double wanted = seconds * 1000;
  // Clamped before the conversion: a double beyond the integer's range
  // (or infinity) has no defined conversion.
  const int64_t milliseconds =
      wanted < kMaxWaitMilliseconds ? static_cast<int64_t>(wanted)
                                    : static_cast<int64_t>(kMaxWaitMilliseconds);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  cv_.wait_until(mu_->mu_, deadline);
}

void CondVar::Signal() { cv_.notify_one(); }

void CondVar::SignalAll() { cv_.notify_all(); }

}  // namespace syncer
