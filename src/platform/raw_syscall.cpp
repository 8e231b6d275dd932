#include "platform/raw_syscall.hpp"

#include <signal.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

// velquor_raw_clone(flags, stack_top, fn, arg). The child starts on the new
// stack with every register of the parent; fn and arg wait in registers the
// system call keeps. No frame of C++ code is shared between the two.
#if defined(__x86_64__)
__asm__(
    ".text\n"
    // velquor_raw_clone3(args, size, fn, arg): args and size are already
    // where the system call wants them; the rest is velquor_raw_clone's.
    ".globl velquor_raw_clone3\n"
    ".hidden velquor_raw_clone3\n"
    ".type velquor_raw_clone3,@function\n"
    "velquor_raw_clone3:\n"
    "  push %r12\n"
    "  push %r13\n"
    "  mov %rdx, %r12\n"        // fn
    "  mov %rcx, %r13\n"        // arg
    "  mov $435, %eax\n"        // SYS_clone3
    "  jmp .Lvelquor_clone_call\n"
    ".size velquor_raw_clone3, .-velquor_raw_clone3\n"
    ".globl velquor_raw_clone\n"
    ".hidden velquor_raw_clone\n"
    ".type velquor_raw_clone,@function\n"
    "velquor_raw_clone:\n"
    "  push %r12\n"            // callee-saved: the parent gets them back
    "  push %r13\n"
    "  mov %rdx, %r12\n"        // fn
    "  mov %rcx, %r13\n"        // arg
    "  xor %edx, %edx\n"        // parent tid: none
    "  xor %r10d, %r10d\n"      // child tid: none
    "  xor %r8d, %r8d\n"        // tls: unchanged
    "  mov $56, %eax\n"         // SYS_clone
    ".Lvelquor_clone_call:\n"
    "  syscall\n"
    "  test %rax, %rax\n"
    "  jnz 1f\n"
    "  xor %ebp, %ebp\n"
    "  and $-16, %rsp\n"
    "  mov %r13, %rdi\n"
    "  call *%r12\n"
    "  mov %eax, %edi\n"
    "  mov $60, %eax\n"         // SYS_exit
    "  syscall\n"
    "  hlt\n"
    "1:\n"
    "  pop %r13\n"
    "  pop %r12\n"
    "  ret\n"
    ".size velquor_raw_clone, .-velquor_raw_clone\n");
#elif defined(__aarch64__)
__asm__(
    ".text\n"
    ".globl velquor_raw_clone3\n"
    ".hidden velquor_raw_clone3\n"
    ".type velquor_raw_clone3,%function\n"
    "velquor_raw_clone3:\n"
    "  mov x9, x2\n"            // fn
    "  mov x10, x3\n"           // arg
    "  mov x8, #435\n"          // SYS_clone3
    "  b .Lvelquor_clone_call\n"
    ".size velquor_raw_clone3, .-velquor_raw_clone3\n"
    ".globl velquor_raw_clone\n"
    ".hidden velquor_raw_clone\n"
    ".type velquor_raw_clone,%function\n"
    "velquor_raw_clone:\n"
    "  mov x9, x2\n"            // fn
    "  mov x10, x3\n"           // arg
    "  mov x2, #0\n"            // parent tid: none
    "  mov x3, #0\n"            // tls: unchanged
    "  mov x4, #0\n"            // child tid: none
    "  mov x8, #220\n"          // SYS_clone
    ".Lvelquor_clone_call:\n"
    "  svc #0\n"
    "  cbnz x0, 1f\n"
    "  mov x29, #0\n"
    "  mov x30, #0\n"
    "  mov x0, x10\n"
    "  blr x9\n"
    "  mov x8, #93\n"           // SYS_exit
    "  svc #0\n"
    "1:\n"
    "  ret\n"
    ".size velquor_raw_clone, .-velquor_raw_clone\n");
#endif

namespace velquor::platform::detail {
namespace {

// The kernel's struct clone_args as of clone3's first version.
struct CloneArgs {
    std::uint64_t flags;
    std::uint64_t pidfd;
    std::uint64_t child_tid;
    std::uint64_t parent_tid;
    std::uint64_t exit_signal;
    std::uint64_t stack;
    std::uint64_t stack_size;
    std::uint64_t tls;
};

// CLONE_CLEAR_SIGHAND (Linux 5.5): the handler reset exec does, at the clone.
constexpr std::uint64_t kCloneClearSighand = 0x100000000ULL;

// Cleared once clone3 or its flag turns out missing (an older kernel, or a
// sandbox that answers ENOSYS), so later starts go straight to clone.
std::atomic<bool> clone3_usable{true};

}  // namespace

long clone_sharing_memory(unsigned long flags, void* stack_base, unsigned long stack_size, int (*fn)(void*),
                          void* arg, bool& handlers_cleared) {
    flags |= CLONE_VM;
    if (clone3_usable.load(std::memory_order_relaxed)) {
        CloneArgs args{};
        args.flags = flags | kCloneClearSighand;
        args.exit_signal = SIGCHLD;
        args.stack = reinterpret_cast<std::uint64_t>(stack_base);
        args.stack_size = stack_size;
        handlers_cleared = true;
        const long r = velquor_raw_clone3(&args, sizeof args, fn, arg);
        if (r != -ENOSYS && r != -EINVAL) return r;
        clone3_usable.store(false, std::memory_order_relaxed);
    }
    handlers_cleared = false;
    return velquor_raw_clone(flags | SIGCHLD, static_cast<char*>(stack_base) + stack_size, fn, arg);
}

}  // namespace velquor::platform::detail
