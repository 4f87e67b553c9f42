#pragma once

// FFTW plans shared by every analyser of the process: made once per size
// under a lock, executed by any thread on arrays from CqFftBuffer.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <new>

namespace cqfft {

// Memory aligned for FFTW. Long-lived blocks of megabytes (`huge`) ask for
// huge pages: first touching fresh memory 4 KiB at a time costs more than
// the work that fills it. Such blocks arrive zeroed. Other blocks of a
// transform's size come back from those given back earlier while a
// ScratchKeeper lives (their contents are stale, as malloc's are), so the
// steps of a session reuse their pages instead of faulting fresh ones in.
void* allocate(size_t bytes, bool huge = false);
void release(void* data, size_t bytes, bool huge = false);

// While any keeper lives, released transform blocks wait for reuse (up to a
// bound); when the last one goes they are freed. A spectral session keeps
// one from its opening to its end.
class ScratchKeeper {
public:
    ScratchKeeper();
    ~ScratchKeeper();
    ScratchKeeper(const ScratchKeeper&) = delete;
    ScratchKeeper& operator=(const ScratchKeeper&) = delete;
};

// What the waiting blocks hold, in bytes.
size_t keptScratchBytes();

template <typename T>
class Buffer {
public:
    explicit Buffer(size_t count, bool huge = false) : size(count), huge(huge)
    {
        data = static_cast<T*>(allocate(sizeof(T) * (count > 0 ? count : 1), huge));
    }
    ~Buffer() { release(data, sizeof(T) * (size > 0 ? size : 1), huge); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data; }
    T& operator[](size_t i) const { return data[i]; }
    size_t count() const { return size; }

private:
    T* data = nullptr;
    size_t size = 0;
    bool huge = false;
};

using Complex = std::complex<float>;

// Real forward (n reals -> n/2+1 complex, out of place), real inverse (the
// reverse; it overwrites its input) and in-place complex transforms of size n.
fftwf_plan realForward(int n);
fftwf_plan realInverse(int n);
fftwf_plan complexInPlace(int n, int sign);

inline fftwf_complex* asFftw(Complex* p) { return reinterpret_cast<fftwf_complex*>(p); }

} // namespace cqfft
