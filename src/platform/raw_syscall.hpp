#pragma once
// Internal: system calls for code that runs in a process sharing the app's
// memory but not its threads (the keeper). Such code must not touch errno
// or any other state of the thread it was cloned from, which libc's
// syscall() does; these return -errno instead and touch nothing.
//
//   long r = raw_syscall(SYS_write, fd, reinterpret_cast<long>(buf), n);
//   if (r < 0) ... -r is the errno ...
#include <sys/syscall.h>

#define VELQUOR_RAW_CODE __attribute__((no_sanitize("address", "undefined"), always_inline)) inline

namespace velquor::platform::detail {

#if defined(__x86_64__)
VELQUOR_RAW_CODE long raw_syscall(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return ret;
}
#elif defined(__aarch64__)
VELQUOR_RAW_CODE long raw_syscall(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
}
#else
#error "raw_syscall: add this architecture's system call sequence"
#endif

extern "C" {
// clone(flags, stack_top) whose child calls fn(arg) on that stack and exits
// with its result; the parent gets the child's pid or -errno. Unlike libc's
// clone() it never writes errno.
long velquor_raw_clone(unsigned long flags, void* stack_top, int (*fn)(void*), void* arg);
// The same over clone3(args, size): the stack is the one args names.
long velquor_raw_clone3(void* args, unsigned long size, int (*fn)(void*), void* arg);
}

// A process sharing the app's memory (CLONE_VM | flags), sending SIGCHLD
// when it ends, that calls fn(arg) on [stack_base, stack_base + stack_size).
// Where the kernel can (clone3), every signal the app handles starts at its
// default in the child, as exec would leave it (ignored ones stay ignored);
// handlers_cleared says whether it did, and is written before the child
// starts, so fn may read it. Returns the child's pid or -errno.
long clone_sharing_memory(unsigned long flags, void* stack_base, unsigned long stack_size, int (*fn)(void*),
                          void* arg, bool& handlers_cleared);

}  // namespace velquor::platform::detail
