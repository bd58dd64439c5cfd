// Preloaded into a program under test: moves its wall and boot clocks by amounts the test changes
// while it runs, and leaves its monotonic clock alone. CLOCK_SHIM_FILE names a file of two
// native 64-bit integers, nanoseconds: the time asleep (wall and boot clocks, as a suspend moves
// them) and the wall clock's own step. The file is mapped, so every reading sees the test's last
// store at the cost of a load.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

static clock_gettime_fn real_clock_gettime;
static const int64_t *shifts;

__attribute__((constructor)) static void clock_shim_start(void)
{
    real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    const char *path = getenv("CLOCK_SHIM_FILE");
    if (!path)
        return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    void *mapped = mmap(NULL, 2 * sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED)
        shifts = (const int64_t *)mapped;
}

static int64_t shift_of(clockid_t clock)
{
    if (!shifts)
        return 0;
    const int64_t asleep = __atomic_load_n(&shifts[0], __ATOMIC_ACQUIRE);
    switch (clock) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI:
        return asleep + __atomic_load_n(&shifts[1], __ATOMIC_ACQUIRE);
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return asleep;
    default:
        return 0;
    }
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
    // Before the constructor ran (another library's start-up), the kernel's answer.
    const int result = real_clock_gettime ? real_clock_gettime(clock, now) : (int)syscall(SYS_clock_gettime, clock, now);
    const int64_t shift = shift_of(clock);
    if (result != 0 || shift == 0)
        return result;
    const int64_t moved = (int64_t)now->tv_sec * 1000000000 + now->tv_nsec + shift;
    now->tv_sec = (time_t)(moved / 1000000000);
    now->tv_nsec = (long)(moved % 1000000000);
    return 0;
}

int gettimeofday(struct timeval *restrict now, void *restrict zone)
{
    (void)zone;
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    now->tv_sec = wall.tv_sec;
    now->tv_usec = wall.tv_nsec / 1000;
    return 0;
}

time_t time(time_t *out)
{
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    if (out)
        *out = wall.tv_sec;
    return wall.tv_sec;
}
