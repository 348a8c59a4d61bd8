#pragma once

// The vector registers' state of the calling thread.
//
// A thread starts with the register state of the thread that made it. Some host code
// (Qt's GUI start-up, for one) leaves the upper halves of the AVX registers in use
// without clearing them; every SSE instruction run afterwards on such a thread, and on
// the threads it starts, then pays a merge with those halves. libssh2's encryption
// (OpenSSL's AES-NI code is SSE) and the copies around it ran about four times slower
// for that on the engine's workers. Clearing them is what compilers do at the end of
// every AVX function; no value survives a call in them, so it is safe at any call.
class QXSimdState {
public:
    // Marks the upper halves of the AVX registers unused; nothing on a processor without AVX.
    static void ClearUpperHalves();
};
