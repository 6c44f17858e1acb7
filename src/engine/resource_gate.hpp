#pragma once
// Keeps the files being worked on together within a memory budget and the processors: a batch
// of large pictures holds back a file whose decoded pixels and encoder state would push the total
// past the budget, and the encoder threads handed out never outnumber the processors.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <variant>

#include "engine/job_events.hpp"
#include "engine/job_file.hpp"
#include "engine/job_options.hpp"

namespace kel {

class SvgRenderer;

// What processing the file is expected to hold: at its peak, its decoded pixels beside the output
// format's encoder state; once the encoder has released the pixels, that state alone. An SVG
// document is drawn by a renderer process, which may take `renderer` beside them while it draws.
struct WorkingMemory {
  std::uint64_t peak = 0;
  std::uint64_t encoding = 0;
  std::uint64_t renderer = 0;

  // What the file holds at its peak in this process and in its renderer together.
  std::uint64_t admitted() const { return peak + renderer; }
};

// A size the inspection did not find (width or height 0) is read from the file's header (an SVG
// document's by `svg`, stopped when `cancel` is raised); a file whose header cannot be read
// either is charged `unreadable` throughout. A HEIF file's header is read in any case: its
// picture is decoded whole before it is cropped to the size listed.
WorkingMemory estimate_working_memory(const JobFile& file, const JobOptions& options,
                                      std::uint64_t unreadable, SvgRenderer* svg = nullptr,
                                      const std::atomic<bool>* cancel = nullptr);

// Whether a file's freed buffers are handed back to the system as soon as it is done with them.
// A large file's are: the allocator would keep them in the worker's arena, where the next file
// rarely fits them, and the batch's peak would grow with every large file. A small file's stay for
// the next file to reuse: handed back, they cost a page fault for each of their pages on every
// file, which on a thousand small photos took most of the job's time.
bool hands_back_freed_memory(const WorkingMemory& memory);

// The budget of a batch: 128 MiB for each processor, at least 1 GiB, at most a quarter of the
// physical memory (when known).
std::uint64_t working_memory_budget(unsigned processors, std::uint64_t physical_memory);

// The physical memory of the machine, 0 when unknown.
std::uint64_t physical_memory_bytes();

class ResourceGate {
 public:
  // `threads`: the encoder threads all files together may use, at least 1.
  ResourceGate(std::uint64_t budget, unsigned threads)
      : budget_(budget), threads_(threads ? threads : 1) {}

  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept
        : gate_(other.gate_), bytes_(other.bytes_), threads_(other.threads_) {
      other.gate_ = nullptr;
    }
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    bool admitted() const { return gate_ != nullptr; }
    unsigned threads() const { return threads_; }

    // Holds only `bytes` from now on, when that is less than it holds: the files waiting may enter
    // into what it gave back. A pass never grows.
    void shrink_to(std::uint64_t bytes);

   private:
    friend class ResourceGate;
    Pass(ResourceGate* gate, std::uint64_t bytes, unsigned threads)
        : gate_(gate), bytes_(bytes), threads_(threads) {}
    ResourceGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
    unsigned threads_ = 0;
  };

  // Waits until `bytes` fit beside the files already in and a thread is free, or nothing else is
  // in: a file larger than the whole budget still runs, alone. The pass holds up to
  // `threads_wanted` of the free threads, at least 1. Files enter in the order they asked, so a
  // large one is not passed over by small ones until the batch's end. Not admitted when
  // `cancel` is raised meanwhile; the file then leaves its place in the queue to the next.
  Pass enter(std::uint64_t bytes, unsigned threads_wanted, const CancelFlag& cancel);

  // Lets the waiting files see a cancel flag that was raised.
  void wake();

  // Files asking to enter and not yet in.
  std::uint64_t waiting();

 private:
  // A pass gives back what it holds: all when it ends, part when it shrinks.
  void release(std::uint64_t bytes, unsigned threads, unsigned holders);

  const std::uint64_t budget_;
  const unsigned threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  unsigned holders_ = 0;
  unsigned threads_held_ = 0;
  std::list<std::monostate> queue_;  // the waiting files, first come first
};

}  // namespace kel
