#ifndef ENGINE_COMPRESSIMPL_H
#define ENGINE_COMPRESSIMPL_H

#include "Compress.h"

namespace Engine {

// The dictionary, the hash table and the bit packer of one LZW coder. One
// fixed block; nothing is allocated per call.
class CompressImpl {
public:
    CompressImpl();

    CompressImpl(const CompressImpl&) = delete;
    CompressImpl& operator=(const CompressImpl&) = delete;

    Int32 compress(const UInt8* src, Int32 srcLength, UInt8* dst, Int32 dstLength);
    Int32 decompress(const UInt8* src, Int32 srcLength, UInt8* dst, Int32 dstLength);

private:
    Int32 findHashIndex(UInt32 prefix, UInt32 byte) const;
    bool outputCode(UInt32 code);
    UInt32 inputCode();
    // Spells code backwards onto the decode stack above `depth` bytes already
    // there; returns the new depth, or -1 when it cannot be spelled.
    Int32 decodeString(Int32 depth, UInt32 code);
    void rebuildDictTable();

    UInt16 mCodeValue[HashTableSize];
    UInt16 mPrefixCode[HashTableSize];
    UInt16 mFreq[HashTableSize];
    UInt8 mAppendChar[HashTableSize];
    UInt8 mBitCount;
    UInt32 mBitBuffer;
    UInt16 mNextCode;
    UInt8 mDecodeStack[DecodeStackSize];
    UInt16 mMap[HashTableSize];

    // The stream being written or read by the current call.
    UInt8* mOut;
    Int32 mOutLength;
    Int32 mOutPos;
    const UInt8* mIn;
    Int32 mInLength;
    Int32 mInPos;
};

}  // namespace Engine

#endif
