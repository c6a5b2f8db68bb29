#ifndef ENGINE_COMPRESS_H
#define ENGINE_COMPRESS_H

#include "Types.h"

namespace Engine {

// Constants of the 12-bit LZW code stream; they are the wire format shared
// with the game servers' decoders.
const Int32 CodeBits = 12;
const Int32 HashingShift = 4;
const Int32 MinCode = 257;
const Int32 MaxCode = 4094;
const Int32 MaxValue = 4095;
const Int32 HashTableSize = 5021;
const Int32 DecodeStackSize = 4096;
const UInt16 InvalidWord = 65535;
const UInt8 InvalidByte = 255;
const Int32 InvalidDWord = -1;

class CompressImpl;

// A 12-bit LZW coder whose dictionary lives as long as the object. One object
// serves one direction of one link: both ends feed their objects the same
// packets in the same order. A failed call leaves the dictionary changed, so
// the link's pair of objects is no longer usable after a failure.
// Used by one thread at a time (the TCP service's compress thread owns the
// encoders); takes no lock.
class Compress {
public:
    Compress();
    ~Compress();

    Compress(const Compress&) = delete;
    Compress& operator=(const Compress&) = delete;

    // Writes the code stream of srcLength bytes into dst; returns the bytes
    // written, or -1 on a null pointer, srcLength <= 0, dstLength < 0 or a
    // stream that does not fit. maxCompressedSize(srcLength) bytes always fit.
    Int32 compress(const void* src, Int32 srcLength, void* dst, Int32 dstLength);

    // Decodes one code stream of at most srcLength bytes; returns the bytes
    // written, or -1 on the same argument errors, input ending before the end
    // code, output over dstLength, or a code that cannot be decoded.
    Int32 decompress(const void* src, Int32 srcLength, void* dst, Int32 dstLength);

    // Worst-case stream size for srcLength input bytes: one code per byte
    // plus the end code and the closing code, 12 bits each.
    static Int32 maxCompressedSize(Int32 srcLength);

private:
    CompressImpl* mImpl;
};

}  // namespace Engine

#endif
