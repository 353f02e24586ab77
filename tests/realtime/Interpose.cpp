// Replaces the C library's allocator entry points and pthread lock functions
// in this test binary so that tests can see whether code allocates or locks.
#include "Interpose.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qor::rt
{
thread_local bool watching = false;
thread_local Counts counts;
} // namespace qor::rt

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
inline void countAllocation() noexcept
{
    if (qor::rt::watching)
        ++qor::rt::counts.allocations;
}

inline void countLock() noexcept
{
    if (qor::rt::watching)
        ++qor::rt::counts.locks;
}

template <typename Fn>
Fn next (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

// Counts the lock, then calls the real function. `real` is a plain static
// pointer of the caller's (no guard variable: resolving must not lock).
template <typename Lock>
int countedLock (int (*&real) (Lock*), const char* name, Lock* lock) noexcept
{
    if (real == nullptr)
        real = next<int (*) (Lock*)> (name);
    countLock();
    return real (lock);
}
} // namespace

extern "C"
{
void* malloc (size_t n) { countAllocation(); return __libc_malloc (n); }
void* calloc (size_t n, size_t size) { countAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t n) { countAllocation(); return __libc_realloc (p, n); }
void* memalign (size_t alignment, size_t n) { countAllocation(); return __libc_memalign (alignment, n); }
void* aligned_alloc (size_t alignment, size_t n) { countAllocation(); return __libc_memalign (alignment, n); }
void* valloc (size_t n) { countAllocation(); return __libc_memalign (4096, n); }
void free (void* p) { __libc_free (p); }

int posix_memalign (void** out, size_t alignment, size_t n)
{
    countAllocation();
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    static int (*real) (pthread_mutex_t*) = nullptr;
    return countedLock (real, "pthread_mutex_lock", m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static int (*real) (pthread_mutex_t*) = nullptr;
    return countedLock (real, "pthread_mutex_trylock", m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static int (*real) (pthread_rwlock_t*) = nullptr;
    return countedLock (real, "pthread_rwlock_rdlock", l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static int (*real) (pthread_rwlock_t*) = nullptr;
    return countedLock (real, "pthread_rwlock_wrlock", l);
}

int pthread_spin_lock (pthread_spinlock_t* l)
{
    static int (*real) (pthread_spinlock_t*) = nullptr;
    return countedLock (real, "pthread_spin_lock", l);
}
}

// operator new goes through malloc above in any case; replacing it as well
// keeps the count right should the C++ library ever allocate differently.
void* operator new (size_t n)
{
    countAllocation();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { countAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { countAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
