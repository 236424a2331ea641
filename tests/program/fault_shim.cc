// Preloaded into the stress-test program to make one platform facility fail,
// chosen by TORVEL_FAULT:
//   clock         reading the monotonic clock fails
//   entropy       the random generator cannot supply bytes for keys
//   map_entropy   the random generator cannot supply the shard maps' hash keys
//   hash          SHA-512 fails (key derivation and signing need it)
//   worker_alloc  allocations with operator new (plain or over-aligned) fail
//                 on every thread but the main one, i.e. inside the pool's
//                 tasks
//   thread_start  starting a thread fails (EAGAIN, as when no memory is left
//                 for its stack) for every thread but the first, so one pool
//                 worker is already waiting for work when the failure is
//                 reported
// Any other value (or none) leaves everything working.
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool fault_is(const char* name) {
  const char* chosen = std::getenv("TORVEL_FAULT");
  return chosen != nullptr && std::strcmp(chosen, name) == 0;
}

template <typename Function>
Function next_definition(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  if (clock == CLOCK_MONOTONIC && fault_is("clock")) {
    errno = EINVAL;
    return -1;
  }
  static const auto real = next_definition<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  return real(clock, now);
}

extern "C" int RAND_priv_bytes(unsigned char* buffer, int count) {
  if (fault_is("entropy")) return 0;
  static const auto real = next_definition<int (*)(unsigned char*, int)>("RAND_priv_bytes");
  return real(buffer, count);
}

extern "C" int RAND_bytes(unsigned char* buffer, int count) {
  if (fault_is("map_entropy")) return 0;
  static const auto real = next_definition<int (*)(unsigned char*, int)>("RAND_bytes");
  return real(buffer, count);
}

extern "C" int EVP_DigestFinal_ex(void* context, unsigned char* digest, unsigned int* length) {
  if (fault_is("hash")) return 0;
  static const auto real =
      next_definition<int (*)(void*, unsigned char*, unsigned int*)>("EVP_DigestFinal_ex");
  return real(context, digest, length);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static std::atomic<int> starts{0};
  if (fault_is("thread_start") && starts.fetch_add(1) >= 1) return EAGAIN;
  static const auto real =
      next_definition<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  return real(thread, attributes, start, argument);
}

void* operator new(std::size_t size) {
  if (fault_is("worker_alloc") && gettid() != getpid()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

// The over-aligned forms (the shard maps' cache-line slots use them).
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (fault_is("worker_alloc") && gettid() != getpid()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
  if (void* memory = std::aligned_alloc(align, rounded)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
