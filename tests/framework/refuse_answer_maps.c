/* Test fixture, preloaded into the application's processes by an end-to-end test:
 * mapping a command answer's memfd fails as if the web process had no room for it,
 * so the answer must reach the page the ordinary way. Every other mapping is left
 * to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

static int is_answer(int fd) {
    if (fd < 0) return 0;
    char link[64], target[128];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return strncmp(target, "/memfd:vorel-answer", 19) == 0;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (is_answer(fd)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (!real) real = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    return real(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, length, prot, flags, fd, offset);
}
