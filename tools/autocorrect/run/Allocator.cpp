// The tool's allocator: jemalloc where it is linked (Debian's), with
// allocations of a MiB and more (planes, codec buffers, the measurements'
// scratch) kept apart and their memory given back as soon as they are freed.
// With glibc's allocator each file of a batch left its threads' heaps
// larger, so that a batch's peak grew with its files; with this it stays
// that of one file, at the same speed. jemalloc's default keeps freed memory
// for ten seconds (a larger peak), and giving every freed page back at once
// (dirty_decay_ms:0) slows video down (docs/benchmarks.md, "The
// allocator").
//
// jemalloc makes its arenas when a thread first allocates, and does not
// survive failing to: under a limit on the address space (ulimit -v) a
// worker's first allocation crashed the tool instead of failing. So one
// arena serves every thread (their caches take the small allocations, the
// large ones go to the arena apart), and that one apart is made here, at
// start-up, while there is memory to make it.
#if defined(AUTOCORRECT_JEMALLOC)
#include <cstdlib>

extern "C" {
// Read by jemalloc when it starts.
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,oversize_threshold:1048576";
}

namespace {

const bool kLargeArenaMade = [] {
    void* large = std::malloc(std::size_t {2} << 20);
    std::free(large);
    return true;
}();

} // namespace
#endif
