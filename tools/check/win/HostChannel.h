// The fast way between the runner and its host: one block of shared memory per host, in
// slots of kSlotBytes, each with a request event (the host waits on it) and a reply event (the
// runner waits on it). A slot carries exactly the payloads the pipe carries (Protocol.h's
// frames without their length word): a kCall or kBatch request, a kResult, kBatchResult or
// kCrash reply. The pipe stays for the start (hello, and the kChannel frame that hands the
// block and its events to the host), for Stats and Quit, and as the fallback: a request larger
// than a slot, or a host whose channel could not be set up, goes over the pipe as before.
//
// One exchange on a slot, no system call when both sides are awake:
//   runner: writes the request, state kIdle -> kRequest; wakes the host only if it sleeps;
//           spins on state for up to kRunnerSpinMs, then sleeps on the reply event (and the
//           host process, and the --timeout);
//   host:   sees kRequest (spinning for up to kHostSpinMs after its last reply, then asleep on
//           the request event), sets kCalling, calls, writes the reply, kResult, wakes the
//           runner only if it sleeps;
//   runner: reads the reply, kResult -> kIdle.
// A side about to sleep first sets its `...Sleeps` flag and looks at state once more; the other
// side sets state and then takes the flag (an exchange), signalling the event only when it was
// set. Both are sequentially consistent atomics, so neither a wake-up nor a result is lost.
//
// A crash in the host: its exception filter writes a kCrash reply into the slot whose call is
// running (state kCalling), sets kResult and signals, then the host ends. A host that ends
// without a word is seen through its process handle, a hang through the timeout, as on the pipe.
//
// Using it from more than one thread (--threads): slot i belongs to runner thread i alone, and
// is served in the host by a thread of its own with its own guarded buffers (Host.cpp keeps
// them per thread), so N threads make N calls at once without a lock on either side. Today the
// runner uses slot 0, served by the host's main thread (the thread that loaded the library,
// as the one-call-at-a-time runs always did); --threads sends its batches through slot 0 as
// one kBatch request, whose calls the host's call threads make together. HostPort::CallOn(slot,
// request) is the entry for a caller that keeps a thread per slot.
//
// Input guards (the host's): every text argument lies with its NUL at a no-access page, on the
// pipe and in a slot alike, in per-thread buffers; a slot carries the texts, the host places them.
#ifndef QUORVEX_CHECK_HOSTCHANNEL_H
#define QUORVEX_CHECK_HOSTCHANNEL_H

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qvxcheck {

enum : uint32_t {
    kChannelMagic = 0x43585651,  // "QVXC"
    kChannelVersion = 1,
    kChannelMaxSlots = 16,
    kSlotBytes = 1u << 20,  // a slot's whole size, its header included
};

enum SlotState : uint32_t { kSlotIdle = 0, kSlotRequest = 1, kSlotCalling = 2, kSlotResult = 3 };

// How long each side spins before it sleeps. The runner's spin covers a quick call (a hash is
// about 0.3 ms under Wine); the host's covers the runner's judging of one answer before the
// next request. A spin is a busy core, so both stay short.
constexpr double kRunnerSpinMs = 2.0;
constexpr double kHostSpinMs = 2.0;

struct alignas(64) ChannelSlot {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> hostSleeps;
    std::atomic<uint32_t> runnerSleeps;
    uint32_t bytes;  // of the payload in data
    uint8_t pad[48];
    uint8_t data[kSlotBytes - 64];
};
static_assert(sizeof(ChannelSlot) == kSlotBytes, "a slot is kSlotBytes");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the slot's flags work across processes");

struct alignas(64) ChannelHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t slots;
    uint8_t pad[52];
};

// The block: a header, then `slots` slots.
inline size_t ChannelBytes(uint32_t slots) { return sizeof(ChannelHeader) + size_t(slots) * sizeof(ChannelSlot); }
inline ChannelSlot* ChannelSlotAt(void* block, uint32_t i) {
    return reinterpret_cast<ChannelSlot*>(static_cast<uint8_t*>(block) + sizeof(ChannelHeader)) + i;
}

// The one clock of the runner and its hosts, in milliseconds: the channel's spins, each call's
// start and end in the host, the round trips and the run's own times (one machine, one counter).
inline double ChannelNowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / perMs;
}

}  // namespace qvxcheck

#endif
