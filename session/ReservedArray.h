// Zeroed arrays of up to the 800 s a batch holds that cost memory only where
// they are written: anonymous pages read as zeros until then, so memory
// follows the recordings, not the limit.
#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>

namespace ReservedArray {

template <class T> T* Reserve(std::size_t Count) {
    void* Memory = ::mmap(nullptr, Count * sizeof(T), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Memory == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<T*>(Memory);
}

template <class T> void Release(T* Array, std::size_t Count) {
    ::munmap(Array, Count * sizeof(T));
}

} // namespace ReservedArray
