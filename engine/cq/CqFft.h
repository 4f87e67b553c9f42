#pragma once

// FFTW plans shared by every analyser of the process: made once per size
// under a lock, executed by any thread on arrays from CqFftBuffer.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <new>

namespace cqfft {

template <typename T>
class Buffer {
public:
    explicit Buffer(size_t count) : size(count)
    {
        data = static_cast<T*>(fftwf_malloc(sizeof(T) * (count > 0 ? count : 1)));
        if (data == nullptr)
            throw std::bad_alloc();
    }
    ~Buffer() { fftwf_free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() const { return data; }
    T& operator[](size_t i) const { return data[i]; }
    size_t count() const { return size; }

private:
    T* data = nullptr;
    size_t size = 0;
};

using Complex = std::complex<float>;

// Real forward (n reals -> n/2+1 complex, out of place), real inverse (the
// reverse; it overwrites its input) and in-place complex transforms of size n.
fftwf_plan realForward(int n);
fftwf_plan realInverse(int n);
fftwf_plan complexInPlace(int n, int sign);

inline fftwf_complex* asFftw(Complex* p) { return reinterpret_cast<fftwf_complex*>(p); }

} // namespace cqfft
