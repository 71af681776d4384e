// Under LeakSanitizer: the allocations' whole call stacks (GLib is built
// without frame pointers), so that GLib's deliberate leak is told apart
// from any of the element's: the first block of its quarks, allocated by its
// constructor and let go on purpose once the 2048th quark is made (the
// blocks are read without a lock). Ignored by builds without sanitizers.
extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}

} // extern "C"
