#include "platform/raw_syscall.hpp"

// velquor_raw_clone(flags, stack_top, fn, arg). The child starts on the new
// stack with every register of the parent; fn and arg wait in registers the
// system call keeps. No frame of C++ code is shared between the two.
#if defined(__x86_64__)
__asm__(
    ".text\n"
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
