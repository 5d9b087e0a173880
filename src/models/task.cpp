/*
 * Applies the task rules to fields already in memory, without touching the store.
 */
#include "models/records.h"

namespace tarnwell::models {

namespace {
constexpr std::string_view kDone = "done";
}  // namespace

bool Task::IsOverdue() const {
  if (!DueDate || Status == kDone) return false;
  return DueDate->Before(Time::Now());
}

int64_t Task::GetCompletionPercentage() const {
  // This early return also keeps the division below from a zero count; 1 of 3 done gives 33.
  if (!Subtasks || Subtasks->empty()) return Status == kDone ? 100 : 0;
  int64_t done = 0;
  for (const Subtask& s : *Subtasks) done += s.Status == kDone ? 1 : 0;
  return done * 100 / static_cast<int64_t>(Subtasks->size());
}

void Task::MarkAsCompleted() {
  Status = kDone;
  CompletedAt = Time::Now();
}

}  // namespace tarnwell::models
