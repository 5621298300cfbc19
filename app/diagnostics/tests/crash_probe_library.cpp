// A library the crash tests load under a file name with a space in it.
extern "C" [[gnu::noinline]] void crash_probe_call_back(void (*callback)())
{
    callback();
    asm volatile("" ::: "memory");  // keeps this frame on the stack
}
