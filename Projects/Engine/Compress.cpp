/*
 * Owns one CompressImpl, deleted on destruction, and forwards compress and decompress to it with
 * byte pointers.
 */
#include "Compress.h"

#include "CompressImpl.h"

namespace Engine {

Compress::Compress() : mImpl(createImpl<CompressImpl>()) {}

Compress::~Compress()
{
    delete mImpl;
}

Int32 Compress::compress(const void* src, Int32 srcLength, void* dst, Int32 dstLength)
{
    return mImpl->compress(static_cast<const UInt8*>(src), srcLength, static_cast<UInt8*>(dst), dstLength);
}

Int32 Compress::decompress(const void* src, Int32 srcLength, void* dst, Int32 dstLength)
{
    return mImpl->decompress(static_cast<const UInt8*>(src), srcLength, static_cast<UInt8*>(dst), dstLength);
}

Int32 Compress::maxCompressedSize(Int32 srcLength)
{
    if (srcLength <= 0) {
        return 0;
    }
    // compress writes at most srcLength + 2 codes of CodeBits bits: one per later byte, plus the
    // last match, end and closing codes. The product is taken in 64 bits.
    return static_cast<Int32>((static_cast<Int64>(srcLength) + 2) * CodeBits / 8);
}

}  // namespace Engine
