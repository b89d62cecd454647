// SPDX-License-Identifier: BSD-2-Clause
/* Preloaded into qemu-arm by bench/xz_instructions.py. QEMU flushes its log
 * after every line, and with `-d exec,nochain` that is one write system call
 * per executed block, which makes the count five times slower. Here fflush
 * does nothing and the buffered log is written out when QEMU ends the
 * process: the guest's exit_group goes through syscall(), its other ends
 * through exit() or _exit(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>

enum { syscall_args = 6 };

static int (*real_fflush)(FILE*);

static void flush_everything(void) {
  if (real_fflush == NULL) real_fflush = (int (*)(FILE*))dlsym(RTLD_NEXT, "fflush");
  real_fflush(NULL);
}

int fflush(FILE* stream) {
  (void)stream;
  return 0;
}

long syscall(long number, ...) {
  static long (*real_syscall)(long, ...);
  long a[syscall_args];
  va_list ap;
  va_start(ap, number);
  for (int i = 0; i < syscall_args; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  if (real_syscall == NULL) real_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  if (number == SYS_exit_group || number == SYS_exit) flush_everything();
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

void _exit(int status) {
  static void (*real_exit)(int);
  flush_everything();
  if (real_exit == NULL) real_exit = (void (*)(int))dlsym(RTLD_NEXT, "_exit");
  real_exit(status);
  for (;;) {
  }
}
