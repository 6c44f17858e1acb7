#pragma once
// Keeps the files being worked on together within a memory budget: a batch of large pictures
// holds back a file whose decoded pixels and encoder state would push the total past it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/job_events.hpp"
#include "engine/job_file.hpp"
#include "engine/job_options.hpp"

namespace kel {

// What processing the file is expected to hold at its peak: its decoded pixels and the output
// format's encoder state, from the size the inspection found (0 when that is unknown).
std::uint64_t estimate_working_memory(const JobFile& file, const JobOptions& options);

// The budget of a batch: 160 MiB for each processor, at least 1 GiB, at most a quarter of the
// physical memory (when known).
std::uint64_t working_memory_budget(unsigned processors, std::uint64_t physical_memory);

// The physical memory of the machine, 0 when unknown.
std::uint64_t physical_memory_bytes();

class MemoryGate {
 public:
  explicit MemoryGate(std::uint64_t budget) : budget_(budget) {}

  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) {
      other.gate_ = nullptr;
    }
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    bool admitted() const { return gate_ != nullptr; }

   private:
    friend class MemoryGate;
    Pass(MemoryGate* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {}
    MemoryGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside the files already in, or nothing else is in: a file larger
  // than the whole budget still runs, alone. Files enter in the order they asked, so a large
  // one is not passed over by small ones until the batch's end. Not admitted when the job is
  // cancelled meanwhile (a job's cancel is never taken back, so every waiter gives up).
  Pass enter(std::uint64_t bytes, const CancelFlag& cancel);

  // Files asking to enter and not yet in.
  std::uint64_t waiting();

 private:
  void leave(std::uint64_t bytes);

  const std::uint64_t budget_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  unsigned holders_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace kel
