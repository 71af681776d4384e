// The tool's allocator: jemalloc where it is linked (Debian's), with
// allocations of a MiB and more (planes, codec buffers, the measurements'
// scratch) kept apart and their memory given back as soon as they are freed.
// Measured with glibc's allocator, each file of a batch left its threads'
// heaps larger (--jobs 1 over 1, 8 and 40 16-megapixel JPEGs: 122, 550 and
// 975 MB at peak); with this, 109, 110 and 110 MB, at the same speed (1080p
// video on one thread 841 against 891 ms, fastest of 7). jemalloc's default
// (freed memory kept for ten seconds) gave 127 MB for one such file, every
// freed page given back at once (dirty_decay_ms:0) 108 MB but 1080p video
// 16 % slower.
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
